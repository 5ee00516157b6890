#include "platform/desktop/WindowActivation.h"

#include <gtk/gtk.h>

#include <map>
#include <set>

namespace quill::desktop {

struct WindowActivation::State {
  GListModel* toplevels = nullptr;
  gulong itemsChanged = 0;
  std::map<GtkWindow*, gulong> watched;
  bool anyActive = false;
  guint pending = 0;  // the idle that looks once the focus has settled
  std::uint64_t nextId = 0;
  std::map<std::uint64_t, std::shared_ptr<std::function<void()>>> observers;

  static bool someActive(GListModel* list) {
    const guint n = g_list_model_get_n_items(list);
    for (guint i = 0; i < n; ++i) {
      auto* w = static_cast<GtkWindow*>(g_list_model_get_item(list, i));
      const bool active = gtk_window_is_active(w);
      g_object_unref(w);
      if (active) return true;
    }
    return false;
  }

  void check() {
    const bool active = someActive(toplevels);
    const bool became = active && !anyActive;
    anyActive = active;
    if (!became) return;
    auto current = observers;  // an observer may unsubscribe
    for (auto& [id, observer] : current)
      if (observers.count(id)) (*observer)();
  }

  // Focus moving between two of our windows passes through a moment when neither has it; the
  // look waits until the events queued with it are handled, so that moment never counts.
  void checkSoon() {
    if (pending) return;
    pending = g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer self) -> gboolean {
          auto* state = static_cast<State*>(self);
          state->pending = 0;
          state->check();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  }

  void rewatch() {
    std::set<GtkWindow*> present;
    const guint n = g_list_model_get_n_items(toplevels);
    for (guint i = 0; i < n; ++i) {
      auto* w = static_cast<GtkWindow*>(g_list_model_get_item(toplevels, i));
      present.insert(w);
      if (!watched.count(w)) {
        watched[w] = g_signal_connect(w, "notify::is-active",
                                      G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) {
                                        static_cast<State*>(self)->checkSoon();
                                      }),
                                      this);
      }
      g_object_unref(w);
    }
    // A window leaves the list as it is destroyed, when its handlers go with it.
    for (auto it = watched.begin(); it != watched.end();)
      it = present.count(it->first) ? std::next(it) : watched.erase(it);
    check();
  }
};

WindowActivation::WindowActivation() : state_(std::make_shared<State>()) {
  state_->toplevels = gtk_window_get_toplevels();
  state_->itemsChanged =
      g_signal_connect(state_->toplevels, "items-changed",
                       G_CALLBACK(+[](GListModel*, guint, guint, guint, gpointer self) {
                         static_cast<State*>(self)->rewatch();
                       }),
                       state_.get());
  state_->rewatch();
}

WindowActivation::~WindowActivation() {
  if (state_->pending) g_source_remove(state_->pending);
  g_signal_handler_disconnect(state_->toplevels, state_->itemsChanged);
  for (auto& [window, handler] : state_->watched) g_signal_handler_disconnect(window, handler);
}

Subscription WindowActivation::onBecameActive(std::function<void()> became) {
  const std::uint64_t id = state_->nextId++;
  state_->observers.emplace(id, std::make_shared<std::function<void()>>(std::move(became)));
  std::weak_ptr<State> weak = state_;
  return Subscription([weak, id] {
    if (auto state = weak.lock()) state->observers.erase(id);
  });
}

}  // namespace quill::desktop
