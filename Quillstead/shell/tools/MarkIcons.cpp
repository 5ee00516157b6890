// Draws the app's icon from the mark at the sizes desktops look for, into
// <out>/<N>x<N>/apps/ai.kelmorand.velto.png, for installing under share/icons/hicolor.
#include <cairo.h>

#include <cstdio>
#include <numbers>
#include <filesystem>
#include <string>

#include "shell/Design.h"
#include "shell/VeltoMark.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  const std::filesystem::path out = argv[1];
  // The mark as a full-colour icon: dark ink on a light rounded tile, readable on any panel.
  const quill::Rgba ink{0.13, 0.14, 0.16, 1.0};
  for (int size : {16, 24, 32, 48, 64, 128, 256, 512}) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(surface);
    const double r = size * 0.22;
    cairo_new_sub_path(cr);
    cairo_arc(cr, size - r, r, r, -std::numbers::pi / 2, 0);
    cairo_arc(cr, size - r, size - r, r, 0, std::numbers::pi / 2);
    cairo_arc(cr, r, size - r, r, std::numbers::pi / 2, std::numbers::pi);
    cairo_arc(cr, r, r, r, std::numbers::pi, 3 * std::numbers::pi / 2);
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, 0.96, 0.96, 0.95);
    cairo_fill(cr);
    // The mark inset within the tile.
    const double inset = size * 0.14;
    cairo_save(cr);
    cairo_translate(cr, inset, inset);
    cairo_push_group(cr);
    quill::VeltoMark::draw(cr, quill::MarkImage::Variant::plain, size - 2 * inset,
                           size - 2 * inset, ink);
    cairo_pop_group_to_source(cr);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_destroy(cr);
    const auto dir = out / (std::to_string(size) + "x" + std::to_string(size)) / "apps";
    std::filesystem::create_directories(dir);
    const auto file = dir / "ai.kelmorand.velto.png";
    const cairo_status_t status = cairo_surface_write_to_png(surface, file.c_str());
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
      std::fprintf(stderr, "could not write %s: %s\n", file.c_str(), cairo_status_to_string(status));
      return 1;
    }
  }
  return 0;
}
