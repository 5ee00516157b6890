#pragma once

#include <gtkmm/widget.h>

#include "platform/desktop/Transition.h"
#include "shell/Design.h"
#include "shell/ViewLooks.h"

namespace quill::desktop {

// One of the views' symbols, as the theme's symbolic icon in the given colour; the empty
// circle is drawn. Keeps its room when hidden (opacity 0).
class SymbolView : public Gtk::Widget {
 public:
  SymbolView(ViewSymbol symbol, Paint paint, int size = 16, int glyph = 13);

  void set(ViewSymbol symbol, const Paint& paint, double opacity);
  ViewSymbol symbol() const { return symbol_; }
  // Turns the symbol about its centre, in radians, at once or along `animation`.
  void setRotation(double radians);
  void rotateTo(double radians, const Animation& animation);

  // The icon name that stands for `symbol`; empty for the drawn circle.
  static const char* iconName(ViewSymbol symbol);

 protected:
  void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                     int& minimumBaseline, int& naturalBaseline) const override;
  void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

 private:
  ViewSymbol symbol_;
  Paint paint_;
  double opacity_ = 1;
  double rotation_ = 0;
  double rotationFrom_ = 0;  // where the running turn started
  Transition turn_{*this};
  int size_;
  int glyph_;
};

}  // namespace quill::desktop
