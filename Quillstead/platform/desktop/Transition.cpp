/*
 * Drives a widget's progress with a frame-clock tick callback that exists only while a transition
 * runs.
 */
#include "platform/desktop/Transition.h"

#include <gdkmm/frameclock.h>

namespace quill::desktop {

Transition::~Transition() {
  // A widget that GTK has already disposed took its tick callbacks with it.
  if (tickId_ && widget_.gobj()) widget_.remove_tick_callback(tickId_);
}

void Transition::start(const Animation& animation) {
  animation_ = animation;
  // The first tick sets the start time, so the first frame shows progress 0 whatever the delay.
  startedUs_ = -1;
  progress_ = animation.seconds > 0 ? 0 : 1;
  if (progress_ < 1 && !tickId_) {
    tickId_ = widget_.add_tick_callback(sigc::mem_fun(*this, &Transition::tick));
  }
  widget_.queue_draw();
}

bool Transition::tick(const Glib::RefPtr<Gdk::FrameClock>& clock) {
  const gint64 now = clock->get_frame_time();
  if (startedUs_ < 0) startedUs_ = now;
  progress_ = animation_.progress(double(now - startedUs_) / 1e6);
  widget_.queue_draw();
  if (progress_ < 1) return true;
  // Returning false removes the callback, so the id is cleared for the next start.
  tickId_ = 0;
  return false;
}

}  // namespace quill::desktop
