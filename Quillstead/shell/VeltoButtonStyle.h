#pragma once

#include "shell/Design.h"

namespace quill {

// How one button of the app's style looks in a given state; the desktop layer's StyledButton
// draws it and decides nothing itself.
struct ButtonLook {
  Paint fill;
  double cornerRadius = 6;
  Paint border;  // stroked inside the edge, radius 6
  double borderWidth = 1;
  double borderOpacity = 1;  // the whole outline's visibility
  double scale = 1;          // about the centre
  double opacity = 1;
  Paint label;
  bool semibold = false;
  double fontSize = 13;
  double inset = 12;  // between the label and the left and right edges
  double minHeight = 28;
  bool fullWidth = false;

  bool operator==(const ButtonLook&) const = default;
};

// The app's button style: a kind, a minimum height and whether it takes the full width.
struct VeltoButtonStyle {
  enum class Kind { primary, secondary, quiet };

  Kind kind = Kind::primary;
  double height = 28;
  bool fullWidth = false;

  // Pressed wins over hovered; a disabled button keeps its look, dimmed.
  ButtonLook look(bool pressed, bool hovered, bool enabled) const;
  bool operator==(const VeltoButtonStyle&) const = default;
};

}  // namespace quill
