/*
 * Maps meter levels, track check results and permission states to the paints, symbols and text the
 * shared views draw.
 */
#include "shell/ViewLooks.h"

#include <algorithm>
#include <cmath>

#include "core/L10n.h"

namespace quill {

LevelMeterLook levelMeterLook(double level, const Paint& tint, double width, double height) {
  // NaN and infinite levels read as 0. Width 200, height 6 and level 0.5 give fillWidth 100; level
  // 0.005 gives max(6, 1) = 6 but fillVisible false.
  const double clamped = std::isfinite(level) ? std::clamp(level, 0.0, 1.0) : 0.0;
  LevelMeterLook look;
  look.track = Design::line;
  // The fill's opacity is the tint's own opacity scaled by 0.8.
  look.fill = tint.at(tint.opacity * 0.8);
  look.fillWidth = std::max(height, width * clamped);
  // A silent track shows the bare track; a barely audible one at least a dot.
  look.fillVisible = clamped > 0.01;
  return look;
}

std::string levelValueText(double level) {
  // The meters deliver finite levels; anything else reads as silence.
  const double percent = std::isfinite(level) ? std::trunc(level * 100) : 0;
  return std::to_string(static_cast<long long>(percent)) + "%";
}

TrackMeterRowLook trackMeterRowLook(bool passed, bool warning, bool showsPending) {
  TrackMeterRowLook look;
  // Warning wins the tint while passed wins the symbol, so a row that is both passed and warning
  // shows a warning-tinted bar beside the ok check.
  look.tint = warning ? Design::warn : passed ? Design::ok : Paint::primary();
  if (passed) {
    look.symbol = ViewSymbol::checkCircle;
    look.symbolPaint = Design::ok;
  } else if (warning) {
    look.symbol = ViewSymbol::warningCircle;
    look.symbolPaint = Design::warn;
  } else {
    look.symbol = ViewSymbol::emptyCircle;
    look.symbolPaint = Paint::secondary(0.4);
    look.symbolOpacity = showsPending ? 1 : 0;
  }
  return look;
}

StatusPillLook statusPillLook(PermissionStatus status) {
  StatusPillLook look;
  switch (status) {
    case PermissionStatus::granted:
      look.dot = Design::ok;
      break;
    case PermissionStatus::denied:
      look.dot = Design::warn;
      break;
    // Not yet asked and unknown share the half-grey dot, and their text stays secondary.
    case PermissionStatus::notAsked:
    case PermissionStatus::unknown:
      look.dot = Paint::secondary(0.5);
      break;
  }
  look.text = label(status);
  look.textPaint = status == PermissionStatus::granted ? Paint::primary() : Paint::secondary();
  return look;
}

}  // namespace quill
