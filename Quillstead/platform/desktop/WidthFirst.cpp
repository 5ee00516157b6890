/*
 * Wraps one child so that it is measured width first. The width is asked for with no height given.
 * The height is then asked for at the width this widget is offered. The child gets the whole
 * allocation. The child is unparented when the widget is destroyed, or in the destructor if that
 * comes first.
 */
#include "platform/desktop/WidthFirst.h"

#include "platform/desktop/ThemePaint.h"

namespace quill::desktop {

WidthFirst::WidthFirst(Gtk::Widget& child) : Glib::ObjectBase("QuillWidthFirst") {
  setAccessibleRole(*this, GTK_ACCESSIBLE_ROLE_GENERIC);
  child.set_parent(*this);
  // A managed holder goes with its parent, whose dispose reaches this one before C++ does: the
  // child leaves then, while the holder is still a widget.
  signal_destroy().connect(sigc::mem_fun(*this, &WidthFirst::dropChild));
}

WidthFirst::~WidthFirst() {
  // After a destroy, gobj() may be gone, and dropChild has already run from the signal.
  if (gobj()) dropChild();
}

void WidthFirst::dropChild() {
  if (Gtk::Widget* child = get_first_child()) child->unparent();
}

Gtk::SizeRequestMode WidthFirst::get_request_mode_vfunc() const {
  return Gtk::SizeRequestMode::HEIGHT_FOR_WIDTH;
}

void WidthFirst::measureChild(Gtk::Orientation orientation, int forSize, int& minimum,
                              int& natural) const {
  minimum = natural = 0;
  int base = -1;
  if (const Gtk::Widget* child = get_first_child())
    child->measure(orientation, forSize, minimum, natural, base, base);
}

void WidthFirst::measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum,
                               int& natural, int& minimumBaseline, int& naturalBaseline) const {
  minimumBaseline = naturalBaseline = -1;
  // A horizontal measure ignores the offered height (forSize becomes -1), so the child reports its
  // unconstrained width. A vertical measure passes the width through.
  measureChild(orientation, orientation == Gtk::Orientation::HORIZONTAL ? -1 : forSize, minimum,
               natural);
}

void WidthFirst::size_allocate_vfunc(int width, int height, int baseline) {
  if (Gtk::Widget* child = get_first_child())
    child->size_allocate(Gtk::Allocation(0, 0, width, height), baseline);
}

}  // namespace quill::desktop
