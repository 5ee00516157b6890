#include "platform/desktop/AppWindows.h"

#include <gtk/gtk.h>

#include <map>
#include <set>

namespace quill::desktop {

struct AppWindows::State {
  Glib::RefPtr<Gtk::Application> app;
  GListModel* toplevels = nullptr;
  gulong itemsChanged = 0;
  std::map<GtkWindow*, gulong> watched;

  void join(GtkWindow* window) {
    if (!gtk_window_get_application(window)) gtk_window_set_application(window, app->gobj());
  }

  // Runs while a window is being constructed, before anything can realise it: the desktop reads
  // the app's id off a window when it is realised, so joining later would be too late. The
  // application lets go of a window that is hidden (a closed notes window is only hidden), so a
  // window joins again each time it is shown.
  void rewatch() {
    std::set<GtkWindow*> present;
    const guint n = g_list_model_get_n_items(toplevels);
    for (guint i = 0; i < n; ++i) {
      auto* window = static_cast<GtkWindow*>(g_list_model_get_item(toplevels, i));
      present.insert(window);
      if (!watched.count(window)) {
        join(window);
        watched[window] = g_signal_connect(
            window, "notify::visible", G_CALLBACK(+[](GObject* object, GParamSpec*, gpointer self) {
              if (gtk_widget_get_visible(GTK_WIDGET(object)))
                static_cast<State*>(self)->join(GTK_WINDOW(object));
            }),
            this);
      }
      g_object_unref(window);
    }
    // A window leaves the list as it is destroyed, when its handlers go with it.
    for (auto it = watched.begin(); it != watched.end();)
      it = present.count(it->first) ? std::next(it) : watched.erase(it);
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
  state_->itemsChanged =
      g_signal_connect(state_->toplevels, "items-changed",
                       G_CALLBACK(+[](GListModel*, guint, guint, guint, gpointer self) {
                         static_cast<State*>(self)->rewatch();
                       }),
                       state_.get());
  state_->rewatch();
}

AppWindows::~AppWindows() {
  g_signal_handler_disconnect(state_->toplevels, state_->itemsChanged);
  for (auto& [window, handler] : state_->watched) g_signal_handler_disconnect(window, handler);
}

}  // namespace quill::desktop
