/*
 * Draws elapsed-time text as one Pango layout at an absolute size with tabular digits. Measuring
 * and painting use the same layout, so the reported size always matches what is drawn.
 */
#include "platform/desktop/ElapsedText.h"

#include <gtkmm/snapshot.h>

#include <algorithm>

#include "platform/desktop/ThemePaint.h"

namespace quill::desktop {
namespace {

// Where the digits stand: with equal-width digits, texts of one shape have one size.
std::string shape(std::string text) {
  // Every digit becomes '0', so "1:09" and "1:58" both give "0:00" and keep their size, while
  // going from "9:59" to "10:00" gives "00:00" and needs a new layout.
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }, '0');
  return text;
}

}  // namespace

ElapsedText::ElapsedText(double size) : Glib::ObjectBase("QuillElapsedText"), size_(size) {
  setAccessibleRole(*this, GTK_ACCESSIBLE_ROLE_LABEL);
  set_valign(Gtk::Align::CENTER);
}

void ElapsedText::set_text(const std::string& text) {
  if (text == text_) return;
  const bool sameSize = shape(text) == shape(text_);
  text_ = text;
  setAccessibleText(*this, Gtk::Accessible::Property::LABEL, text_);
  if (sameSize) {
    queue_draw();
  } else {
    queue_resize();
  }
}

Glib::RefPtr<Pango::Layout> ElapsedText::layout() const {
  // The layout is built anew on each measure and draw; create_pango_layout is not const, hence the
  // cast. tnum=1 asks the font for equal-width digits.
  auto layout = const_cast<ElapsedText*>(this)->create_pango_layout(text_);
  PangoAttrList* list = pango_attr_list_new();
  pango_attr_list_insert(list, pango_attr_size_new_absolute(int(size_ * PANGO_SCALE)));
  pango_attr_list_insert(list, pango_attr_font_features_new("tnum=1"));
  pango_layout_set_attributes(layout->gobj(), list);
  pango_attr_list_unref(list);
  return layout;
}

Gtk::SizeRequestMode ElapsedText::get_request_mode_vfunc() const {
  return Gtk::SizeRequestMode::CONSTANT_SIZE;
}

void ElapsedText::measure_vfunc(Gtk::Orientation orientation, int, int& minimum, int& natural,
                                int& minimumBaseline, int& naturalBaseline) const {
  int width = 0, height = 0;
  layout()->get_pixel_size(width, height);
  // In constant-size mode forSize is ignored and the text's pixel size answers both directions. -1
  // means there is no baseline.
  minimum = natural = orientation == Gtk::Orientation::HORIZONTAL ? width : height;
  minimumBaseline = naturalBaseline = -1;
}

void ElapsedText::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
  ++draws_;
  const Gdk::RGBA color = ThemeColors::of(*this).foreground;
  gtk_snapshot_append_layout(snapshot->gobj(), layout()->gobj(), color.gobj());
}

}  // namespace quill::desktop
