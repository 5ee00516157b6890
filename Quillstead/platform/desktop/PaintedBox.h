#pragma once

#include <gtkmm/box.h>

#include "shell/Design.h"

namespace quill::desktop {

// A box drawn on a rounded rectangle of one of the palette's paints, resolved against the theme
// when drawn: the permissions box, the problem cards, the consent box's backing, a divider or a
// dot.
class PaintedBox : public Gtk::Box {
 public:
  PaintedBox(Gtk::Orientation orientation, int spacing, Paint fill, double cornerRadius);

 protected:
  void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

 private:
  Paint fill_;
  double cornerRadius_;
};

}  // namespace quill::desktop
