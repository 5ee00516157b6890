#pragma once

#include <gtkmm/widget.h>

#include "shell/VeltoMark.h"

namespace quill::desktop {

// The app's mark as a widget, drawn in the widget's foreground colour (the warning mark keeps
// its orange dot). The sign-in and permission windows show the plain mark at 14.
class MarkView : public Gtk::Widget {
 public:
  explicit MarkView(double size = 14, bool recording = false, bool warning = false);

  void set(bool recording, bool warning);
  const MarkImage& image() const { return image_; }

 protected:
  void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                     int& minimumBaseline, int& naturalBaseline) const override;
  void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

 private:
  MarkImage image_;
};

}  // namespace quill::desktop
