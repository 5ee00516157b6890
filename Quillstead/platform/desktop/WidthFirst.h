#pragma once

#include <gtkmm/widget.h>

namespace quill::desktop {

// Holds one child and sizes it width first, whatever height it is offered: as wide as the child
// asks with no height given, then as high as the child needs at the width it gets. A GtkStack
// asks its page, and a row (a horizontal GtkBox) each child, how wide it must be for the height
// it has; a column of wrapped texts answers with more than the room there is, and is drawn past
// the sides of what holds it.
class WidthFirst : public Gtk::Widget {
 public:
  // Takes `child` as its child; with a managed child, the child goes with this widget.
  explicit WidthFirst(Gtk::Widget& child);
  ~WidthFirst() override;

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                     int& minimumBaseline, int& naturalBaseline) const override;
  void size_allocate_vfunc(int width, int height, int baseline) override;

  // The child's own measure in `orientation` for `forSize`, as this widget reports it.
  void measureChild(Gtk::Orientation orientation, int forSize, int& minimum, int& natural) const;

 private:
  void dropChild();
};

}  // namespace quill::desktop
