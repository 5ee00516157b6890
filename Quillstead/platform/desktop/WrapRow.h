#pragma once

#include <gtkmm/widget.h>

namespace quill::desktop {

// Lays its children out left to right at their natural widths, `spacing` apart, and starts a new
// line `lineSpacing` below when the next child would not fit: a row of buttons whose words are
// longer in one language than another keeps every button whole in a fixed width.
class WrapRow : public Gtk::Widget {
 public:
  WrapRow(int spacing, int lineSpacing);
  ~WrapRow() override;

  // Takes `child` as the row's last child; the row owns it from then on.
  void append(Gtk::Widget& child);

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                     int& minimumBaseline, int& naturalBaseline) const override;
  void size_allocate_vfunc(int width, int height, int baseline) override;

 private:
  // Places each visible child for `width`, or only measures when `place` is false; the height
  // of all the lines.
  int layout(int width, bool place) const;
  void dropChildren();

  int spacing_;
  int lineSpacing_;
};

}  // namespace quill::desktop
