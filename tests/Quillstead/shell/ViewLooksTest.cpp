/*
 * Tests the pure look functions of the shell: VeltoButtonStyle::look, which maps kind, height,
 * pressed, hovered and enabled onto a ButtonLook; the level meter's width and spoken value; the
 * track meter row; the permission status pill; and the Design palette and animation timing. Each
 * test walks a table of cases, with SCOPED_TRACE naming the failing row.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "shell/Design.h"
#include "shell/VeltoButtonStyle.h"
#include "shell/ViewLooks.h"

namespace quill {
namespace {

using Kind = VeltoButtonStyle::Kind;

// For primary, pressed wins over hover: opacity 0.88 at rest, 0.82 hovered, 0.75 pressed.
// Secondary splits on height, where 36 and 40 take primary tints 0.06, 0.09 and 0.12, while 28 and
// 35.9 take controlBackground, rowHover and press. That puts the tall threshold above 35.9 and at
// most 36.
TEST(VeltoButtonStyle, FillFollowsKindHeightAndState) {
  struct Case {
    const char* name;
    VeltoButtonStyle style;
    bool pressed, hovered;
    Paint fill;
  };
  for (const Case& c : {
           Case{"primary at rest", {Kind::primary, 36, true}, false, false, Paint::primary(0.88)},
           Case{"primary hovered", {Kind::primary, 28, false}, false, true, Paint::primary(0.82)},
           Case{"primary pressed wins over hover",
                {Kind::primary, 28, false},
                true,
                true,
                Paint::primary(0.75)},
           Case{"tall secondary at rest",
                {Kind::secondary, 36, false},
                false,
                false,
                Paint::primary(0.06)},
           Case{"tall secondary hovered",
                {Kind::secondary, 40, false},
                false,
                true,
                Paint::primary(0.09)},
           Case{"tall secondary pressed",
                {Kind::secondary, 36, false},
                true,
                false,
                Paint::primary(0.12)},
           Case{"small secondary at rest",
                {Kind::secondary, 28, false},
                false,
                false,
                Paint::controlBackground()},
           Case{"small secondary hovered",
                {Kind::secondary, 28, false},
                false,
                true,
                Design::rowHover},
           Case{"small secondary pressed",
                {Kind::secondary, 35.9, false},
                true,
                true,
                Design::press},
           Case{"quiet at rest", {Kind::quiet, 36, false}, false, false, Paint::clear()},
           Case{"quiet hovered", {Kind::quiet, 28, false}, false, true, Design::rowHover},
           Case{"quiet pressed", {Kind::quiet, 28, false}, true, false, Design::press},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.style.look(c.pressed, c.hovered, true).fill, c.fill);
  }
}

// Only the 36-high primary gets radius 10. Border width is 1, font size 13 and inset 12 in every
// case, while minHeight and fullWidth are copied straight from the style.
TEST(VeltoButtonStyle, RadiusBorderAndLabel) {
  struct Case {
    const char* name;
    VeltoButtonStyle style;
    double radius;
    Paint border;
    double borderOpacity;
    Paint label;
    bool semibold;
  };
  for (const Case& c : {
           // The tall primary and tall secondary hide their border with opacity 0. The small
           // primary and quiet keep opacity 1, but their border paint is clear, so only the small
           // secondary shows a line.
           Case{"tall primary is rounder",
                {Kind::primary, 36, true},
                10,
                Paint::clear(),
                0,
                Paint::windowBackground(),
                true},
           Case{"small primary",
                {Kind::primary, 28, false},
                6,
                Paint::clear(),
                1,
                Paint::windowBackground(),
                true},
           Case{"small secondary has the only visible border",
                {Kind::secondary, 28, false},
                6,
                Design::line,
                1,
                Paint::primary(),
                false},
           Case{"tall secondary hides its border",
                {Kind::secondary, 36, false},
                6,
                Design::line,
                0,
                Paint::primary(),
                false},
           Case{"quiet", {Kind::quiet, 28, false}, 6, Paint::clear(), 1, Paint::primary(), false},
       }) {
    SCOPED_TRACE(c.name);
    const ButtonLook look = c.style.look(false, false, true);
    EXPECT_EQ(look.cornerRadius, c.radius);
    EXPECT_EQ(look.border, c.border);
    EXPECT_EQ(look.borderWidth, 1);
    EXPECT_EQ(look.borderOpacity, c.borderOpacity);
    EXPECT_EQ(look.label, c.label);
    EXPECT_EQ(look.semibold, c.semibold);
    EXPECT_EQ(look.minHeight, c.style.height);
    EXPECT_EQ(look.fullWidth, c.style.fullWidth);
    EXPECT_EQ(look.fontSize, 13);
    EXPECT_EQ(look.inset, 12);
  }
}

// For every kind at height 28, disabling changes only opacity (1 to 0.4). This is proved by
// restoring opacity to 1 and comparing the whole ButtonLook. Pressing scales the button to 0.97,
// and hover leaves the scale at 1.
TEST(VeltoButtonStyle, DisabledDimsAndPressedShrinks) {
  for (Kind kind : {Kind::primary, Kind::secondary, Kind::quiet}) {
    SCOPED_TRACE(int(kind));
    const VeltoButtonStyle style{kind, 28, false};
    const ButtonLook rest = style.look(false, false, true);
    const ButtonLook disabled = style.look(false, false, false);
    EXPECT_EQ(rest.opacity, 1);
    EXPECT_EQ(disabled.opacity, 0.4);
    // Dimmed over its normal look: nothing else changes.
    ButtonLook undimmed = disabled;
    undimmed.opacity = 1;
    EXPECT_EQ(undimmed, rest);
    EXPECT_EQ(rest.scale, 1);
    EXPECT_EQ(style.look(true, false, true).scale, 0.97);
    EXPECT_EQ(style.look(false, true, true).scale, 1);
  }
}

// The level is clamped to 0..1, and the fill is level × width but never narrower than the bar is
// high. It is visible only above 0.01. For example, 0.5 × 100 gives 50, 0.02 × 100 = 2 is raised
// to 6, and 0.5 × 4 = 2 is also raised to 6, wider than the bar itself.
TEST(LevelMeterLook, WidthAndVisibility) {
  const Paint tint = Design::ok;
  struct Case {
    const char* name;
    double level, width, height;
    double fillWidth;
    bool visible;
  };
  for (const Case& c : {
           Case{"silent shows the bare track", 0.005, 100, 6, 6, false},
           Case{"exactly 0.01 is still silent", 0.01, 100, 6, 6, false},
           Case{"barely audible is a dot as wide as the bar is high", 0.02, 100, 6, 6, true},
           Case{"half", 0.5, 100, 6, 50, true},
           Case{"above 1 fills the width", 1.4, 100, 6, 100, true},
           Case{"below 0 counts as 0", -0.3, 100, 6, 6, false},
           Case{"a narrow bar keeps its dot", 0.5, 4, 6, 6, true},
       }) {
    SCOPED_TRACE(c.name);
    const LevelMeterLook look = levelMeterLook(c.level, tint, c.width, c.height);
    // DOUBLE_EQ tolerates the last-bit error of the level × width product.
    EXPECT_DOUBLE_EQ(look.fillWidth, c.fillWidth);
    EXPECT_EQ(look.fillVisible, c.visible);
    EXPECT_EQ(look.track, Design::line);
    // With the tint set to Design::ok, the fill is that paint at opacity 0.8 and the track is
    // Design::line.
    EXPECT_EQ(look.fill, Design::ok.at(0.8));
  }
}

// The percentage truncates rather than rounds: 0.999 reads 99% and 0.0099 reads 0%. NaN also reads
// 0%.
TEST(LevelMeterLook, SpokenValueIsTruncatedPercent) {
  struct Case {
    double level;
    const char* text;
  };
  for (const Case& c : {Case{0.427, "42%"}, Case{0, "0%"}, Case{0.999, "99%"}, Case{1, "100%"},
                        Case{0.0099, "0%"}, Case{std::nan(""), "0%"}}) {
    SCOPED_TRACE(c.level);
    EXPECT_EQ(levelValueText(c.level), c.text);
  }
}

// Passed chooses the green check even with a warning, while the warning alone chooses the orange
// bar tint. With neither passed nor warning, showsPending decides whether the empty circle shows
// (opacity 1) or only holds its column (opacity 0).
TEST(TrackMeterRowLook, TintAndSymbolByState) {
  struct Case {
    const char* name;
    bool passed, warning, showsPending;
    Paint tint;
    ViewSymbol symbol;
    Paint symbolPaint;
    double symbolOpacity;
  };
  for (const Case& c : {
           Case{"passed", true, false, false, Design::ok, ViewSymbol::checkCircle, Design::ok, 1},
           Case{"passed with a warning: orange bar, green check", true, true, false, Design::warn,
                ViewSymbol::checkCircle, Design::ok, 1},
           Case{"warning", false, true, true, Design::warn, ViewSymbol::warningCircle, Design::warn,
                1},
           Case{"pending", false, false, true, Paint::primary(), ViewSymbol::emptyCircle,
                Paint::secondary(0.4), 1},
           Case{"neither keeps the column empty", false, false, false, Paint::primary(),
                ViewSymbol::emptyCircle, Paint::secondary(0.4), 0},
       }) {
    SCOPED_TRACE(c.name);
    const TrackMeterRowLook look = trackMeterRowLook(c.passed, c.warning, c.showsPending);
    EXPECT_EQ(look.tint, c.tint);
    EXPECT_EQ(look.symbol, c.symbol);
    EXPECT_EQ(look.symbolPaint, c.symbolPaint);
    EXPECT_EQ(look.symbolOpacity, c.symbolOpacity);
  }
}

// Only granted uses primary text. notAsked and unknown share the dimmed secondary 0.5 dot and
// differ only in wording.
TEST(StatusPillLook, DotAndTextByStatus) {
  struct Case {
    PermissionStatus status;
    Paint dot;
    const char* text;
    Paint textPaint;
  };
  for (const Case& c : {
           Case{PermissionStatus::granted, Design::ok, "Allowed", Paint::primary()},
           Case{PermissionStatus::denied, Design::warn, "Denied", Paint::secondary()},
           Case{PermissionStatus::notAsked, Paint::secondary(0.5), "Not allowed yet",
                Paint::secondary()},
           Case{PermissionStatus::unknown, Paint::secondary(0.5), "Known after a test recording",
                Paint::secondary()},
       }) {
    SCOPED_TRACE(c.text);
    const StatusPillLook look = statusPillLook(c.status);
    EXPECT_EQ(look.dot, c.dot);
    EXPECT_EQ(look.text, c.text);
    EXPECT_EQ(look.textPaint, c.textPaint);
  }
}

// Design::line and Design::press are the same paint, primary at 0.1. Progress at 0.2, past
// press100's 0.1 s, stays at 1, so it is clamped. The ease-out check samples half of hoverOut's
// 0.15 s.
TEST(Design, PaletteAndAnimations) {
  EXPECT_EQ(Design::rowHover, Paint::primary(0.05));
  EXPECT_EQ(Design::press, Paint::primary(0.1));
  EXPECT_EQ(Design::subtle, Paint::primary(0.04));
  EXPECT_EQ(Design::line, Paint::primary(0.1));
  EXPECT_EQ(Design::hoverOut.seconds, 0.15);
  EXPECT_EQ(Design::press100.seconds, 0.1);
  EXPECT_EQ(Design::press100.progress(0), 0);
  EXPECT_EQ(Design::press100.progress(0.2), 1);
  // Ease-out: more than half the way at half the time.
  EXPECT_GT(Design::hoverOut.progress(0.075), 0.5);
  // The extra parentheses keep the brace initialiser's comma from splitting the macro arguments.
  // With a linear curve, 0.05 s of 0.1 s gives exactly 0.5.
  EXPECT_DOUBLE_EQ((Animation{Animation::Curve::linear, 0.1}.progress(0.05)), 0.5);
}

}  // namespace
}  // namespace quill
