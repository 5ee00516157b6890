/*
 * Draws a button entirely from the ButtonLook that its look function returns for the current
 * press, hover and sensitive states; a shared CSS provider strips GtkButton's theme look. The
 * button shows either a text it lays out and measures itself, or a content widget placed by
 * GtkButton's own layout. On each state-flag change, stateChanged stores the fill and scale
 * currently on screen in from_ and starts the transition. snapshot_vfunc then blends from from_ to
 * the new look by the transition's progress. Clicks stay GtkButton's own.
 */
#include "platform/desktop/StyledButton.h"

#include <gtkmm/cssprovider.h>
#include <gtkmm/snapshot.h>

#include <algorithm>
#include <utility>

namespace quill::desktop {
namespace {

// GtkButton's own theme look is switched off; the style draws everything.
void installCss(Gtk::Widget& widget) {
  // The provider is created on first use and shared by every styled button; the class added below
  // limits the rule to these buttons.
  static const Glib::RefPtr<Gtk::CssProvider> provider = [] {
    auto css = Gtk::CssProvider::create();
    css->load_from_data(
        "button.velto-styled { background: none; border: none; box-shadow: none;"
        " padding: 0; min-height: 0; min-width: 0; outline-offset: -2px; }");
    return css;
  }();
  // Application priority lets these rules override the theme's button styling.
  widget.get_style_context()->add_provider(provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  widget.add_css_class("velto-styled");
}

void appendRoundedRect(const Glib::RefPtr<Gtk::Snapshot>& snapshot, const graphene_rect_t& rect,
                       double radius, const Gdk::RGBA& color) {
  // A fully transparent fill adds no render node.
  if (color.get_alpha() <= 0) return;
  GskRoundedRect rounded;
  gsk_rounded_rect_init_from_rect(&rounded, &rect, float(radius));
  gtk_snapshot_push_rounded_clip(snapshot->gobj(), &rounded);
  gtk_snapshot_append_color(snapshot->gobj(), color.gobj(), &rect);
  gtk_snapshot_pop(snapshot->gobj());
}

}  // namespace

StyledButton::StyledButton(std::string text, VeltoButtonStyle style)
    : Glib::ObjectBase("QuillStyledButton"),
      text_(std::move(text)),
      style_(style),
      lookOf_([style](bool pressed, bool hovered, bool enabled) {
        return style.look(pressed, hovered, enabled);
      }) {
  setUp();
}

StyledButton::StyledButton(LookOf look, Gtk::Widget& content, std::string accessibleName)
    : Glib::ObjectBase("QuillStyledButton"),
      text_(std::move(accessibleName)),
      lookOf_(std::move(look)),
      content_(&content) {
  // The button's own layout places the content; the look's inset and height frame it.
  const ButtonLook rest = currentLook();
  content.set_margin_start(int(rest.inset));
  content.set_margin_end(int(rest.inset));
  set_size_request(-1, int(rest.minHeight));
  set_child(content);
  setUp();
}

StyledButton::~StyledButton() {
  // gtkmm finalizes a derived widget without GtkButton's dispose; a child left in place would
  // outlive its parent. A managed button destroyed with its parent has no GtkButton left here:
  // GTK has disposed of it and its child already.
  if (gobj() && get_child()) unset_child();
}

// Must run after content_ is set, since both the layout-manager choice and measuring depend on it.
void StyledButton::setUp() {
  // A drawn text is sized by measure_vfunc, not by a child through the layout manager.
  if (!content_) unset_layout_manager();
  installCss(*this);
  // Full width follows the look of the state the button is in at setup.
  set_hexpand(currentLook().fullWidth);
  setAccessibleText(*this, Gtk::Accessible::Property::LABEL, text_);
  signal_state_flags_changed().connect(sigc::mem_fun(*this, &StyledButton::stateChanged));
}

// Setting the same text does nothing; otherwise a resize is queued, because the measured width
// comes from the text.
void StyledButton::setText(std::string text) {
  if (text == text_) return;
  text_ = std::move(text);
  setAccessibleText(*this, Gtk::Accessible::Property::LABEL, text_);
  queue_resize();
}

// Pressed means the ACTIVE flag, hovered means PRELIGHT, and enabled means the widget is
// sensitive.
ButtonLook StyledButton::currentLook() const {
  const Gtk::StateFlags flags = get_state_flags();
  const bool pressed = (flags & Gtk::StateFlags::ACTIVE) == Gtk::StateFlags::ACTIVE;
  const bool hovered = (flags & Gtk::StateFlags::PRELIGHT) == Gtk::StateFlags::PRELIGHT;
  return lookOf_(pressed, hovered, is_sensitive());
}

Glib::RefPtr<Pango::Layout> StyledButton::layout() const {
  auto layout = const_cast<StyledButton*>(this)->create_pango_layout(text_);
  const ButtonLook look = currentLook();
  Pango::FontDescription font = layout->get_context()->get_font_description();
  // The size is absolute, in Pango units: a fontSize of 13 becomes 13 × PANGO_SCALE.
  font.set_absolute_size(look.fontSize * PANGO_SCALE);
  font.set_weight(look.semibold ? Pango::Weight::SEMIBOLD : Pango::Weight::NORMAL);
  layout->set_font_description(font);
  return layout;
}

// For drawn text, forSize is ignored. The width is the text width plus both insets; for example,
// 60 px of text with an inset of 14 gives 88. The height is the larger of the text height and the
// look's minHeight, and -1 reports no baseline.
void StyledButton::measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum,
                                 int& natural, int& minimumBaseline, int& naturalBaseline) const {
  if (content_) {
    Gtk::Button::measure_vfunc(orientation, forSize, minimum, natural, minimumBaseline,
                               naturalBaseline);
    return;
  }
  int width = 0, height = 0;
  const ButtonLook look = currentLook();
  layout()->get_pixel_size(width, height);
  if (orientation == Gtk::Orientation::HORIZONTAL) {
    minimum = natural = width + int(2 * look.inset);
  } else {
    minimum = natural = std::max(height, int(look.minHeight));
  }
  minimumBaseline = naturalBaseline = -1;
}

void StyledButton::stateChanged(Gtk::StateFlags previous) {
  const Gtk::StateFlags now = get_state_flags();
  const auto has = [](Gtk::StateFlags flags, Gtk::StateFlags flag) {
    return (flags & flag) == flag;
  };
  const bool pressChanged =
      has(previous, Gtk::StateFlags::ACTIVE) != has(now, Gtk::StateFlags::ACTIVE);
  const bool hoverLeft =
      has(previous, Gtk::StateFlags::PRELIGHT) && !has(now, Gtk::StateFlags::PRELIGHT);
  // Entering is at once; leaving and pressing ease out.
  const Animation animation = pressChanged ? Design::press100
                              : hoverLeft  ? Design::hoverOut
                                           : Animation{Animation::Curve::linear, 0};
  // Start from where the look is on screen now, mid-transition included: the way from where
  // the last change started to the look of the state before this one.
  const double t = transition_.progress();
  const ButtonLook before = lookOf_(has(previous, Gtk::StateFlags::ACTIVE),
                                    has(previous, Gtk::StateFlags::PRELIGHT), is_sensitive());
  const Resolved was{ThemeColors::of(*this).resolve(before.fill), before.scale};
  // Blends by the old transition's progress. For example, a scale going from 1 toward 0.96 and
  // halfway done (t = 0.5) restarts from 0.98.
  from_ = {mix(from_.fill, was.fill, t), from_.scale + (was.scale - from_.scale) * t};
  transition_.start(animation);
}

void StyledButton::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
  const ButtonLook look = currentLook();
  const ThemeColors colors = ThemeColors::of(*this);
  const double t = transition_.progress();
  const Resolved target{colors.resolve(look.fill), look.scale};
  // Once the transition is done, the target is drawn exactly and stored in from_, so the next
  // change starts from it.
  const Gdk::RGBA fill = t >= 1 ? target.fill : mix(from_.fill, target.fill, t);
  const double scale = t >= 1 ? target.scale : from_.scale + (target.scale - from_.scale) * t;
  if (t >= 1) from_ = target;

