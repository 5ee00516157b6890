#include "platform/desktop/LevelMeter.h"

#include <gtkmm/snapshot.h>

#include <algorithm>

#include "core/L10n.h"
#include "platform/desktop/ThemePaint.h"

namespace quill::desktop {
namespace {

constexpr Animation glide{Animation::Curve::linear, 0.1};

void appendCapsule(GtkSnapshot* snapshot, float width, float height, const Gdk::RGBA& color) {
  if (color.get_alpha() <= 0 || width <= 0) return;
  const graphene_rect_t rect = GRAPHENE_RECT_INIT(0, 0, width, height);
  GskRoundedRect rounded;
  gsk_rounded_rect_init_from_rect(&rounded, &rect, height / 2);
  gtk_snapshot_push_rounded_clip(snapshot, &rounded);
  gtk_snapshot_append_color(snapshot, color.gobj(), &rect);
  gtk_snapshot_pop(snapshot);
}

}  // namespace

LevelMeter::LevelMeter(double height, Paint tint)
    : Glib::ObjectBase("QuillLevelMeter"), height_(height), tint_(tint) {
  set_hexpand(true);
  set_valign(Gtk::Align::CENTER);
  setAccessibleRole(*this, GTK_ACCESSIBLE_ROLE_METER);
  gtk_accessible_update_property(GTK_ACCESSIBLE(gobj()), GTK_ACCESSIBLE_PROPERTY_VALUE_MIN, 0.0,
                                 GTK_ACCESSIBLE_PROPERTY_VALUE_MAX, 100.0,
                                 GTK_ACCESSIBLE_PROPERTY_VALUE_NOW, 0.0, -1);
  setAccessibleText(*this, Gtk::Accessible::Property::LABEL, tr("Level"));
  setAccessibleText(*this, Gtk::Accessible::Property::VALUE_TEXT, levelValueText(0));
}

void LevelMeter::setLevel(double level) {
  if (level == level_) return;
  const double t = glide_.progress();
  shownFrom_ = shownFrom_ + (level_ - shownFrom_) * t;
  level_ = level;
  setAccessibleText(*this, Gtk::Accessible::Property::VALUE_TEXT, levelValueText(level));
  gtk_accessible_update_property(GTK_ACCESSIBLE(gobj()), GTK_ACCESSIBLE_PROPERTY_VALUE_NOW,
                                 std::clamp(level, 0.0, 1.0) * 100, -1);
  glide_.start(glide);
}

void LevelMeter::setTint(const Paint& tint) {
  if (tint == tint_) return;
  tint_ = tint;
  queue_draw();
}

Gtk::SizeRequestMode LevelMeter::get_request_mode_vfunc() const {
  return Gtk::SizeRequestMode::CONSTANT_SIZE;
}

void LevelMeter::measure_vfunc(Gtk::Orientation orientation, int, int& minimum, int& natural,
                               int& minimumBaseline, int& naturalBaseline) const {
  if (orientation == Gtk::Orientation::HORIZONTAL) {
    minimum = int(height_);
    natural = 100;
  } else {
    minimum = natural = int(height_);
  }
  minimumBaseline = naturalBaseline = -1;
}

void LevelMeter::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
  const double t = glide_.progress();
  const double shown = shownFrom_ + (level_ - shownFrom_) * t;
  if (t >= 1) shownFrom_ = level_;
  const float width = float(get_width());
  const LevelMeterLook look = levelMeterLook(shown, tint_, width, height_);
  const ThemeColors colors = ThemeColors::of(*this);
  appendCapsule(snapshot->gobj(), width, float(height_), colors.resolve(look.track));
  if (look.fillVisible) {
    appendCapsule(snapshot->gobj(), float(look.fillWidth), float(height_),
                  colors.resolve(look.fill));
  }
}

}  // namespace quill::desktop
