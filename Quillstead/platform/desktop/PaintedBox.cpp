/*
 * Draws a box's background as one rounded rectangle in a paint resolved against the theme, then
 * lets the box draw its children on top.
 */
#include "platform/desktop/PaintedBox.h"

#include <gtkmm/snapshot.h>

#include "platform/desktop/ThemePaint.h"

namespace quill::desktop {

PaintedBox::PaintedBox(Gtk::Orientation orientation, int spacing, Paint fill, double cornerRadius)
    : Glib::ObjectBase("QuillPaintedBox"),
      Gtk::Box(orientation, spacing),
      fill_(fill),
      cornerRadius_(cornerRadius) {}

void PaintedBox::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
  const graphene_rect_t rect = GRAPHENE_RECT_INIT(0, 0, float(get_width()), float(get_height()));
  const Gdk::RGBA color = ThemeColors::of(*this).resolve(fill_);
  // A paint that resolves to zero alpha adds no clip or colour node, so only the children are
  // drawn.
  if (color.get_alpha() > 0) {
    GskRoundedRect rounded;
    gsk_rounded_rect_init_from_rect(&rounded, &rect, float(cornerRadius_));
    gtk_snapshot_push_rounded_clip(snapshot->gobj(), &rounded);
    gtk_snapshot_append_color(snapshot->gobj(), color.gobj(), &rect);
    gtk_snapshot_pop(snapshot->gobj());
  }
  // The children come after the fill so they are drawn over it.
  Gtk::Box::snapshot_vfunc(snapshot);
}

}  // namespace quill::desktop
