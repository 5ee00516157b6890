#pragma once

#include <gdkmm/rgba.h>
#include <gtkmm/label.h>
#include <gtkmm/widget.h>

#include <string>

#include "shell/Design.h"

namespace quill::desktop {

// The theme's colours as one widget sees them now.
struct ThemeColors {
  Gdk::RGBA foreground;
  Gdk::RGBA windowBackground;
  Gdk::RGBA controlBackground;

  static ThemeColors of(Gtk::Widget& widget);
  Gdk::RGBA resolve(const Paint& paint) const;
};

Gdk::RGBA toRgba(const Rgba& color);
// Straight mix of two colours, `t` of the way from `a` to `b`.
Gdk::RGBA mix(const Gdk::RGBA& a, const Gdk::RGBA& b, double t);

// Sets `label`'s font: the theme's face at `size` logical pixels, with equal-width digits when
// asked.
void setFont(Gtk::Label& label, double size, bool semibold = false, bool monospacedDigits = false);

// Sets a text property (label, value text) of `widget`'s accessible.
void setAccessibleText(Gtk::Widget& widget, Gtk::Accessible::Property property,
                       const std::string& text);

// Gives `widget` the role a screen reader announces; only before it is first shown.
void setAccessibleRole(Gtk::Widget& widget, GtkAccessibleRole role);
// Leaves a drawing that says nothing of its own (a dot, a symbol beside its text) out of what a
// screen reader reads.
void hideFromScreenReaders(Gtk::Widget& widget);

// GTK's dimmed text (the "dim-label" style) is the foreground at this opacity.
inline constexpr double secondaryOpacity = 0.55;

}  // namespace quill::desktop
