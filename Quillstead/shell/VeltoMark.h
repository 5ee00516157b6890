#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shell/Design.h"

typedef struct _cairo cairo_t;

namespace quill {

// One rendering request of the app's mark: a speech bubble, with a dot while recording.
struct MarkImage {
  enum class Variant { plain, recording, warning };

  double size = 0;  // points, square
  Variant variant = Variant::plain;
  // A template is drawn wholly in the ink it is given (the foreground where it is shown); the
  // warning mark keeps its orange dot.
  bool isTemplate = true;
  std::string accessibilityDescription;

  // Draws into the rectangle (0, 0, width, height) of `cr` in `ink`; false with no context.
  bool draw(cairo_t* cr, double width, double height, const Rgba& ink) const;
};

// Straight-alpha ARGB32 pixels, each as four bytes A, R, G, B (network byte order), rows top
// to bottom: the StatusNotifierItem icon format.
struct MarkPixmap {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> argb;

  // The pixel at (x, y) as straight-alpha colour.
  Rgba at(int x, int y) const;
};

// The app's mark, drawn in code with cairo in a 64-unit design space.
namespace VeltoMark {

// The warning counts only while recording.
MarkImage image(double size, bool recording, bool warning);

// Draws `variant` into the rectangle (0, 0, width, height) of `cr`: the bubble and, for the
// recording and warning marks, a cleared ring and the dot. Nothing drawn, false, without a
// context. The warning dot is always orange; everything else takes `ink`.
bool draw(cairo_t* cr, MarkImage::Variant variant, double width, double height, const Rgba& ink);

// `image` rendered at `pixels` square.
MarkPixmap pixmap(const MarkImage& image, int pixels, const Rgba& ink);

}  // namespace VeltoMark

}  // namespace quill
