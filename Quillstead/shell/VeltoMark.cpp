/*
 * Draws the app's speech-bubble mark with cairo in a 64-unit space and rasterises it into
 * straight-alpha pixels. image() picks the variant and the spoken description. draw() scales the
 * design space to the target rectangle and paints the bubble, then, for the recording and warning
 * variants, clears a ring and fills a dot. pixmap() renders into an ARGB32 surface and
 * unpremultiplies each pixel into A, R, G, B bytes.
 */
#include "shell/VeltoMark.h"

#include <cairo.h>

#include <cmath>
#include <memory>

#include "core/CallDeleter.h"
#include "core/L10n.h"

namespace quill {
namespace {

// Every coordinate below is in these units and draw() scales them, so a 22-pixel target gives a
// factor of 22 / 64 = 0.34375.
constexpr double designUnits = 64;

struct Circle {
  double x, y, radius;
};
// Body: the circle in the square at (14, 7) of side 42. Gaps reach past the edge and are clipped.
constexpr Circle body{35, 28, 21};
// Each gap is larger than its dot, so the cleared ring is 13 − 9 = 4 units wide while recording
// and 14 − 11 = 3 with the warning.
constexpr Circle recordingGap{52, 52, 13};
constexpr Circle recordingDot{52, 52, 9};
constexpr Circle warningGap{52, 52, 14};
constexpr Circle warningDot{52, 52, 11};

void setColor(cairo_t* cr, const Rgba& c) {
  cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
}

void fillCircle(cairo_t* cr, const Circle& circle) {
  cairo_new_path(cr);
  cairo_arc(cr, circle.x, circle.y, circle.radius, 0, 2 * M_PI);
  cairo_fill(cr);
}

using SurfacePtr = std::unique_ptr<cairo_surface_t, Call<cairo_surface_destroy>>;
using CairoPtr = std::unique_ptr<cairo_t, Call<cairo_destroy>>;

}  // namespace

bool MarkImage::draw(cairo_t* cr, double width, double height, const Rgba& ink) const {
  return VeltoMark::draw(cr, variant, width, height, ink);
}

Rgba MarkPixmap::at(int x, int y) const {
  // Four bytes per pixel, with rows packed without padding: (x 2, y 1) in a 16-wide pixmap starts
  // at (16 + 2) × 4 = 72. The A byte comes first, so it becomes the last, alpha, field.
  const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
  return {argb[i + 1] / 255.0, argb[i + 2] / 255.0, argb[i + 3] / 255.0, argb[i] / 255.0};
}

namespace VeltoMark {

MarkImage image(double size, bool recording, bool warning) {
  MarkImage image;
  image.size = size;
  if (recording && warning) {
    image.variant = MarkImage::Variant::warning;
    image.isTemplate = false;
    image.accessibilityDescription = tr("Velto recording, system audio is silent");
  } else if (recording) {
    image.variant = MarkImage::Variant::recording;
    image.accessibilityDescription = tr("Velto recording");
  } else {
    image.accessibilityDescription = "Velto";  // the app's name, never translated
  }
  return image;
}

bool draw(cairo_t* cr, MarkImage::Variant variant, double width, double height, const Rgba& ink) {
  if (!cr) return false;
  // save/restore keeps the scale, source and operator from leaking into the caller's context.
  cairo_save(cr);
  cairo_scale(cr, width / designUnits, height / designUnits);
  setColor(cr, ink);
  // The winding rule unites the circle and the tail triangle where they overlap, so the overlap is
  // filled rather than cut out as a hole.
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  cairo_new_path(cr);
  cairo_arc(cr, body.x, body.y, body.radius, 0, 2 * M_PI);
  cairo_close_path(cr);
  cairo_move_to(cr, 8, 58);
  cairo_line_to(cr, 15, 34);
  cairo_line_to(cr, 32, 47);
  cairo_close_path(cr);
  cairo_fill(cr);

  if (variant != MarkImage::Variant::plain) {
    const bool warning = variant == MarkImage::Variant::warning;
    // The gap erases the bubble, leaving a transparent ring around the dot.
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    fillCircle(cr, warning ? warningGap : recordingGap);
    // Back to normal painting; otherwise the dot would erase as well.
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    setColor(cr, warning ? Design::orange : ink);
    fillCircle(cr, warning ? warningDot : recordingDot);
  }
  cairo_restore(cr);
  return true;
}

MarkPixmap pixmap(const MarkImage& image, int pixels, const Rgba& ink) {
  MarkPixmap out;
  if (pixels <= 0) return out;
  SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixels, pixels));
  {
    // The context is destroyed at the end of this block, before the surface is flushed and read.
    CairoPtr cr(cairo_create(surface.get()));
    image.draw(cr.get(), pixels, pixels, ink);
  }
  cairo_surface_flush(surface.get());
  out.width = pixels;
  out.height = pixels;
  out.argb.resize(static_cast<std::size_t>(pixels) * pixels * 4);
  const unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  for (int y = 0; y < pixels; ++y) {
    // Rows lie `stride` bytes apart, which can be more than pixels × 4.
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
    for (int x = 0; x < pixels; ++x) {
      // Cairo keeps premultiplied native-endian words; the tray wants straight bytes.
      const std::uint32_t p = row[x];
      const unsigned a = p >> 24;
      const auto straight = [a](unsigned c) {
        // Unpremultiplies with rounding: a = 128 and c = 64 give (16320 + 64) / 128 = 128. Fully
        // transparent pixels become all zero.
        return static_cast<std::uint8_t>(a == 0 ? 0 : (c * 255 + a / 2) / a);
      };
      std::uint8_t* o = &out.argb[(static_cast<std::size_t>(y) * pixels + x) * 4];
      o[0] = static_cast<std::uint8_t>(a);
      o[1] = straight((p >> 16) & 0xff);
      o[2] = straight((p >> 8) & 0xff);
      o[3] = straight(p & 0xff);
    }
  }
  return out;
}

}  // namespace VeltoMark
}  // namespace quill
