#pragma once

#include <gtkmm/widget.h>

#include "platform/desktop/Transition.h"
#include "shell/ViewLooks.h"

namespace quill::desktop {

// A horizontal level bar, drawn from levelMeterLook. Level changes glide linearly over 0.1 s.
class LevelMeter : public Gtk::Widget {
 public:
  explicit LevelMeter(double height = 6, Paint tint = Paint::primary());

  void setLevel(double level);
  void setTint(const Paint& tint);
  double level() const { return level_; }
  const Paint& tint() const { return tint_; }

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                     int& minimumBaseline, int& naturalBaseline) const override;
  void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

 private:
  double height_;
  Paint tint_;
  double level_ = 0;
  double shownFrom_ = 0;  // the level on screen when the running glide started
  Transition glide_{*this};
};

}  // namespace quill::desktop
