#pragma once

#include <gtkmm/box.h>
#include <gtkmm/headerbar.h>
#include <gtkmm/label.h>
#include <gtkmm/stack.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "permissions/PermissionScreen.h"
#include "platform/desktop/PaintedBox.h"
#include "platform/desktop/StatusPill.h"
#include "platform/desktop/StyledButton.h"
#include "platform/desktop/TrackMeterRow.h"

namespace quill::desktop {

// Draws the permission window's content from its view model and reports every press as one
// action; it decides nothing. Widgets are rebuilt only when the shown structure changes; levels
// and the countdown change in place.
class PermissionWindowView : public Gtk::Box {
 public:
  explicit PermissionWindowView(std::function<void(const PermissionWindowAction&)> act);

  void render(const PermissionViewModel& model);
  // The flat title bar: the mark, the product name and the close button only.
  Gtk::HeaderBar& header() { return header_; }

  // For tests: the shown button with `label`, the meters, the texts now shown.
  StyledButton* button(const std::string& label);
  std::vector<TrackMeterRow*> meters() const { return meters_; }
  std::vector<std::string> texts() const;

 private:
  struct Row;
  void pressed(PermissionWindowAction action);
  void renderRow(Row& row, const PermissionRowModel& model);
  void rebuildSection(const PermissionViewModel& model);
  StyledButton& makeButton(const ButtonModel& model);
  static std::string structureOf(const PermissionViewModel& model);

  std::function<void(const PermissionWindowAction&)> act_;
  Gtk::HeaderBar header_;
  Gtk::Label product_;
  Gtk::Label title_;
  Gtk::Label subtitle_;
  PaintedBox permissions_;
  std::vector<std::unique_ptr<Row>> rows_;
  Gtk::Label testHeading_;
  Gtk::Label testInstruction_;
  // The self-test section's content; a new phase fades in over the old one.
  Gtk::Stack section_;
  Gtk::Widget* page_ = nullptr;
  std::optional<PermissionViewModel::Section> shownSection_;
  std::string structure_;
  std::vector<TrackMeterRow*> meters_;
  Gtk::Label* countdown_ = nullptr;
  std::vector<StyledButton*> buttons_;  // the section's, for tests
  // Ends with the view, so a late fade-out finds nothing to remove.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quill::desktop
