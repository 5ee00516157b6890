#pragma once

#include <gtkmm/widget.h>
#include <pangomm/layout.h>

#include <string>

namespace quill::desktop {

// A recording's elapsed time, in equal-width digits. Its size depends only on where the digits
// stand, so the change of a second redraws this widget alone instead of laying the panel out
// again; the same text again changes nothing.
class ElapsedText : public Gtk::Widget {
 public:
  explicit ElapsedText(double size);

  void set_text(const std::string& text);
  const std::string& get_text() const { return text_; }
  // How often it was drawn.
  int draws() const { return draws_; }

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                     int& minimumBaseline, int& naturalBaseline) const override;
  void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

 private:
  Glib::RefPtr<Pango::Layout> layout() const;

  double size_;
  std::string text_;
  int draws_ = 0;
};

}  // namespace quill::desktop
