#pragma once

#include <string>

#include "permissions/PermissionStatus.h"
#include "shell/Design.h"

namespace quill {

// Symbols the shared views show; the desktop layer maps each to a symbolic icon, and draws
// the empty circle itself.
enum class ViewSymbol { checkCircle, warningCircle, emptyCircle, chevronDown, checkmark };

// A horizontal level bar: a capsule track, and a fill at least as wide as the bar is high.
struct LevelMeterLook {
  Paint track;
  Paint fill;
  double fillWidth = 0;
  bool fillVisible = false;
  bool operator==(const LevelMeterLook&) const = default;
};

// `width` is what the bar is given; a level outside 0..1 is clamped.
LevelMeterLook levelMeterLook(double level, const Paint& tint, double width, double height);
// The spoken value of a level: whole percent, truncated ("42%" for 0.427).
std::string levelValueText(double level);

// One track's meter row: the bar's tint and the symbol beside it.
struct TrackMeterRowLook {
  Paint tint;
  ViewSymbol symbol = ViewSymbol::emptyCircle;
  Paint symbolPaint;
  double symbolOpacity = 1;  // 0 keeps the symbol's room, so rows stay aligned
  bool operator==(const TrackMeterRowLook&) const = default;
};

TrackMeterRowLook trackMeterRowLook(bool passed, bool warning, bool showsPending);

// One permission's dot and label.
struct StatusPillLook {
  Paint dot;
  std::string text;
  Paint textPaint;
  bool operator==(const StatusPillLook&) const = default;
};

StatusPillLook statusPillLook(PermissionStatus status);

}  // namespace quill
