/*
 * Checks that the tray label follows the session state and the desktop colour preference, and when
 * the panel window is the way into the app.
 */
#include "shell/TrayLabel.h"

#include <gtest/gtest.h>

namespace quill {
namespace {

TEST(TrayLabel, FollowsTheSessionAndThePanelColour) {
  struct Case {
    const char* name;
    bool recording, silent;
    ColorScheme scheme;
    MarkImage::Variant variant;
    Rgba ink;
    const char* tooltip;
  };
  // The ink is white for a dark preference or none and black for a light one; silence changes the
  // image only while recording.
  const Rgba black{0, 0, 0, 1}, white{1, 1, 1, 1};
  for (const Case& c : {
           Case{"idle on a dark panel", false, false, ColorScheme::preferDark,
                MarkImage::Variant::plain, white, "Velto"},
           Case{"no preference counts as dark", false, true, ColorScheme::noPreference,
                MarkImage::Variant::plain, white, "Velto"},
           Case{"recording on a light panel", true, false, ColorScheme::preferLight,
                MarkImage::Variant::recording, black, "Velto recording"},
           Case{"silent while recording", true, true, ColorScheme::preferLight,
                MarkImage::Variant::warning, black, "Velto recording, system audio is silent"},
       }) {
    SCOPED_TRACE(c.name);
    const TrayLabel label = TrayLabel::make(c.recording, c.silent, c.scheme);
    EXPECT_EQ(label.image.size, 18);
    EXPECT_EQ(label.image.variant, c.variant);
    EXPECT_EQ(label.ink, c.ink);
    EXPECT_EQ(label.tooltip(), c.tooltip);
    // Each label offers its image at 18 and 36 pixels, one and two times its size.
    EXPECT_EQ(label.pixelSizes, (std::vector<int>{18, 36}));
  }
}

TEST(TrayLabel, PanelWindowIsTheWayInOnlyWithoutAHostOutsideTestRuns) {
  // Only with both flags false is the panel window presented.
  EXPECT_TRUE(presentPanelWindow(false, false));
  EXPECT_FALSE(presentPanelWindow(true, false));
  EXPECT_FALSE(presentPanelWindow(false, true));
  EXPECT_FALSE(presentPanelWindow(true, true));
}

}  // namespace
}  // namespace quill
