#include "platform/desktop/AppWindows.h"

#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>

#include <optional>

#include "platform/desktop/ToplevelWatch.h"

namespace quill::desktop {

// Joins a window while it is being constructed, before anything can realise it: the desktop reads
// the app's id off a window when it is realised, so joining later would be too late. The
// application lets go of a window that is hidden (a closed notes window is only hidden), so a
// window joins again each time it is shown.
struct AppWindows::State final : ToplevelWatch::Listener {
  Glib::RefPtr<Gtk::Application> app;
  std::optional<ToplevelWatch> toplevels;

  void join(GtkWindow* window) {
    if (!gtk_window_get_application(window)) gtk_window_set_application(window, app->gobj());
  }

  void windowJoined(GtkWindow* window) override { join(window); }
  void windowChanged(GtkWindow* window) override {
    if (gtk_widget_get_visible(GTK_WIDGET(window))) join(window);
  }
};

AppWindows::AppWindows(Glib::RefPtr<Gtk::Application> app, const std::string& iconName,
                       const std::filesystem::path& iconDir)
    : state_(std::make_unique<State>()) {
  state_->app = std::move(app);
  if (GdkDisplay* display = gdk_display_get_default()) {
    GtkIconTheme* theme = gtk_icon_theme_get_for_display(display);
    if (!iconDir.empty()) gtk_icon_theme_add_search_path(theme, iconDir.c_str());
    // X11 takes a window's class from the program name unless told; the program name is the
    // app's name for people, and the class is what the desktop entry's StartupWMClass names.
    if (GDK_IS_X11_DISPLAY(display))
      gdk_x11_display_set_program_class(display, state_->app->get_id().c_str());
  }
  gtk_window_set_default_icon_name(iconName.c_str());
  state_->toplevels.emplace("visible", *state_);
}

AppWindows::~AppWindows() = default;

}  // namespace quill::desktop
