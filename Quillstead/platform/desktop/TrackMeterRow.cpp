#include "platform/desktop/TrackMeterRow.h"

#include "platform/desktop/ThemePaint.h"

namespace quill::desktop {

TrackMeterRow::TrackMeterRow(const std::string& title)
    : Gtk::Box(Gtk::Orientation::HORIZONTAL, 12), title_(title) {
  set_size_request(-1, 24);
  title_.set_xalign(0);
  setFont(title_, 13);
  // At least 56 wide, and wider where a language's title needs it: never cut.
  title_.set_size_request(56, -1);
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
