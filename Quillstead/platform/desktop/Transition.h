#pragma once

#include <gtkmm/widget.h>

#include "shell/Design.h"

namespace quill::desktop {

// One running change of a widget's look: progress from 0 to 1 along an animation, redrawing
// the widget on every frame until it ends. Main thread only.
class Transition {
 public:
  explicit Transition(Gtk::Widget& widget) : widget_(widget) {}
  Transition(const Transition&) = delete;
  Transition& operator=(const Transition&) = delete;
  ~Transition();

  // Starts over from 0; an instant animation (0 s) ends at once.
  void start(const Animation& animation);
  double progress() const { return progress_; }

 private:
  bool tick(const Glib::RefPtr<Gdk::FrameClock>& clock);

  Gtk::Widget& widget_;
  Animation animation_;
  double progress_ = 1;
  gint64 startedUs_ = -1;
  guint tickId_ = 0;
};

}  // namespace quill::desktop
