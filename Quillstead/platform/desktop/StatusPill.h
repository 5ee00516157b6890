#pragma once

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include "permissions/PermissionStatus.h"
#include "platform/desktop/SymbolView.h"

namespace quill::desktop {

// One permission's state: a coloured dot and its label, drawn from statusPillLook. The label
// takes at most two lines in any language: it asks for at least the width that keeps it to two.
class StatusPill : public Gtk::Box {
 public:
  // The most lines a state takes.
  static constexpr int maxLines = 2;

  explicit StatusPill(PermissionStatus status);

  void setStatus(PermissionStatus status);
  PermissionStatus status() const { return status_; }
  const Gtk::Label& label() const { return label_; }

 private:
  class Dot;
  class Label : public Gtk::Label {
   public:
    Label();

   protected:
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                       int& minimumBaseline, int& naturalBaseline) const override;
  };
  PermissionStatus status_;
  Label label_;
  std::unique_ptr<Gtk::Widget> dot_;
};

}  // namespace quill::desktop
