/*
 * Wraps a VeltoMark image as a fixed-size widget. The constructor and set() choose the MarkImage
 * for the size and flags and keep the accessible label in step. snapshot_vfunc draws the image
 * with Cairo in the theme's foreground colour.
 */
#include "platform/desktop/MarkView.h"

#include <gtkmm/snapshot.h>

#include <cmath>

#include "platform/desktop/ThemePaint.h"

namespace quill::desktop {

MarkView::MarkView(double size, bool recording, bool warning)
    : Glib::ObjectBase("QuillMarkView"), image_(VeltoMark::image(size, recording, warning)) {
  setAccessibleRole(*this, GTK_ACCESSIBLE_ROLE_IMG);
  set_valign(Gtk::Align::CENTER);
  set_halign(Gtk::Align::CENTER);
  setAccessibleText(*this, Gtk::Accessible::Property::LABEL, image_.accessibilityDescription);
}

void MarkView::set(bool recording, bool warning) {
  MarkImage next = VeltoMark::image(image_.size, recording, warning);
  // Only a change of variant relabels and redraws, so repeated calls with the same flags cost
  // nothing; the size chosen at construction is kept.
  if (next.variant == image_.variant) return;
  image_ = std::move(next);
  setAccessibleText(*this, Gtk::Accessible::Property::LABEL, image_.accessibilityDescription);
  queue_draw();
}

void MarkView::measure_vfunc(Gtk::Orientation, int, int& minimum, int& natural,
                             int& minimumBaseline, int& naturalBaseline) const {
  // The widget is square, with its side rounded up to whole pixels, so a size of 14.2 gives 15 in
  // both orientations.
  minimum = natural = int(std::ceil(image_.size));
  minimumBaseline = naturalBaseline = -1;
}

void MarkView::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
  const float size = float(image_.size);
  const graphene_rect_t rect = GRAPHENE_RECT_INIT(0, 0, size, size);
  auto cr = snapshot->append_cairo(&rect);
  const Gdk::RGBA fg = ThemeColors::of(*this).foreground;
  image_.draw(cr->cobj(), size, size,
              Rgba{fg.get_red(), fg.get_green(), fg.get_blue(), fg.get_alpha()});
}

}  // namespace quill::desktop
