#pragma once

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/revealer.h>
#include <gtkmm/window.h>

#include <functional>
#include <memory>
#include <vector>

#include "core/Observable.h"
#include "platform/desktop/ElapsedText.h"
#include "platform/desktop/FixedWidth.h"
#include "shell/MenuContent.h"
#include "shell/MenuPanelModel.h"

namespace quill::desktop {

class StyledButton;
class TrackMeterRow;

// The menu panel: renders one snapshot through panelItems and reports each click as exactly one
// MenuAction. Owns only whether its source list is unfolded. While only levels and the elapsed
// time change, it updates its widgets in place; otherwise it builds its rows afresh.
class MenuPanel : public Gtk::Box {
 public:
  explicit MenuPanel(std::function<void(const MenuAction&)> act);
  ~MenuPanel() override;

  void render(const MenuPanelState& state);
  bool sourceListOpen() const { return sourceListOpen_; }
  // Folds the source list, as a panel that opens afresh shows it.
  void foldSourceList();
  // How often the rows were built afresh.
  int rebuilds() const { return rebuilds_; }
  // The clickable widget showing `text` (a row, an option, a button, the source header).
  Gtk::Widget* clickable(const std::string& text) const;
  // The text of the elapsed time, and the meters, while recording.
  const ElapsedText* elapsedLabel() const { return elapsed_; }
  const std::vector<TrackMeterRow*>& meters() const { return meterRows_; }
  // The silent-system banner's fade, while one is shown or fading out.
  Gtk::Revealer* warningFade() const { return warning_ ? warning_ : leaving_; }

 private:
  void rebuild();
  // Renders again after the click that changed the source list has been handled, so the
  // clicked row is not destroyed inside its own handler.
  void renderSoon();
  void renderCurrent();
  void act(const MenuAction& action);
  // A source chosen from the unfolded list: the list folds once the click is handled.
  void chooseSource(const MenuAction& action);
  void noteClickable(const std::string& text, Gtk::Widget& widget);
  void build(const PanelItem& item, Gtk::Box*& group, Gtk::Box*& list);
  // A button of the top section, made and noted as clickable; its row takes it.
  Gtk::Widget& button(const PanelButton& button);
  void toggleSourceList();

  std::function<void(const MenuAction&)> act_;
  MenuPanelState state_;
  std::vector<PanelItem> items_;
  bool sourceListOpen_ = false;
  bool shownOpen_ = false;  // the source list as the current rows show it
  int rebuilds_ = 0;
  Gtk::Box top_{Gtk::Orientation::VERTICAL, 12};
  Gtk::Box secondary_{Gtk::Orientation::VERTICAL, 0};
  std::vector<std::pair<std::string, Gtk::Widget*>> clickables_;
  ElapsedText* elapsed_ = nullptr;
  std::vector<TrackMeterRow*> meterRows_;
  // The warning banner fades in and out with the panel's 0.2 s change of layout: a banner that
  // goes away stays in place, held by `leaving_`, until it has faded out.
  Gtk::Revealer* warning_ = nullptr;
  Gtk::Revealer* leaving_ = nullptr;
  Gtk::Widget* stopRow_ = nullptr;
  bool hadWarning_ = false;
  void dropLeaving();
  void leavingRevealed();
};

// The panel's window, titled "Velto" and 320 wide. Shown from the tray it hides when it loses
// the focus; presented as the app's own way in it stays. Only a shown panel follows the app's
// changes.
class MenuPanelWindow : public Gtk::Window {
 public:
  static constexpr int width = 320;

  explicit MenuPanelWindow(MenuContent& content);

  // Shows the panel, or hides it when it is shown.
  void toggle(bool fromTray);
  void present(bool fromTray);
  MenuPanel& panel() { return panel_; }

 private:
  void shown();
  void hidden();
  void focusChanged();

  MenuContent& content_;
  MenuPanel panel_;
  FixedWidth frame_{panel_, width};
  Subscription changes_;
  bool hideOnFocusLoss_ = false;
  bool focusedSincePresent_ = false;
  // When focus loss last hid the panel: a click on the tray icon takes the focus first, and
  // that click means "close", not "open again".
  gint64 hiddenByFocusLossUs_ = 0;
};

}  // namespace quill::desktop
