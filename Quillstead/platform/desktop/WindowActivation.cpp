#include "platform/desktop/WindowActivation.h"

#include <gtk/gtk.h>

#include <map>
#include <optional>

#include "platform/desktop/ToplevelWatch.h"

namespace quill::desktop {

struct WindowActivation::State final : ToplevelWatch::Listener {
  bool anyActive = false;
  guint pending = 0;  // the idle that looks once the focus has settled
  std::uint64_t nextId = 0;
  std::map<std::uint64_t, std::shared_ptr<std::function<void()>>> observers;
  std::optional<ToplevelWatch> toplevels;

  static bool someActive() {
    GListModel* list = gtk_window_get_toplevels();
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
    const bool active = someActive();
    const bool became = active && !anyActive;
    anyActive = active;
    if (!became) return;
    auto current = observers;  // an observer may unsubscribe
    for (auto& [id, observer] : current)
      if (observers.count(id)) (*observer)();
  }

  static gboolean checkNow(gpointer self) {
    auto* state = static_cast<State*>(self);
    state->pending = 0;
    state->check();
    return G_SOURCE_REMOVE;
  }

  // Focus moving between two of our windows passes through a moment when neither has it; the
  // look waits until the events queued with it are handled, so that moment never counts.
  void windowChanged(GtkWindow*) override {
    if (pending) return;
    pending = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &State::checkNow, this, nullptr);
  }

  void listChanged() override { check(); }
};

WindowActivation::WindowActivation() : state_(std::make_shared<State>()) {
  state_->toplevels.emplace("is-active", *state_);
}

WindowActivation::~WindowActivation() {
  if (state_->pending) g_source_remove(state_->pending);
  state_->toplevels.reset();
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
