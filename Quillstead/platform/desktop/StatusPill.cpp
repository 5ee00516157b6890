#include "platform/desktop/StatusPill.h"

#include <gtkmm/snapshot.h>

#include <algorithm>

#include "platform/GObjectRef.h"
#include "platform/desktop/ThemePaint.h"
#include "platform/desktop/WordWrap.h"
#include "shell/ViewLooks.h"

namespace quill::desktop {

// A filled circle 7 across.
class StatusPill::Dot : public Gtk::Widget {
 public:
  Dot() : Glib::ObjectBase("QuillStatusDot") {
    hideFromScreenReaders(*this);
    set_size_request(7, 7);
    set_valign(Gtk::Align::CENTER);
  }
  void setPaint(const Paint& paint) {
    if (paint == paint_) return;
    paint_ = paint;
    queue_draw();
  }

 protected:
  void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override {
    const graphene_rect_t rect = GRAPHENE_RECT_INIT(0, 0, 7, 7);
    GskRoundedRect round;
    gsk_rounded_rect_init_from_rect(&round, &rect, 3.5f);
    const Gdk::RGBA color = ThemeColors::of(*this).resolve(paint_);
    gtk_snapshot_push_rounded_clip(snapshot->gobj(), &round);
    gtk_snapshot_append_color(snapshot->gobj(), color.gobj(), &rect);
    gtk_snapshot_pop(snapshot->gobj());
  }

 private:
  Paint paint_;
};

StatusPill::Label::Label() : Glib::ObjectBase("QuillStatusLabel") {}

void StatusPill::Label::measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum,
                                      int& natural, int& minimumBaseline,
                                      int& naturalBaseline) const {
  Gtk::Label::measure_vfunc(orientation, forSize, minimum, natural, minimumBaseline,
                            naturalBaseline);
  if (orientation != Gtk::Orientation::HORIZONTAL || get_text().empty()) return;
  // The narrowest width at which the text, laid out as the label lays it out (its font, its
  // words), still takes no more than two lines.
  auto* self = const_cast<GtkLabel*>(gobj());
  GRef<PangoLayout> layout(pango_layout_copy(gtk_label_get_layout(self)));
  pango_layout_set_width(layout.get(), -1);
  PangoRectangle line;
  pango_layout_get_extents(layout.get(), nullptr, &line);
  int lo = 0, hi = line.width;
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    pango_layout_set_width(layout.get(), mid);
    if (pango_layout_get_line_count(layout.get()) <= maxLines)
      hi = mid;
    else
      lo = mid + 1;
  }
  const auto pixels = [](int units) { return (units + PANGO_SCALE - 1) / PANGO_SCALE; };
  minimum = std::max(minimum, pixels(hi));
  // Where the row has room, the state takes one line.
  natural = std::max({natural, minimum, pixels(line.width)});
}

StatusPill::StatusPill(PermissionStatus status)
    : Gtk::Box(Gtk::Orientation::HORIZONTAL, 4), status_(status), dot_(std::make_unique<Dot>()) {
  append(*dot_);
  append(label_);
  label_.set_xalign(0);
  // A long state ("Known after a test recording" in a wordy language) takes two lines.
  setFont(label_, 13);
  wrapAtWords(label_);
  // Asks for its one line; it wraps only where the row has no room for it.
  label_.set_max_width_chars(80);
  // Force the first render.
  status_ =
      status == PermissionStatus::granted ? PermissionStatus::denied : PermissionStatus::granted;
  setStatus(status);
}

void StatusPill::setStatus(PermissionStatus status) {
  if (status == status_) return;
  status_ = status;
  const StatusPillLook look = statusPillLook(status);
  static_cast<Dot&>(*dot_).setPaint(look.dot);
  label_.set_text(look.text);
  // The theme's dimmed text is the secondary colour.
  if (look.textPaint.source == Paint::Source::secondary) {
    label_.add_css_class("dim-label");
  } else {
    label_.remove_css_class("dim-label");
  }
}

}  // namespace quill::desktop
