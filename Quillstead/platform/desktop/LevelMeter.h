#pragma once

#include <gtkmm/widget.h>

#include <string>

#include "shell/ViewLooks.h"

namespace quill::desktop {

// A horizontal level bar, drawn from levelMeterLook. Level changes glide linearly over 0.1 s.
// The meter is fed ten times a second for hours: it redraws only when the bar would move by a
// pixel, and tells screen readers only when the spoken value changes.
class LevelMeter : public Gtk::Widget {
 public:
  explicit LevelMeter(double height = 6, Paint tint = Paint::primary());
  ~LevelMeter() override;

  void setLevel(double level);
  void setTint(const Paint& tint);
  double level() const { return level_; }
  const Paint& tint() const { return tint_; }
  // How often it was drawn, and whether it is on its way to a new level.
  int draws() const { return draws_; }
  bool gliding() const { return tickId_ != 0; }

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                     int& minimumBaseline, int& naturalBaseline) const override;
  void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;
  void size_allocate_vfunc(int width, int height, int baseline) override;

 private:
  // What a level looks like at the current width, in whole pixels; equal pixels, equal picture.
  long pixels(double level) const;
  double shown() const;
  bool glide(const Glib::RefPtr<Gdk::FrameClock>& clock);
  void stopGliding();

  double height_;
  Paint tint_;
  double level_ = 0;
  double from_ = 0;      // the level on screen when the running glide started
  double progress_ = 1;  // of the running glide
  gint64 startedUs_ = -1;
  guint tickId_ = 0;
  long drawnPixels_ = -1;  // the bar as last drawn; -1 before the first draw
  std::string spoken_;
  int draws_ = 0;
};

}  // namespace quill::desktop
