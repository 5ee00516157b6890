/*
 * Turns a design `Paint` into a concrete colour, taken from the colours a widget's style gives it
 * now, and gathers small helpers for label fonts and accessibility. Each call to `ThemeColors::of`
 * reads the style again, so a caller that takes it per draw follows theme changes.
 */
#include "platform/desktop/ThemePaint.h"

#include <gtkmm/stylecontext.h>

namespace quill::desktop {
namespace {

Gdk::RGBA named(Gtk::Widget& widget, const char* name, const Gdk::RGBA& fallback) {
  Gdk::RGBA color;
  // A theme that does not define the named colour gets the light fallback.
  if (widget.get_style_context()->lookup_color(name, color)) return color;
  return fallback;
}

Gdk::RGBA withAlpha(Gdk::RGBA color, double factor) {
  color.set_alpha(color.get_alpha() * factor);
  return color;
}

}  // namespace

ThemeColors ThemeColors::of(Gtk::Widget& widget) {
  ThemeColors colors;
  colors.foreground = widget.get_style_context()->get_color();
  colors.windowBackground = named(widget, "window_bg_color", Gdk::RGBA("#fafafa"));
  colors.controlBackground = named(widget, "view_bg_color", Gdk::RGBA("#ffffff"));
  return colors;
}

Gdk::RGBA ThemeColors::resolve(const Paint& paint) const {
  switch (paint.source) {
    case Paint::Source::clear:
      return Gdk::RGBA(0, 0, 0, 0);
    case Paint::Source::primary:
      return withAlpha(foreground, paint.opacity);
    case Paint::Source::secondary:
      // Secondary is the foreground dimmed twice: a paint opacity of 0.4 on an opaque foreground
      // gives alpha 0.55 × 0.4 = 0.22.
      return withAlpha(foreground, secondaryOpacity * paint.opacity);
    case Paint::Source::windowBackground:
      return withAlpha(windowBackground, paint.opacity);
    case Paint::Source::controlBackground:
      return withAlpha(controlBackground, paint.opacity);
    case Paint::Source::fixed:
      break;
  }
  // `fixed` uses the paint's own colour, still scaled by its opacity.
  return withAlpha(toRgba(paint.color), paint.opacity);
}

void setFont(Gtk::Label& label, double size, bool semibold, bool monospacedDigits) {
  PangoAttrList* list = pango_attr_list_new();
  // The size is absolute, in Pango units: 13 logical pixels become 13 × PANGO_SCALE.
  pango_attr_list_insert(list, pango_attr_size_new_absolute(int(size * PANGO_SCALE)));
  if (semibold) pango_attr_list_insert(list, pango_attr_weight_new(PANGO_WEIGHT_SEMIBOLD));
  if (monospacedDigits) pango_attr_list_insert(list, pango_attr_font_features_new("tnum=1"));
  // The list replaces any attributes the label had, and the label keeps its own reference, so ours
  // is dropped next.
  gtk_label_set_attributes(label.gobj(), list);
  pango_attr_list_unref(list);
}

void setAccessibleText(Gtk::Widget& widget, Gtk::Accessible::Property property,
                       const std::string& text) {
  Glib::Value<Glib::ustring> value;
  // The value must be initialised to its string type before `set`.
  value.init(value.value_type());
  value.set(text);
  widget.update_property(property, value);
}

void setAccessibleRole(Gtk::Widget& widget, GtkAccessibleRole role) {
  g_object_set(widget.gobj(), "accessible-role", role, nullptr);
}

void hideFromScreenReaders(Gtk::Widget& widget) {
  // The trailing -1 ends the state list.
  gtk_accessible_update_state(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_STATE_HIDDEN, TRUE,
                              -1);
}

Gdk::RGBA toRgba(const Rgba& color) {
  return Gdk::RGBA(color.red, color.green, color.blue, color.alpha);
}

Gdk::RGBA mix(const Gdk::RGBA& a, const Gdk::RGBA& b, double t) {
  // t 0 gives `a` and t 1 gives `b`; with t 0.25, channels 0 and 1 give 0.25.
  const auto lerp = [t](double x, double y) { return x + (y - x) * t; };
  return Gdk::RGBA(lerp(a.get_red(), b.get_red()), lerp(a.get_green(), b.get_green()),
                   lerp(a.get_blue(), b.get_blue()), lerp(a.get_alpha(), b.get_alpha()));
}

}  // namespace quill::desktop
