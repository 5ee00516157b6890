#include "platform/desktop/AppWindows.h"

#include <gtk/gtk.h>

namespace quill::desktop {

struct AppWindows::State {
  Glib::RefPtr<Gtk::Application> app;
  GListModel* toplevels = nullptr;
  gulong itemsChanged = 0;

  // Runs while a window is being constructed, before anything can realise it: the desktop reads
  // the app's id off a window when it is realised, so joining later would be too late.
  void join(guint from, guint count) {
    for (guint i = from; i < from + count; ++i) {
      auto* window = static_cast<GtkWindow*>(g_list_model_get_item(toplevels, i));
      if (!gtk_window_get_application(window)) gtk_window_set_application(window, app->gobj());
      g_object_unref(window);
    }
  }
};

AppWindows::AppWindows(Glib::RefPtr<Gtk::Application> app, const std::string& iconName,
                       const std::filesystem::path& iconDir)
    : state_(std::make_unique<State>()) {
  state_->app = std::move(app);
  if (GdkDisplay* display = gdk_display_get_default()) {
    GtkIconTheme* theme = gtk_icon_theme_get_for_display(display);
    if (!iconDir.empty()) gtk_icon_theme_add_search_path(theme, iconDir.c_str());
  }
  gtk_window_set_default_icon_name(iconName.c_str());
  state_->toplevels = gtk_window_get_toplevels();
  state_->itemsChanged = g_signal_connect(
      state_->toplevels, "items-changed",
      G_CALLBACK(+[](GListModel*, guint position, guint, guint added, gpointer self) {
        static_cast<State*>(self)->join(position, added);
      }),
      state_.get());
  state_->join(0, g_list_model_get_n_items(state_->toplevels));
}

AppWindows::~AppWindows() {
  g_signal_handler_disconnect(state_->toplevels, state_->itemsChanged);
}

}  // namespace quill::desktop
