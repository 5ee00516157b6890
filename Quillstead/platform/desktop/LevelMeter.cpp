/*
 * Implements the level bar as a glide between the level on screen and the new target. setLevel
 * records both and either settles at once or installs the frame-clock callback glide, which moves
 * progress_ linearly from 0 to 1 over glideSeconds. shown() interpolates between from_ and level_
 * by progress_, and pixels() turns any level into a whole-pixel fill width. A redraw is queued
 * only when that width differs from drawnPixels_, which snapshot_vfunc records and
 * size_allocate_vfunc resets. The destructor calls stopGliding so no tick callback bound to this
 * widget outlives it.
 */
#include "platform/desktop/LevelMeter.h"

#include <gdkmm/frameclock.h>
#include <gtkmm/snapshot.h>

#include <algorithm>
#include <cmath>

#include "core/L10n.h"
#include "platform/desktop/ThemePaint.h"

namespace quill::desktop {
namespace {

// glide divides elapsed frame-clock microseconds by 1e6 and then by this, so a frame 50 ms after
// the first one gives progress 0.5.
constexpr double glideSeconds = 0.1;

// The rounded clip with radius height/2 makes both ends semicircles, so the rectangle becomes a
// pill. Nothing is added for a fully transparent colour or a width of zero or less.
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

// The accessible range is 0 to 100 because setLevel reports the level times 100. spoken_ is seeded
// with the text for 0, so the first setLevel re-announces only when that text differs.
LevelMeter::LevelMeter(double height, Paint tint)
    : Glib::ObjectBase("QuillLevelMeter"), height_(height), tint_(tint) {
  set_hexpand(true);
  set_valign(Gtk::Align::CENTER);
  setAccessibleRole(*this, GTK_ACCESSIBLE_ROLE_METER);
  gtk_accessible_update_property(GTK_ACCESSIBLE(gobj()), GTK_ACCESSIBLE_PROPERTY_VALUE_MIN, 0.0,
                                 GTK_ACCESSIBLE_PROPERTY_VALUE_MAX, 100.0,
                                 GTK_ACCESSIBLE_PROPERTY_VALUE_NOW, 0.0, -1);
  setAccessibleText(*this, Gtk::Accessible::Property::LABEL, tr("Level"));
  spoken_ = levelValueText(0);
  setAccessibleText(*this, Gtk::Accessible::Property::VALUE_TEXT, spoken_);
}

LevelMeter::~LevelMeter() { stopGliding(); }

// Equal results mean an equal picture. An invisible fill counts as 0, so two hidden fills compare
// equal. For example, a fillWidth of 37.6 gives 38.
long LevelMeter::pixels(double level) const {
  const LevelMeterLook look = levelMeterLook(level, tint_, get_width(), height_);
  return look.fillVisible ? std::lround(look.fillWidth) : 0;
}

// For example, from_ 0.2, level_ 0.6 and progress_ 0.5 show 0.4. With progress_ at 1 the result is
// exactly level_.
double LevelMeter::shown() const { return from_ + (level_ - from_) * progress_; }

void LevelMeter::setLevel(double level) {
  // Repeating the current target returns here and leaves a running glide untouched.
  if (level == level_) return;
  // The new glide starts from what is on screen now, so a change of target mid-glide continues
  // from there instead of jumping back.
  from_ = shown();
  level_ = level;
  if (std::string spoken = levelValueText(level); spoken != spoken_) {
    spoken_ = std::move(spoken);
    setAccessibleText(*this, Gtk::Accessible::Property::VALUE_TEXT, spoken_);
    // The value is clamped, so a level outside 0..1 is still reported as 0 to 100.
    gtk_accessible_update_property(GTK_ACCESSIBLE(gobj()), GTK_ACCESSIBLE_PROPERTY_VALUE_NOW,
                                   std::clamp(level, 0.0, 1.0) * 100, -1);
  }
  // A glide between two levels that look alike would draw the same bar on every frame; a meter
  // that is not on screen is drawn afresh when it comes back.
  if (!get_mapped() || pixels(level_) == pixels(from_)) {
    from_ = level_;
    progress_ = 1;
    stopGliding();
    // This still redraws when the bar last drawn differs, for example when a glide is cut short
    // between two levels that fill the same pixels.
    if (get_mapped() && pixels(level_) != drawnPixels_) queue_draw();
    return;
  }
  progress_ = 0;
  // A start of -1 makes glide take its first frame as time zero, however long ago setLevel ran.
  startedUs_ = -1;
  // At most one tick callback is installed; a new target during a glide reuses the running one.
  if (!tickId_) tickId_ = add_tick_callback(sigc::mem_fun(*this, &LevelMeter::glide));
}

bool LevelMeter::glide(const Glib::RefPtr<Gdk::FrameClock>& clock) {
  const gint64 now = clock->get_frame_time();
  if (startedUs_ < 0) startedUs_ = now;
  // Frames that leave the bar at the same pixel count queue no draw.
  progress_ = std::clamp(double(now - startedUs_) / 1e6 / glideSeconds, 0.0, 1.0);
  if (pixels(shown()) != drawnPixels_) queue_draw();
  // Returning true keeps the callback. Returning false removes it, so tickId_ is cleared and the
  // next glide installs a fresh one.
  if (progress_ < 1) return true;
  from_ = level_;
  tickId_ = 0;
  return false;
}

void LevelMeter::stopGliding() {
  // A widget that GTK has already disposed took its tick callbacks with it.
  if (tickId_ && gobj()) remove_tick_callback(tickId_);
  tickId_ = 0;
}

void LevelMeter::setTint(const Paint& tint) {
  if (tint == tint_) return;
  tint_ = tint;
  queue_draw();
}

Gtk::SizeRequestMode LevelMeter::get_request_mode_vfunc() const {
  return Gtk::SizeRequestMode::CONSTANT_SIZE;
}

// The meter is at least as wide as it is high, so the capsule can form a full pill. Its height is
// always height_, and it has no baseline.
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

void LevelMeter::size_allocate_vfunc(int width, int height, int baseline) {
  Gtk::Widget::size_allocate_vfunc(width, height, baseline);
  drawnPixels_ = -1;  // a new width draws a new bar
}

// Both the track and the fill are drawn at the interpolated level. drawnPixels_ is recorded so
// that later frames can skip an identical picture; draws_ counts every snapshot.
void LevelMeter::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
  ++draws_;
  const double level = shown();
  drawnPixels_ = pixels(level);
  const float width = float(get_width());
  const LevelMeterLook look = levelMeterLook(level, tint_, width, height_);
  const ThemeColors colors = ThemeColors::of(*this);
  appendCapsule(snapshot->gobj(), width, float(height_), colors.resolve(look.track));
  if (look.fillVisible) {
    appendCapsule(snapshot->gobj(), float(look.fillWidth), float(height_),
                  colors.resolve(look.fill));
  }
}

}  // namespace quill::desktop
