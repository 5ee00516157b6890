/*
 * Tests VeltoMark, which turns a size and the recording and warning flags into a MarkImage
 * (variant, template flag, spoken description) that is then either rasterised with pixmap or drawn
 * into a cairo context. The tests check that flag table, that drawing refuses a null context, and
 * sampled pixels at 64 and 18 px. They also check that draw stretches the mark to fill a rectangle
 * that is not square. Probe points are given in a 64-unit design square and scaled to the pixmap's
 * width.
 */
#include "shell/VeltoMark.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>

namespace quill {
namespace {

using Variant = MarkImage::Variant;

const Rgba black{0, 0, 0, 1};
const Rgba white{1, 1, 1, 1};

// A warning without recording still yields the plain mark. Only recording plus warning gives the
// warning variant, the one case that is not a template.
TEST(VeltoMark, VariantsTemplatesAndDescriptions) {
  struct Case {
    const char* name;
    bool recording, warning;
    Variant variant;
    bool isTemplate;
    const char* description;
  };
  for (const Case& c : {
           Case{"plain", false, false, Variant::plain, true, "Velto"},
           Case{"warning alone is the plain mark", false, true, Variant::plain, true, "Velto"},
           Case{"recording", true, false, Variant::recording, true, "Velto recording"},
           Case{"recording and silent", true, true, Variant::warning, false,
                "Velto recording, system audio is silent"},
       }) {
    SCOPED_TRACE(c.name);
    const MarkImage image = VeltoMark::image(18, c.recording, c.warning);
    EXPECT_EQ(image.size, 18);
    EXPECT_EQ(image.variant, c.variant);
    EXPECT_EQ(image.isTemplate, c.isTemplate);
    EXPECT_EQ(image.accessibilityDescription, c.description);
  }
}

// With no cairo context there is nothing to draw on, so draw reports false.
TEST(VeltoMark, NoContextDrawsNothing) {
  EXPECT_FALSE(VeltoMark::image(18, true, false).draw(nullptr, 18, 18, black));
}

// Opacity of the pixel holding design point (x, y) in a `pixels` square.
double alphaAt(const MarkPixmap& p, double x, double y) {
  // Design units map to pixels by width/64 and are truncated, so at 18 px the point (52, 52)
  // becomes 14.625, which is pixel 14.
  const double scale = p.width / 64.0;
  // Rounding to a multiple of 1/50 snaps antialiasing noise so that fully clear or fully covered
  // pixels compare exactly with 0 and 1.
  return std::round(p.at(int(x * scale), int(y * scale)).alpha * 50) / 50;
}

TEST(VeltoMark, PixelsAt64) {
  const MarkPixmap plain = VeltoMark::pixmap(VeltoMark::image(64, false, false), 64, black);
  const MarkPixmap recording = VeltoMark::pixmap(VeltoMark::image(64, true, false), 64, black);
  const MarkPixmap warning = VeltoMark::pixmap(VeltoMark::image(64, true, true), 64, black);
  ASSERT_EQ(plain.width, 64);
  ASSERT_EQ(plain.argb.size(), 64u * 64 * 4);

  struct Point {
    const char* name;
    double x, y;
    double plain, recording, warning;  // expected opacity, 0 or 1
  };
  for (const Point& p : {
           // Rows from the ring point on separate the variants: the plain bubble covers (43, 43),
           // both dots clear a ring there, and (45, 44) falls inside the warning dot's larger
           // radius.
           Point{"body centre", 35, 28, 1, 1, 1},
           Point{"tail", 11, 53, 1, 1, 1},
           Point{"left of the tail", 3, 40, 0, 0, 0},
           Point{"top left corner", 2, 2, 0, 0, 0},
           Point{"dot centre", 52, 52, 0, 1, 1},
           Point{"ring of both dots", 43, 43, 1, 0, 0},
           Point{"recording ring, inside the larger warning dot", 45, 44, 1, 0, 1},
           Point{"bottom right beyond the gap", 62, 62, 0, 0, 0},
       }) {
    SCOPED_TRACE(p.name);
    EXPECT_EQ(alphaAt(plain, p.x, p.y), p.plain);
    EXPECT_EQ(alphaAt(recording, p.x, p.y), p.recording);
    EXPECT_EQ(alphaAt(warning, p.x, p.y), p.warning);
  }
  // The warning dot stays orange whatever the ink; the bubble takes the ink.
  const MarkPixmap light = VeltoMark::pixmap(VeltoMark::image(64, true, true), 64, white);
  // At 64 px, design and pixel coordinates coincide, so (52, 52) is the dot centre.
  EXPECT_EQ(light.at(52, 52), Design::orange);
  EXPECT_EQ(light.at(35, 28), white);
  EXPECT_EQ(warning.at(35, 28), black);
  // The recording dot is ink, like the rest of a template.
  EXPECT_EQ(VeltoMark::pixmap(VeltoMark::image(64, true, false), 64, white).at(52, 52), white);
}

TEST(VeltoMark, PixelsAt18) {
  // Scale 18/64: the dot's radius is 2.53 px and its ring 1.125 px wide.
  const MarkPixmap plain = VeltoMark::pixmap(VeltoMark::image(18, false, false), 18, black);
  const MarkPixmap recording = VeltoMark::pixmap(VeltoMark::image(18, true, false), 18, black);
  const MarkPixmap warning = VeltoMark::pixmap(VeltoMark::image(18, true, true), 18, black);
  ASSERT_EQ(recording.width, 18);
  // The probes scale by 18/64: the body centre (35, 28) lands on (9.84, 7.875), which is pixel (9,
  // 7).
  EXPECT_EQ(plain.at(9, 7).alpha, 1);   // body
  EXPECT_EQ(plain.at(3, 14).alpha, 1);  // tail
  EXPECT_EQ(plain.at(0, 0).alpha, 0);
  EXPECT_EQ(recording.at(14, 14).alpha, 1);  // dot
  // The bubble here without a dot, the cleared rings with one.
  EXPECT_GT(plain.at(12, 12).alpha, 0.9);
  EXPECT_LT(recording.at(12, 12).alpha, 0.1);
  EXPECT_GT(plain.at(13, 11).alpha, 0.9);
  EXPECT_LT(warning.at(13, 11).alpha, 0.3);
  const Rgba dot = warning.at(14, 14);
  EXPECT_EQ(dot.alpha, 1);
  // The colour comes back through the pixmap's four-entries-per-pixel argb buffer, so it is
  // compared within 0.01 rather than exactly.
  EXPECT_NEAR(dot.red, Design::orange.red, 0.01);
  EXPECT_NEAR(dot.green, Design::orange.green, 0.01);
  EXPECT_NEAR(dot.blue, Design::orange.blue, 0.01);
}

TEST(VeltoMark, DrawsIntoAnyContextAtItsRectangle) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 128, 64);
  cairo_t* cr = cairo_create(surface);
  // Stretched into 128 by 64, the body centre lands at (70, 28).
  EXPECT_TRUE(VeltoMark::draw(cr, Variant::plain, 128, 64, black));
  // Flushing makes pending drawing reach the image buffer before it is read directly.
  cairo_surface_flush(surface);
  const auto* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const auto alpha = [&](int x, int y) {
    // ARGB32 pixels are native-endian 32-bit words with alpha in the top byte, so shifting by 24
    // gives alpha on any byte order. Rows are addressed by stride, which can exceed 4 × width.
    return reinterpret_cast<const std::uint32_t*>(data + y * stride)[x] >> 24;
  };
  EXPECT_EQ(alpha(70, 28), 255u);
  // The top-right corner lies outside the stretched mark, so it must stay clear.
  EXPECT_EQ(alpha(127, 0), 0u);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

}  // namespace
}  // namespace quill
