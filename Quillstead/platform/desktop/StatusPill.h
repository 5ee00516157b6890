#pragma once

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include "permissions/PermissionStatus.h"
#include "platform/desktop/SymbolView.h"

namespace quill::desktop {

// One permission's state: a coloured dot and its label, drawn from statusPillLook.
class StatusPill : public Gtk::Box {
 public:
  explicit StatusPill(PermissionStatus status);

  void setStatus(PermissionStatus status);
  PermissionStatus status() const { return status_; }
  const Gtk::Label& label() const { return label_; }

 private:
  class Dot;
  PermissionStatus status_;
  Gtk::Label label_;
  std::unique_ptr<Gtk::Widget> dot_;
};

}  // namespace quill::desktop
