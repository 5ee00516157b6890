/*
 * Reports a fixed width as both minimum and natural, and a height equal to what the child needs
 * when laid out at exactly that width.
 */
#include "platform/desktop/FixedWidth.h"

namespace quill::desktop {

FixedWidth::FixedWidth(Gtk::Widget& child, int width)
    : Glib::ObjectBase("QuillFixedWidth"), WidthFirst(child), width_(width) {}

void FixedWidth::measure_vfunc(Gtk::Orientation orientation, int, int& minimum, int& natural,
                               int& minimumBaseline, int& naturalBaseline) const {
  minimumBaseline = naturalBaseline = -1;
  if (orientation == Gtk::Orientation::HORIZONTAL) {
    minimum = natural = width_;
    return;
  }
  measureChild(Gtk::Orientation::VERTICAL, width_, minimum, natural);
}

}  // namespace quill::desktop
