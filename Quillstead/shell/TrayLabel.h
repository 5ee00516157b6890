#pragma once

#include <string>
#include <vector>

#include "shell/VeltoMark.h"

namespace quill {

// The desktop's preferred colour scheme, as the settings portal reports it.
enum class ColorScheme { noPreference, preferDark, preferLight };

// What the tray shows: the mark at 18 pt with recording set while a recording runs and the
// warning from the silent system track, in ink that suits the panel it sits on.
struct TrayLabel {
  MarkImage image;
  Rgba ink;
  // Pixel sizes sent to the host: the mark at 1x and 2x.
  std::vector<int> pixelSizes;

  static TrayLabel make(bool recording, bool systemSilent, ColorScheme scheme);
  // The tooltip's title: the mark's accessibility description.
  const std::string& tooltip() const { return image.accessibilityDescription; }
  bool operator==(const TrayLabel& other) const;
};

// Whether the panel window itself is the way in: when no tray host shows the item, the window
// is presented at a normal launch and at every reopen, never by itself in a test run.
bool presentPanelWindow(bool trayHostPresent, bool testRun);

}  // namespace quill
