#include "shell/TrayLabel.h"

namespace quill {

TrayLabel TrayLabel::make(bool recording, bool systemSilent, ColorScheme scheme) {
  TrayLabel label;
  label.image = VeltoMark::image(18, recording, systemSilent);
  // Hosts show pixmaps as sent: dark ink only on a panel that prefers light.
  label.ink = scheme == ColorScheme::preferLight ? Rgba{0, 0, 0, 1} : Rgba{1, 1, 1, 1};
  label.pixelSizes = {18, 36};
  return label;
}

bool TrayLabel::operator==(const TrayLabel& other) const {
  return image.size == other.image.size && image.variant == other.image.variant &&
         image.isTemplate == other.image.isTemplate &&
         image.accessibilityDescription == other.image.accessibilityDescription &&
         ink == other.ink && pixelSizes == other.pixelSizes;
}

bool presentPanelWindow(bool trayHostPresent, bool testRun) { return !trayHostPresent && !testRun; }

}  // namespace quill
