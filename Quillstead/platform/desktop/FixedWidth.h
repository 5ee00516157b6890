#pragma once

#include <gtkmm/widget.h>

namespace quill::desktop {

// Holds its child at exactly `width`, however wide the child's texts would like to be.
class FixedWidth : public Gtk::Widget {
 public:
  FixedWidth(Gtk::Widget& child, int width);
  ~FixedWidth() override;

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                     int& minimumBaseline, int& naturalBaseline) const override;
  void size_allocate_vfunc(int width, int height, int baseline) override;

 private:
  Gtk::Widget& child_;
  int width_;
};

}  // namespace quill::desktop
