#include "platform/desktop/PaintedBox.h"

#include <gtkmm/snapshot.h>

#include "platform/desktop/ThemePaint.h"
#include "shell/VeltoMark.h"

namespace quill::desktop {

PaintedBox::PaintedBox(Gtk::Orientation orientation, int spacing, Paint fill, double cornerRadius)
    : Glib::ObjectBase("QuillPaintedBox"),
      Gtk::Box(orientation, spacing),
      fill_(fill),
      cornerRadius_(cornerRadius) {}

void PaintedBox::setFill(const Paint& fill) {
  if (fill == fill_) return;
  fill_ = fill;
  queue_draw();
}

void PaintedBox::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
  const graphene_rect_t rect = GRAPHENE_RECT_INIT(0, 0, float(get_width()), float(get_height()));
  const Gdk::RGBA color = ThemeColors::of(*this).resolve(fill_);
  if (color.get_alpha() > 0) {
    GskRoundedRect rounded;
    gsk_rounded_rect_init_from_rect(&rounded, &rect, float(cornerRadius_));
    gtk_snapshot_push_rounded_clip(snapshot->gobj(), &rounded);
    gtk_snapshot_append_color(snapshot->gobj(), color.gobj(), &rect);
    gtk_snapshot_pop(snapshot->gobj());
  }
  Gtk::Box::snapshot_vfunc(snapshot);
}

MarkView::MarkView(int size) {
  set_content_width(size);
  set_content_height(size);
  set_valign(Gtk::Align::CENTER);
  set_draw_func([this](const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) {
    const Gdk::RGBA ink = ThemeColors::of(*this).foreground;
    VeltoMark::draw(cr->cobj(), MarkImage::Variant::plain, width, height,
                    Rgba{ink.get_red(), ink.get_green(), ink.get_blue(), ink.get_alpha()});
  });
}

}  // namespace quill::desktop
