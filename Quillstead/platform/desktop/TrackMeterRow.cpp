#include "platform/desktop/TrackMeterRow.h"

#include "platform/desktop/ThemePaint.h"

namespace quill::desktop {

TrackMeterRow::TrackMeterRow(const std::string& title)
    : Gtk::Box(Gtk::Orientation::HORIZONTAL, 12), title_(title) {
  set_size_request(-1, 24);
  title_.set_xalign(0);
  setFont(title_, 13);
  title_.set_size_request(56, -1);
  title_.set_ellipsize(Pango::EllipsizeMode::END);
  title_.set_width_chars(1);
  title_.set_max_width_chars(1);
  append(title_);
  append(meter_);
  append(symbol_);
  update(0, false, false, false);
}

void TrackMeterRow::update(double level, bool passed, bool warning, bool showsPending) {
  const TrackMeterRowLook look = trackMeterRowLook(passed, warning, showsPending);
  meter_.setLevel(level);
  meter_.setTint(look.tint);
  symbol_.set(look.symbol, look.symbolPaint, look.symbolOpacity);
}

}  // namespace quill::desktop
