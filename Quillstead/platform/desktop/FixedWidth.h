#pragma once

#include "platform/desktop/WidthFirst.h"

namespace quill::desktop {

// Holds its child at exactly `width`, however wide the child's texts would like to be.
class FixedWidth : public WidthFirst {
 public:
  FixedWidth(Gtk::Widget& child, int width);

 protected:
  void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                     int& minimumBaseline, int& naturalBaseline) const override;

 private:
  int width_;
};

}  // namespace quill::desktop
