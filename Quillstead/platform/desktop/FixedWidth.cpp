#include "platform/desktop/FixedWidth.h"

#include "platform/desktop/ThemePaint.h"

namespace quill::desktop {

FixedWidth::FixedWidth(Gtk::Widget& child, int width)
    : Glib::ObjectBase("QuillFixedWidth"), child_(child), width_(width) {
  setAccessibleRole(*this, GTK_ACCESSIBLE_ROLE_GENERIC);
  child_.set_parent(*this);
}

FixedWidth::~FixedWidth() { child_.unparent(); }

Gtk::SizeRequestMode FixedWidth::get_request_mode_vfunc() const {
  return Gtk::SizeRequestMode::HEIGHT_FOR_WIDTH;
}

void FixedWidth::measure_vfunc(Gtk::Orientation orientation, int, int& minimum, int& natural,
                               int& minimumBaseline, int& naturalBaseline) const {
  minimumBaseline = naturalBaseline = -1;
  if (orientation == Gtk::Orientation::HORIZONTAL) {
    minimum = natural = width_;
    return;
  }
  int base = -1;
  child_.measure(Gtk::Orientation::VERTICAL, width_, minimum, natural, base, base);
}

void FixedWidth::size_allocate_vfunc(int width, int height, int baseline) {
  child_.size_allocate(Gtk::Allocation(0, 0, width, height), baseline);
}

}  // namespace quill::desktop
