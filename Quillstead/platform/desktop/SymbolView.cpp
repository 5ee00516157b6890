/*
 * Draws one symbol centred in a widget that is `size_` pixels square. The empty circle is stroked
 * with Cairo, and every other symbol is the icon theme's symbolic icon, recoloured with the
 * resolved paint. The owned `Transition` supplies the progress that each draw uses to blend the
 * angle from `rotationFrom_` to `rotation_`.
 */
#include "platform/desktop/SymbolView.h"

#include <gtkmm/icontheme.h>
#include <gtkmm/snapshot.h>

#include <cmath>

#include "platform/desktop/ThemePaint.h"

namespace quill::desktop {

SymbolView::SymbolView(ViewSymbol symbol, Paint paint, int size, int glyph)
    : Glib::ObjectBase("QuillSymbolView"),
      symbol_(symbol),
      paint_(paint),
      size_(size),
      glyph_(glyph) {
  // Every symbol stands beside a text or a control that says the same.
  hideFromScreenReaders(*this);
  set_valign(Gtk::Align::CENTER);
  set_halign(Gtk::Align::CENTER);
}

const char* SymbolView::iconName(ViewSymbol symbol) {
  switch (symbol) {
    case ViewSymbol::checkCircle:
      return "emblem-ok-symbolic";
    case ViewSymbol::warningCircle:
      return "emblem-important-symbolic";
    case ViewSymbol::chevronDown:
      return "pan-down-symbolic";
    case ViewSymbol::checkmark:
      return "object-select-symbolic";
    case ViewSymbol::emptyCircle:
      break;
  }
  return "";
}

// Only a real change redraws, and rotation is left as it is.
void SymbolView::set(ViewSymbol symbol, const Paint& paint, double opacity) {
  if (symbol == symbol_ && paint == paint_ && opacity == opacity_) return;
  symbol_ = symbol;
  paint_ = paint;
  opacity_ = opacity;
  queue_draw();
}

void SymbolView::setRotation(double radians) {
  // A zero-second animation makes the transition's progress 1 at once, so the next draw shows
  // `radians` with no turn.
  rotation_ = rotationFrom_ = radians;
  turn_.start({Animation::Curve::linear, 0});
}

void SymbolView::rotateTo(double radians, const Animation& animation) {
  if (radians == rotation_) return;
  // The new turn starts from the angle drawn now. Turning from 0 to π and halfway through
  // (progress 0.5), a new target starts from π/2.
  rotationFrom_ = rotationFrom_ + (rotation_ - rotationFrom_) * turn_.progress();
  rotation_ = radians;
  turn_.start(animation);
}

void SymbolView::measure_vfunc(Gtk::Orientation, int, int& minimum, int& natural,
                               int& minimumBaseline, int& naturalBaseline) const {
  // Both orientations give the same answer: a square of `size_`, such as 16 around a 13-pixel
  // glyph.
  minimum = natural = size_;
  minimumBaseline = naturalBaseline = -1;
}

void SymbolView::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
  // At opacity 0 nothing is drawn, but measuring still keeps the space.
  if (opacity_ <= 0) return;
  GtkSnapshot* s = snapshot->gobj();
  const float w = float(get_width()), h = float(get_height());
  const Gdk::RGBA color = ThemeColors::of(*this).resolve(paint_);
  // The opacity push and the save are undone in reverse order at the end, and every push must meet
  // its pop.
  gtk_snapshot_push_opacity(s, opacity_);
  gtk_snapshot_save(s);
  graphene_point_t centre = GRAPHENE_POINT_INIT(w / 2, h / 2);
  gtk_snapshot_translate(s, &centre);
  const double turned = rotationFrom_ + (rotation_ - rotationFrom_) * turn_.progress();
  if (turned != 0) gtk_snapshot_rotate(s, float(turned * 180 / M_PI));
  const float g = float(glyph_);
  graphene_point_t corner = GRAPHENE_POINT_INIT(-g / 2, -g / 2);
  gtk_snapshot_translate(s, &corner);
  if (symbol_ == ViewSymbol::emptyCircle) {
    const graphene_rect_t rect = GRAPHENE_RECT_INIT(0, 0, g, g);
    auto cr = snapshot->append_cairo(&rect);
    cr->set_source_rgba(color.get_red(), color.get_green(), color.get_blue(), color.get_alpha());
    cr->set_line_width(1.2);
    // The radius is one pixel under half the glyph, which keeps the 1.2-wide stroke inside the
    // g-by-g rectangle. For g 13, a radius of 5.5 reaches 6.1 from the centre, inside 6.5.
    cr->arc(g / 2.0, g / 2.0, g / 2.0 - 1, 0, 2 * M_PI);
    cr->stroke();
  } else {
    auto theme = Gtk::IconTheme::get_for_display(get_display());
    auto icon = theme->lookup_icon(iconName(symbol_), glyph_, get_scale_factor(),
                                   Gtk::TextDirection::NONE, Gtk::IconLookupFlags::FORCE_SYMBOLIC);
    // A theme without the icon leaves the space blank.
    if (icon) {
      gtk_symbolic_paintable_snapshot_symbolic(GTK_SYMBOLIC_PAINTABLE(icon->gobj()),
                                               GDK_SNAPSHOT(s), g, g, color.gobj(), 1);
    }
  }
  gtk_snapshot_restore(s);
  gtk_snapshot_pop(s);
}

}  // namespace quill::desktop
