/*
 * Turns a button style plus its pressed, hovered and enabled state into a ButtonLook. fillOf
 * chooses the fill from the kind and height, and look() adds the corners, outline, scale, dimming
 * and label paint.
 */
#include "shell/VeltoButtonStyle.h"

namespace quill {
namespace {

// Tall buttons are the panel's main action: no outline, and a rounder primary.
constexpr double tallHeight = 36;

// Pressed beats hovered. Quiet buttons break out of the switch and reach the final return, which
// is clear at rest.
Paint fillOf(const VeltoButtonStyle& style, bool pressed, bool hovered) {
  const auto pick = [&](Paint whenPressed, Paint whenHovered, Paint atRest) {
    return pressed ? whenPressed : hovered ? whenHovered : atRest;
  };
  switch (style.kind) {
    case VeltoButtonStyle::Kind::primary:
      return pick(Paint::primary(0.75), Paint::primary(0.82), Paint::primary(0.88));
    case VeltoButtonStyle::Kind::secondary:
      // A height of exactly 36 counts as tall: a secondary 36 high rests at primary 0.06, while
      // one 35 high rests on the control background.
      if (style.height >= tallHeight) {
        return pick(Paint::primary(0.12), Paint::primary(0.09), Paint::primary(0.06));
      }
      return pick(Design::press, Design::rowHover, Paint::controlBackground());
    case VeltoButtonStyle::Kind::quiet:
      break;
  }
  return pick(Design::press, Design::rowHover, Paint::clear());
}

}  // namespace

ButtonLook VeltoButtonStyle::look(bool pressed, bool hovered, bool enabled) const {
  const bool primaryKind = kind == Kind::primary;
  ButtonLook look;
  look.fill = fillOf(*this, pressed, hovered);
  look.cornerRadius = primaryKind && height >= tallHeight ? 10 : 6;
  look.border = kind == Kind::secondary ? Design::line : Paint::clear();
  // Only short secondaries show an outline: tall buttons get opacity 0, and other kinds have a
  // clear border anyway.
  look.borderOpacity = height < tallHeight ? 1 : 0;
  look.scale = pressed ? 0.97 : 1;
  look.opacity = enabled ? 1 : 0.4;
  look.label = primaryKind ? Paint::windowBackground() : Paint::primary();
  look.semibold = primaryKind;
  look.minHeight = height;
  look.fullWidth = fullWidth;
  return look;
}

}  // namespace quill
