#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/Time.h"
#include "shell/MenuPanelState.h"
#include "shell/VeltoButtonStyle.h"

namespace quill {

// The look of a banner.
enum class Tone { quiet, warning };

struct ToneLook {
  Paint symbolTint;
  bool semibold = false;
  Paint background;
  bool operator==(const ToneLook&) const = default;
};
ToneLook toneLook(Tone tone);

// The rows of the command list, the source picker's header and its options: 13 pt, inset 8,
// 28 high, full width, a rounded fill while pressed or hovered.
struct MenuRowStyle {
  ButtonLook look(bool pressed, bool hovered, bool enabled) const;
};

// One button of the panel's top section.
struct PanelButton {
  std::string title;
  MenuAction action;
  VeltoButtonStyle style;
  bool operator==(const PanelButton&) const = default;
};

// One entry of the panel, top to bottom. Which fields matter depends on `kind`.
struct PanelItem {
  enum class Kind {
    sourceHeader,     // text: "Record audio from", detail: the chosen source; open
    sourceOption,     // text: label; checked, playing; action chooseSource
    sourceHint,       // text, 11 pt secondary
    banner,           // text, buttons[0] (secondary 28), tone
    buttons,          // one row of buttons
    recordingHeader,  // text "Recording", detail: elapsed time
    meter,            // text: title; level, warning
    note,             // text at `fontSize`, secondary or not, wrapping
    rule,             // the 1 pt line between the top and the command list
    row,              // text, action
    separator,
    caption,  // text (the e-mail address), 11 pt secondary
  };
  enum class Section { top, secondary };

  Kind kind = Kind::note;
  Section section = Section::top;
  std::string text;
  std::string detail;
  std::optional<MenuAction> action;
  std::vector<PanelButton> buttons;
  Tone tone = Tone::quiet;
  double level = 0;
  bool warning = false;
  bool checked = false;
  bool playing = false;
  bool open = false;
  bool secondary = false;
  bool wraps = false;
  double fontSize = 13;

  bool operator==(const PanelItem&) const = default;
};

// The panel's whole structure for a snapshot and whether its source list is unfolded.
std::vector<PanelItem> panelItems(const MenuPanelState& state, bool sourceListOpen);

// Whether two structures differ only in what changes while recording runs (levels and the
// elapsed time), so a view can update its widgets in place.
bool sameLayout(const std::vector<PanelItem>& a, const std::vector<PanelItem>& b);

namespace MenuPanel {
// The running time from `from` to `to`: "mm:ss", or "h:mm:ss" from an hour on; never negative.
std::string elapsed(WallTime from, WallTime to);
}  // namespace MenuPanel

}  // namespace quill