  const float w = float(get_width()), h = float(get_height());
  // Opacity wraps everything. Translating to the centre, scaling, then translating back makes the
  // scale act around the button's centre.
  gtk_snapshot_push_opacity(snapshot->gobj(), look.opacity);
  gtk_snapshot_save(snapshot->gobj());
  graphene_point_t centre = GRAPHENE_POINT_INIT(w / 2, h / 2);
  gtk_snapshot_translate(snapshot->gobj(), &centre);
  gtk_snapshot_scale(snapshot->gobj(), float(scale), float(scale));
  graphene_point_t back = GRAPHENE_POINT_INIT(-w / 2, -h / 2);
  gtk_snapshot_translate(snapshot->gobj(), &back);

  const graphene_rect_t rect = GRAPHENE_RECT_INIT(0, 0, w, h);
  appendRoundedRect(snapshot, rect, look.cornerRadius, fill);
  Gdk::RGBA border = colors.resolve(look.border);
  border.set_alpha(border.get_alpha() * look.borderOpacity);
  if (border.get_alpha() > 0) {
    GskRoundedRect outline;
    gsk_rounded_rect_init_from_rect(&outline, &rect, 6);
    const float width = float(look.borderWidth);
    const float widths[4] = {width, width, width, width};
    const GdkRGBA borderColors[4] = {*border.gobj(), *border.gobj(), *border.gobj(),
                                     *border.gobj()};
    gtk_snapshot_append_border(snapshot->gobj(), &outline, widths, borderColors);
  }

  // A content widget is drawn by GtkButton as a child, inside the same opacity and scaling.
  if (content_) {
    Gtk::Button::snapshot_vfunc(snapshot);
  } else {
    appendText(snapshot, look, colors, w, h);
  }

  // Restore and pop undo the save and push above, in reverse order.
  gtk_snapshot_restore(snapshot->gobj());
  gtk_snapshot_pop(snapshot->gobj());
}

// Centres the text, but never lets it start less than the inset from the left. For example, w 88
// and text 60 give x 14; with w 50 the centre would be -5, so x stays 14.
void StyledButton::appendText(const Glib::RefPtr<Gtk::Snapshot>& snapshot, const ButtonLook& look,
                              const ThemeColors& colors, float w, float h) const {
  auto text = layout();
  int textWidth = 0, textHeight = 0;
  text->get_pixel_size(textWidth, textHeight);
  gtk_snapshot_save(snapshot->gobj());
  graphene_point_t origin = GRAPHENE_POINT_INIT(
      std::max(float(look.inset), (w - float(textWidth)) / 2), (h - float(textHeight)) / 2);
  gtk_snapshot_translate(snapshot->gobj(), &origin);
  const Gdk::RGBA labelColor = colors.resolve(look.label);
  gtk_snapshot_append_layout(snapshot->gobj(), text->gobj(), labelColor.gobj());
  gtk_snapshot_restore(snapshot->gobj());
}

}  // namespace quill::desktop
