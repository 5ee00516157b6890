#pragma once

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include <string>

#include "platform/desktop/LevelMeter.h"
#include "platform/desktop/SymbolView.h"

namespace quill::desktop {

// One audio track's meter: title, level bar and state symbol, 24 high, drawn from
// trackMeterRowLook. `update` changes what is shown in place.
class TrackMeterRow : public Gtk::Box {
 public:
  // `title` is shown as given, already localised.
  explicit TrackMeterRow(const std::string& title);

  void update(double level, bool passed, bool warning, bool showsPending);
  LevelMeter& meter() { return meter_; }
  SymbolView& symbol() { return symbol_; }

 private:
  Gtk::Label title_;
  LevelMeter meter_{6};
  SymbolView symbol_{ViewSymbol::emptyCircle, Paint::secondary(0.4)};
};

}  // namespace quill::desktop
