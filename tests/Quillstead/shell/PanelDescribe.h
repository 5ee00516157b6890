/*
 * Turns panel model items into short text lines, so tests can compare whole panel sections as
 * lists of strings. Each describe overload builds on the one for the smaller part: action, then
 * button, then item, then a section of items.
 */
#pragma once

#include <string>
#include <vector>

#include "shell/MenuPanelModel.h"

namespace quill::testing {

inline const char* actionName(MenuAction::Kind kind) {
  // Indexed by the integer value of Kind, so this order must match MenuAction::Kind; update is the
  // last kind and the last name.
  static const char* names[] = {
      "chooseSource", "record",           "stop",     "retryStart", "reprocess",    "recordNew",
      "refreshApps",  "openNotes",        "upload",   "askConsent", "retryPending", "openFolder",
      "report",       "checkPermissions", "openSite", "signIn",     "signOut",      "quit",
      "openMain",     "relaunch",         "update"};
  return names[int(kind)];
}

inline std::string describe(const MenuAction& action) {
  std::string out = actionName(action.kind);
  if (action.kind == MenuAction::Kind::chooseSource) {
    const auto* app = action.source.application();
    // A chooseSource action shows its app's bundle id, or all when the source is all system audio.
    out += app ? "(" + app->bundleID + ")" : "(all)";
  }
  return out;
}

inline std::string describe(const PanelButton& b) {
  // Indexed by the button style kind, so this order must match that enum.
  static const char* kinds[] = {"primary", "secondary", "quiet"};
  return b.title + " " + kinds[int(b.style.kind)] + " " + std::to_string(int(b.style.height)) +
         (b.style.fullWidth ? " full" : "") + " -> " + describe(b.action);
}

// One line per item, so a structure reads as a short list in a test table.
inline std::string describe(const PanelItem& i) {
  using K = PanelItem::Kind;
  // Items without an action get no arrow suffix.
  const std::string action = i.action ? " -> " + describe(*i.action) : "";
  switch (i.kind) {
    case K::sourceHeader:
      return "source " + i.text + " | " + i.detail + (i.open ? " open" : " closed") + action;
    case K::sourceOption:
      return std::string("option ") + (i.checked ? "[x] " : "[ ] ") + i.text +
             (i.playing ? " | " + i.detail : "") + action;
    case K::sourceHint:
      return "hint " + i.text;
    case K::banner:
      // A banner is described by its first button only; at throws if the banner has none.
      return std::string("banner ") + (i.tone == Tone::warning ? "warning " : "quiet ") + i.text +
             " [" + describe(i.buttons.at(0)) + "]";
    case K::buttons: {
      std::string out = "buttons";
      for (const auto& b : i.buttons) out += " [" + describe(b) + "]";
      return out;
    }
    case K::recordingHeader:
      return "header " + i.text + " " + i.detail;
    case K::meter:
      return "meter " + i.text + (i.warning ? " warning" : "");
    case K::note:
      return "note " + std::to_string(int(i.fontSize)) + (i.secondary ? " dim " : " ") +
             (i.wraps ? "wraps " : "") + i.text;
    case K::rule:
      return "rule";
    case K::row:
      return "row " + i.text + action;
    case K::separator:
      return "separator";
    case K::caption:
      return "caption " + i.text;
  }
  // Reached only when kind holds a value outside the listed cases.
  return "?";
}

inline std::vector<std::string> describe(const std::vector<PanelItem>& items,
                                         PanelItem::Section section) {
  std::vector<std::string> out;
  for (const auto& i : items) {
    // Rules are dropped, so the expected lines list content only and not dividers.
    if (i.section == section && i.kind != PanelItem::Kind::rule) out.push_back(describe(i));
  }
  return out;
}

}  // namespace quill::testing
