#pragma once

#include <gtkmm/window.h>

#include <functional>
#include <optional>

#include "core/UserEvent.h"

namespace quill::desktop {

// The one click judge of the app. A watched window gets a capture-phase controller that notes
// each pointer-button and key event GTK delivers to it, for exactly as long as that event is being
// dispatched. A button's handler that asks `current()` during a real click sees the click; an
// activation by program (gtk_widget_activate, an emitted "clicked", an accessibility action, a
// timer) runs outside any dispatch and sees none. Events that X marks as sent by another client
// (XSendEvent) never reach GTK as input; XTest events come through the server like a device's.
// Main thread only.
class ClickJudge final : public InputEvents {
 public:
  static ClickJudge& shared();

  // Watches `window` for as long as it lives. Watching twice is harmless. `seen`, when given,
  // is called with every left-button release and key press delivered to it (a window that stamps
  // its last user event on its own clock); a later call replaces an earlier one.
  void watch(Gtk::Window& window, std::function<void(const UserEvent&)> seen = {});

  std::optional<UserEvent> current() const override;
  double uptime() const override;
  bool appActive() const override;

 private:
  ClickJudge() = default;
  struct State;
  State& state() const;
  // Notes one event delivered to `target` for as long as it is dispatched.
  static bool judge(const Glib::RefPtr<const Gdk::Event>& event, Gtk::Window* target,
                    const std::function<void(const UserEvent&)>* seen);
};

}  // namespace quill::desktop
