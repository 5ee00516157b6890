#include "platform/desktop/StatusPill.h"

#include <gtkmm/snapshot.h>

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
