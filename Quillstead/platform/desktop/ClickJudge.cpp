/*
 * Notes the pointer-button or key event that a watched window is being delivered, so code running
 * during that delivery can tell a user's input from one made by the program. A capture-phase
 * controller calls `judge` for each event. `judge` stores the event as current and posts a
 * high-priority idle that clears it again, unless a later event has replaced it, which a sequence
 * number shows. Left-button releases and key presses also go to the window's `seen` callback.
 */
#include "platform/desktop/ClickJudge.h"

#include <glib.h>
#include <gtkmm/eventcontrollerlegacy.h>

#include <cstdint>
#include <memory>
#include <utility>

namespace quill::desktop {

namespace {

double monotonicSeconds() { return double(g_get_monotonic_time()) / 1e6; }

// X and GDK stamp events in milliseconds of CLOCK_MONOTONIC, cut to 32 bits.
double eventUptime(std::uint32_t eventMs) {
  double now = monotonicSeconds();
  // Cutting to 32 bits makes the subtraction below wrap the same way the stamp did: with nowMs 5
  // and eventMs 4294967291, age comes out as 10 ms.
  auto nowMs = std::uint32_t(std::uint64_t(now * 1000.0));
  std::uint32_t age = nowMs - eventMs;
  // A stamp from another clock would give a nonsense age; such an event is taken as now.
  if (age > 3600u * 1000u) return now;
  return now - double(age) / 1000.0;
}

std::optional<UserEvent::Type> inputType(const Gdk::Event& event) {
  switch (event.get_event_type()) {
    case Gdk::Event::Type::BUTTON_PRESS:
      if (event.get_button() == 1) return UserEvent::Type::buttonDown;
      return std::nullopt;
    case Gdk::Event::Type::BUTTON_RELEASE:
      if (event.get_button() == 1) return UserEvent::Type::buttonUp;
      return std::nullopt;
    case Gdk::Event::Type::KEY_PRESS:
      return UserEvent::Type::keyDown;
    case Gdk::Event::Type::KEY_RELEASE:
      return UserEvent::Type::keyUp;
    default:
      return std::nullopt;
  }
}

struct Watch {
  std::function<void(const UserEvent&)> seen;
};

constexpr const char* kWatchKey = "quill-click-judge";

}  // namespace

struct ClickJudge::State {
  std::optional<UserEvent> current;
  std::uint64_t sequence = 0;
};

ClickJudge& ClickJudge::shared() {
  static ClickJudge judge;
  return judge;
}

ClickJudge::State& ClickJudge::state() const {
  static State s;
  return s;
}

void ClickJudge::watch(Gtk::Window& window, std::function<void(const UserEvent&)> seen) {
  GObject* object = G_OBJECT(window.gobj());
  // A second watch only swaps the callback: the existing controller is bound to this Watch's
  // `seen` member, so it calls the new one.
  if (auto* existing = static_cast<Watch*>(g_object_get_data(object, kWatchKey))) {
    existing->seen = std::move(seen);
    return;
  }
  auto* watchData = new Watch{std::move(seen)};
  // The Watch is freed along with the window's GObject data, so the pointer bound into the
  // controller stays valid for the window's life.
  g_object_set_data_full(object, kWatchKey, watchData,
                         [](gpointer p) { delete static_cast<Watch*>(p); });

  auto controller = Gtk::EventControllerLegacy::create();
  controller->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
  controller->signal_event().connect(
      sigc::bind(sigc::ptr_fun(&ClickJudge::judge), &window, &watchData->seen), false);
  window.add_controller(controller);
}

bool ClickJudge::judge(const Glib::RefPtr<const Gdk::Event>& event, Gtk::Window* target,
                       const std::function<void(const UserEvent&)>* seen) {
  auto type = inputType(*event);
  if (!type) return false;
  UserEvent input;
  input.type = *type;
  input.time = eventUptime(event->get_time());
  if (!input.isKey()) {
    double x = 0, y = 0;
    if (event->get_position(x, y)) {
      input.x = x;
      input.y = y;
    }
    input.clicks = 1;
  }
  input.window = target;
  input.windowFocused = target->is_active();

  State& s = shared().state();
  s.current = input;
  // Each event takes a new number, so an idle posted for an earlier event finds a larger number
  // and leaves this event in place.
  std::uint64_t mine = ++s.sequence;
  // The idle runs once GTK has finished delivering this event to every handler.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        auto seq = std::uint64_t(reinterpret_cast<std::uintptr_t>(data));
        State& st = ClickJudge::shared().state();
        if (st.sequence == seq) st.current.reset();
        return G_SOURCE_REMOVE;
      },
      reinterpret_cast<gpointer>(std::uintptr_t(mine)), nullptr);

  // Only releases and key presses are forwarded, so one click reaches the callback once, not
  // twice.
  if (*seen && (input.type == UserEvent::Type::buttonUp || input.type == UserEvent::Type::keyDown))
    (*seen)(input);
  return false;  // handlers below still get the event
}

std::optional<UserEvent> ClickJudge::current() const { return state().current; }

double ClickJudge::uptime() const { return monotonicSeconds(); }

bool ClickJudge::appActive() const {
  // g_list_model_get_item returns a new reference, which is why each window is unreffed before the
  // result is used.
  GListModel* toplevels = gtk_window_get_toplevels();
  guint n = g_list_model_get_n_items(toplevels);
  for (guint i = 0; i < n; ++i) {
    auto* w = static_cast<GtkWindow*>(g_list_model_get_item(toplevels, i));
    bool active = gtk_window_is_active(w);
    g_object_unref(w);
    if (active) return true;
  }
  return false;
}

}  // namespace quill::desktop
