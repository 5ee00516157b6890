/*
 * Keeps a `notify::<property>` handler on each of GTK's toplevel windows by rescanning the live
 * toplevel list whenever it changes. A scan reports each new window through `windowJoined` before
 * connecting it, forgets windows no longer listed, and ends with `listChanged`. The constructor
 * runs the first scan.
 */
#include "platform/desktop/ToplevelWatch.h"

#include <gtk/gtk.h>

#include <set>

namespace quill::desktop {

ToplevelWatch::ToplevelWatch(const char* property, Listener& listener)
    : signal_(std::string("notify::") + property),
      listener_(listener),
      toplevels_(gtk_window_get_toplevels()) {
  itemsChanged_ = g_signal_connect(toplevels_, "items-changed",
                                   G_CALLBACK(&ToplevelWatch::onItemsChanged), this);
  rewatch();
}

ToplevelWatch::~ToplevelWatch() {
  g_signal_handler_disconnect(toplevels_, itemsChanged_);
  for (auto& [window, handler] : watched_) g_signal_handler_disconnect(window, handler);
}

// The position and counts of the change are ignored, and every change rescans the whole list.
void ToplevelWatch::onItemsChanged(GListModel*, unsigned, unsigned, unsigned, void* self) {
  static_cast<ToplevelWatch*>(self)->rewatch();
}

void ToplevelWatch::onNotify(void* window, void*, void* self) {
  static_cast<ToplevelWatch*>(self)->listener_.windowChanged(GTK_WINDOW(window));
}

void ToplevelWatch::rewatch() {
  std::set<GtkWindow*> present;
  const guint n = g_list_model_get_n_items(toplevels_);
  for (guint i = 0; i < n; ++i) {
    auto* window = static_cast<GtkWindow*>(g_list_model_get_item(toplevels_, i));
    present.insert(window);
    if (!watched_.count(window)) {
      listener_.windowJoined(window);
      watched_[window] =
          g_signal_connect(window, signal_.c_str(), G_CALLBACK(&ToplevelWatch::onNotify), this);
    }
    // `g_list_model_get_item` returned a new reference, which is dropped once the window is
    // recorded.
    g_object_unref(window);
  }
  // A window leaves the list as it is destroyed, when its handlers go with it.
  for (auto it = watched_.begin(); it != watched_.end();)
    it = present.count(it->first) ? std::next(it) : watched_.erase(it);
  listener_.listChanged();
}

}  // namespace quill::desktop
