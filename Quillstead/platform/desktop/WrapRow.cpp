/*
 * Flows visible children into lines, left to right, at their natural widths. The horizontal
 * measure reports the widest child as minimum and everything on one line as natural. layout does
 * the same walk for the height measure (place false) and for allocation (place true), so measure
 * and placement always agree.
 */
#include "platform/desktop/WrapRow.h"

#include <algorithm>
#include <limits>

#include "platform/desktop/ThemePaint.h"

namespace quill::desktop {

WrapRow::WrapRow(int spacing, int lineSpacing)
    : Glib::ObjectBase("QuillWrapRow"), spacing_(spacing), lineSpacing_(lineSpacing) {
  setAccessibleRole(*this, GTK_ACCESSIBLE_ROLE_GENERIC);
  // A managed row goes with its parent, whose dispose reaches this one before C++ does: the
  // children leave then, while the row is still a widget.
  signal_destroy().connect(sigc::mem_fun(*this, &WrapRow::dropChildren));
}

WrapRow::~WrapRow() {
  // After a destroy, gobj() may be gone, and dropChildren has already run from the signal.
  if (gobj()) dropChildren();
}

void WrapRow::dropChildren() {
  while (Gtk::Widget* child = get_first_child()) child->unparent();
}

void WrapRow::append(Gtk::Widget& child) { child.set_parent(*this); }

Gtk::SizeRequestMode WrapRow::get_request_mode_vfunc() const {
  return Gtk::SizeRequestMode::HEIGHT_FOR_WIDTH;
}

namespace {

int naturalWidth(const Gtk::Widget& child) {
  int minimum = 0, natural = 0, base = -1;
  child.measure(Gtk::Orientation::HORIZONTAL, -1, minimum, natural, base, base);
  return natural;
}

}  // namespace

void WrapRow::measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                            int& minimumBaseline, int& naturalBaseline) const {
  minimumBaseline = naturalBaseline = -1;
  if (orientation == Gtk::Orientation::HORIZONTAL) {
    // At the least the widest child on a line of its own; at best all of them on one line.
    minimum = natural = 0;
    int count = 0;
    for (const Gtk::Widget* c = get_first_child(); c; c = c->get_next_sibling()) {
      if (!c->get_visible()) continue;
      const int width = naturalWidth(*c);
      minimum = std::max(minimum, width);
      // Spacing goes only between children: widths 60 and 40 with spacing 8 give minimum 60 and
      // natural 108.
      natural += width + (count++ ? spacing_ : 0);
    }
    return;
  }
  // With no width given, a very wide one lays everything on one line. Halving it keeps x +
  // spacing_ + w from overflowing.
  const int width = forSize >= 0 ? forSize : std::numeric_limits<int>::max() / 2;
  minimum = natural = layout(width, false);
}

void WrapRow::size_allocate_vfunc(int width, int, int) { layout(width, true); }

int WrapRow::layout(int width, bool place) const {
  int x = 0, y = 0, lineHeight = 0;
  bool lineEmpty = true;
  for (Gtk::Widget* c = const_cast<WrapRow*>(this)->get_first_child(); c;
       c = c->get_next_sibling()) {
    if (!c->get_visible()) continue;
    // A child wider than the row is narrowed to the row's width rather than overflowing it.
    const int w = std::min(naturalWidth(*c), width);
    // A child that does not fit starts a new line, unless the line is empty. With width 100 and
    // spacing 8, children 60 and 40 need 108, so the 40 goes on a second line at y = first line's
    // height + lineSpacing_.
    if (!lineEmpty && x + spacing_ + w > width) {
      y += lineHeight + lineSpacing_;
      x = 0;
      lineHeight = 0;
      lineEmpty = true;
    }
    if (!lineEmpty) x += spacing_;
    int minimum = 0, natural = 0, base = -1;
    // Each child is as tall as it needs to be at its given width. The tallest child on a line sets
    // that line's height.
    c->measure(Gtk::Orientation::VERTICAL, w, minimum, natural, base, base);
    if (place) c->size_allocate(Gtk::Allocation(x, y, w, natural), -1);
    x += w;
    lineHeight = std::max(lineHeight, natural);
    lineEmpty = false;
  }
  // The total height; 0 when no child is visible.
  return y + lineHeight;
}

}  // namespace quill::desktop
