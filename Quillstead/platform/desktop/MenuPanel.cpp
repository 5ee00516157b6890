#include "platform/desktop/MenuPanel.h"

#include <glibmm/main.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/snapshot.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/desktop/ElapsedText.h"
#include "platform/desktop/StyledButton.h"
#include "platform/desktop/SymbolView.h"
#include "platform/desktop/ThemePaint.h"
#include "platform/desktop/TrackMeterRow.h"
#include "platform/desktop/Transition.h"
#include "platform/desktop/WordWrap.h"
#include "platform/desktop/WrapRow.h"

namespace quill::desktop {
namespace {

using Kind = PanelItem::Kind;

// The source list's fold and unfold.
constexpr Animation listAnimation{Animation::Curve::easeOut, 0.15};

// A box that draws a rounded fill behind its children (banners, the source list), or a plain
// line (rules and separators) when it has none.
class Backdrop : public Gtk::Box {
 public:
  Backdrop(Gtk::Orientation orientation, int spacing, Paint fill, double radius)
      : Glib::ObjectBase("QuillBackdrop"),
        Gtk::Box(orientation, spacing),
        fill_(fill),
        radius_(radius) {}

  // Fades the box and what it holds in; it takes clicks all along.
  void fadeIn(const Animation& animation) { fade_.start(animation); }

 protected:
  void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override {
    gtk_snapshot_push_opacity(snapshot->gobj(), fade_.progress());
    const graphene_rect_t rect = GRAPHENE_RECT_INIT(0, 0, float(get_width()), float(get_height()));
    const Gdk::RGBA color = ThemeColors::of(*this).resolve(fill_);
    GskRoundedRect rounded;
    gsk_rounded_rect_init_from_rect(&rounded, &rect, float(radius_));
    gtk_snapshot_push_rounded_clip(snapshot->gobj(), &rounded);
    gtk_snapshot_append_color(snapshot->gobj(), color.gobj(), &rect);
    gtk_snapshot_pop(snapshot->gobj());
    Gtk::Box::snapshot_vfunc(snapshot);
    gtk_snapshot_pop(snapshot->gobj());
  }

 private:
  Paint fill_;
  double radius_;
  Transition fade_{*this};
};

Gtk::Widget& line() {
  auto* rule = Gtk::make_managed<Backdrop>(Gtk::Orientation::HORIZONTAL, 0, Design::line, 0);
  rule->set_size_request(-1, 1);
  rule->set_hexpand(true);
  return *rule;
}

// A text that takes another line rather than widen the panel or lose its end: the panel is
// 320 wide in every language.
Gtk::Label& label(const std::string& text, double size, bool secondary, bool semibold = false) {
  auto* l = Gtk::make_managed<Gtk::Label>(text);
  l->set_xalign(0);
  setFont(*l, size, semibold);
  wrapAtWords(*l);
  // A wrapping label would ask for a narrow, balanced block; these ask for their one line.
  l->set_max_width_chars(80);
  if (secondary) l->add_css_class("dim-label");
  return *l;
}

Gtk::Widget& spacer() {
  auto* s = Gtk::make_managed<Gtk::Box>();
  s->set_hexpand(true);
  return *s;
}

// An 8-across dot in the recording colour.
class RecordingDot : public Gtk::Widget {
 public:
  RecordingDot() : Glib::ObjectBase("QuillRecordingDot") {
    hideFromScreenReaders(*this);
    set_size_request(8, 8);
    set_valign(Gtk::Align::CENTER);
  }

 protected:
  void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override {
    const graphene_rect_t rect = GRAPHENE_RECT_INIT(0, 0, 8, 8);
    GskRoundedRect round;
    gsk_rounded_rect_init_from_rect(&round, &rect, 4);
    const Gdk::RGBA color = ThemeColors::of(*this).resolve(Design::rec);
    gtk_snapshot_push_rounded_clip(snapshot->gobj(), &round);
    gtk_snapshot_append_color(snapshot->gobj(), color.gobj(), &rect);
    gtk_snapshot_pop(snapshot->gobj());
  }
};

// A row's fill is the theme's transition: the hover shows at once and ends inside
// Design.hoverOut (0.15 s, ease-out); a press shows Design.press. The drawn look keeps the
// row's inset, height and corners and leaves the fill to it.
void installRowCss(Gtk::Widget& widget) {
  static const Glib::RefPtr<Gtk::CssProvider> provider = [] {
    auto css = Gtk::CssProvider::create();
    css->load_from_data(
        "button.velto-row { background-color: alpha(currentColor, 0); border-radius: 6px;"
        " transition: background-color 150ms ease-out; }"
        " button.velto-row:hover { background-color: alpha(currentColor, 0.05);"
        " transition: none; }"
        " button.velto-row:active { background-color: alpha(currentColor, 0.1);"
        " transition: background-color 100ms ease-out; }");
    return css;
  }();
  widget.get_style_context()->add_provider(provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  widget.add_css_class("velto-row");
}

StyledButton& rowButton(Gtk::Widget& content, const std::string& name) {
  const MenuRowStyle style;
  auto* button = Gtk::make_managed<StyledButton>(
      [style](bool pressed, bool hovered, bool enabled) {
        ButtonLook look = style.look(pressed, hovered, enabled);
        look.fill = Paint{};
        return look;
      },
      content, name);
  installRowCss(*button);
  return *button;
}

}  // namespace

MenuPanel::MenuPanel(std::function<void(const MenuAction&)> act)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 0), act_(std::move(act)) {
  top_.set_margin(16);
  secondary_.set_margin(8);
  append(top_);
  append(line());
  append(secondary_);
}

MenuPanel::~MenuPanel() = default;

void MenuPanel::render(const MenuPanelState& state) {
  state_ = state;
  std::vector<PanelItem> items = panelItems(state_, sourceListOpen_);
  if (!items_.empty() && sameLayout(items_, items)) {
    // Only levels and time moved: no widget is rebuilt.
    std::size_t meter = 0;
    for (const PanelItem& item : items) {
      if (item.kind == Kind::recordingHeader && elapsed_) elapsed_->set_text(item.detail);
      if (item.kind == Kind::meter && meter < meterRows_.size()) {
        meterRows_[meter++]->update(item.level, false, item.warning, false);
      }
    }
    items_ = std::move(items);
    return;
  }
  items_ = std::move(items);
  rebuild();
}

void MenuPanel::rebuild() {
  ++rebuilds_;
  clickables_.clear();
  meterRows_.clear();
  elapsed_ = nullptr;
  const auto warns = [](const PanelItem& item) {
    return item.kind == Kind::banner && item.tone == Tone::warning;
  };
  const bool warning = std::any_of(items_.begin(), items_.end(), warns);
  const bool recording = std::any_of(items_.begin(), items_.end(), [](const PanelItem& item) {
    return item.kind == Kind::recordingHeader;
  });
  // A banner that goes while the recording goes on fades out where it stood.
  dropLeaving();
  if (warning_ && !warning && recording) {
    leaving_ = warning_;
    leaving_->reference();
    top_.remove(*leaving_);
  }
  hadWarning_ = warning_ != nullptr;
  warning_ = nullptr;
  stopRow_ = nullptr;
  for (Gtk::Box* box : {&top_, &secondary_}) {
    while (Gtk::Widget* child = box->get_first_child()) box->remove(*child);
  }
  Gtk::Box* group = nullptr;  // the source picker or the meters, while items of it follow
  Gtk::Box* list = nullptr;   // the unfolded source list
  for (const PanelItem& item : items_) build(item, group, list);
  shownOpen_ = sourceListOpen_;
  if (!leaving_) return;
  if (stopRow_) {
    top_.insert_child_after(*leaving_, *stopRow_);
    top_.reorder_child_after(*stopRow_, *leaving_);
  } else {
    top_.append(*leaving_);
  }
  leaving_->unreference();
  leaving_->set_reveal_child(false);
  leaving_->property_child_revealed().signal_changed().connect(
      sigc::mem_fun(*this, &MenuPanel::leavingRevealed));
}

void MenuPanel::leavingRevealed() {
  if (leaving_ && !leaving_->get_child_revealed())
    Glib::signal_idle().connect_once(sigc::mem_fun(*this, &MenuPanel::dropLeaving));
}

void MenuPanel::dropLeaving() {
  if (!leaving_) return;
  Gtk::Revealer* gone = std::exchange(leaving_, nullptr);
  if (gone->get_parent() == &top_) top_.remove(*gone);
}

void MenuPanel::build(const PanelItem& item, Gtk::Box*& group, Gtk::Box*& list) {
  Gtk::Box& parent = item.section == PanelItem::Section::top ? top_ : secondary_;
  const bool inPicker = item.kind == Kind::sourceOption || item.kind == Kind::sourceHint;
  if (item.kind != Kind::meter && !inPicker) group = nullptr;
  if (!inPicker) list = nullptr;
  switch (item.kind) {
    case Kind::sourceHeader: {
      group = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 4);
      parent.append(*group);
      auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
      content->append(label(item.text, 13, true));
      // The chosen source takes the rest of the row, flush right.
      auto& chosen = label(item.detail, 13, false);
      chosen.set_hexpand(true);
      chosen.set_xalign(1);
      chosen.set_justify(Gtk::Justification::RIGHT);
      content->append(chosen);
      auto* chevron =
          Gtk::make_managed<SymbolView>(ViewSymbol::chevronDown, Paint::secondary(), 11, 11);
      // Turns half a turn as the list folds or unfolds.
      chevron->setRotation(shownOpen_ ? M_PI : 0);
      chevron->rotateTo(item.open ? M_PI : 0, listAnimation);
      content->append(*chevron);
      auto& header = rowButton(*content, item.text);
      header.signal_clicked().connect(sigc::mem_fun(*this, &MenuPanel::toggleSourceList));
      group->append(header);
      noteClickable(item.text, header);
      return;
    }
    case Kind::sourceOption:
    case Kind::sourceHint: {
      if (!list) {
        auto* backdrop =
            Gtk::make_managed<Backdrop>(Gtk::Orientation::VERTICAL, 0, Design::subtle, 8);
        if (!shownOpen_) backdrop->fadeIn(listAnimation);
        auto* inner = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
        inner->set_margin(4);
        backdrop->append(*inner);
        (group ? *group : parent).append(*backdrop);
        list = inner;
      }
      if (item.kind == Kind::sourceHint) {
        auto& hint = label(item.text, 11, true);
        hint.set_margin_start(8);
        hint.set_margin_end(8);
        hint.set_size_request(-1, 24);
        list->append(hint);
        return;
      }
      auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
      auto* check = Gtk::make_managed<SymbolView>(ViewSymbol::checkmark, Paint::primary(), 11, 11);
      check->set(ViewSymbol::checkmark, Paint::primary(), item.checked ? 1 : 0);
      content->append(*check);
      auto& name = label(item.text, 13, false);
      name.set_hexpand(true);
      content->append(name);
      if (item.playing) content->append(label(item.detail, 11, true));
      auto& option = rowButton(*content, item.text);
      const MenuAction action = *item.action;
      option.signal_clicked().connect(
          sigc::bind(sigc::mem_fun(*this, &MenuPanel::chooseSource), action));
      list->append(option);
      noteClickable(item.text, option);
      return;
    }
    case Kind::banner: {
      const ToneLook tone = toneLook(item.tone);
      auto* banner =
          Gtk::make_managed<Backdrop>(Gtk::Orientation::HORIZONTAL, 8, tone.background, 8);
      banner->set_size_request(-1, 40);
      auto* symbol = Gtk::make_managed<SymbolView>(ViewSymbol::warningCircle, tone.symbolTint);
      symbol->set_margin_start(12);
      banner->append(*symbol);
      // The title takes all the room between the symbol and the button, so it wraps only when
      // that room is too small.
      auto& title = label(item.text, 13, false, tone.semibold);
      title.set_hexpand(true);
      banner->append(title);
      auto& button =
          *Gtk::make_managed<StyledButton>(item.buttons.at(0).title, item.buttons.at(0).style);
      button.set_margin_end(12);
      button.set_valign(Gtk::Align::CENTER);
      const MenuAction action = item.buttons.at(0).action;
      button.signal_clicked().connect(sigc::bind(sigc::mem_fun(*this, &MenuPanel::act), action));
      banner->append(button);
      noteClickable(item.buttons.at(0).title, button);
      if (item.tone != Tone::warning) {
        parent.append(*banner);
        return;
      }
      // The silent-system banners fade in and out with the panel's 0.2 s change of layout.
      auto* fade = Gtk::make_managed<Gtk::Revealer>();
      fade->set_transition_type(Gtk::RevealerTransitionType::CROSSFADE);
      fade->set_transition_duration(200);
      fade->set_child(*banner);
      if (hadWarning_) {
        fade->set_reveal_child(true);  // one warning gives way to the other at once
      } else {
        fade->signal_map().connect([fade] { fade->set_reveal_child(true); });
      }
      warning_ = fade;
      parent.append(*fade);
      return;
    }
    case Kind::buttons: {
      Gtk::Widget* row = nullptr;
      if (item.buttons.size() == 1) {
        auto* one = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 0);
        one->append(button(item.buttons.front()));
        row = one;
      } else {
        // Side by side while they fit in the panel's width, else on as many lines as they need.
        auto* several = Gtk::make_managed<WrapRow>(12, 8);
        for (const PanelButton& b : item.buttons) several->append(button(b));
        row = several;
      }
      parent.append(*row);
      if (item.section == PanelItem::Section::top) stopRow_ = row;
      return;
    }
    case Kind::recordingHeader: {
      auto* header = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
      header->append(*Gtk::make_managed<RecordingDot>());
      header->append(label(item.text, 13, false, true));
      header->append(spacer());
      auto* elapsed = Gtk::make_managed<ElapsedText>(13);
      elapsed->add_css_class("dim-label");
      elapsed->set_text(item.detail);
      header->append(*elapsed);
      elapsed_ = elapsed;
      parent.append(*header);
      return;
    }
    case Kind::meter: {
      if (!group) {
        group = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 4);
        parent.append(*group);
      }
      auto* row = Gtk::make_managed<TrackMeterRow>(item.text);
      row->update(item.level, false, item.warning, false);
      group->append(*row);
      meterRows_.push_back(row);
      return;
    }
    case Kind::note: {
      auto& note = label(item.text, item.fontSize, item.secondary);
      if (item.wraps) {
        note.set_max_width_chars(1);  // take the panel's width, not the text's
        note.set_hexpand(true);
      }
      parent.append(note);
      return;
    }
    case Kind::rule:
      return;  // the rule between the sections is part of the panel
    case Kind::row: {
      auto& text = label(item.text, 13, false);
      text.set_hexpand(true);
      auto& row = rowButton(text, item.text);
      const MenuAction action = *item.action;
      row.signal_clicked().connect(sigc::bind(sigc::mem_fun(*this, &MenuPanel::act), action));
      parent.append(row);
      noteClickable(item.text, row);
      return;
    }
    case Kind::separator: {
      Gtk::Widget& rule = line();
      rule.set_margin_top(4);
      rule.set_margin_bottom(4);
      rule.set_margin_start(8);
      rule.set_margin_end(8);
      parent.append(rule);
      return;
    }
    case Kind::caption: {
      auto& caption = label(item.text, 11, true);
      // An e-mail address is one long word: it may break anywhere.
      caption.set_wrap_mode(Pango::WrapMode::WORD_CHAR);
      caption.set_margin_start(8);
      caption.set_margin_end(8);
      caption.set_size_request(-1, 24);
      parent.append(caption);
      return;
    }
  }
}

Gtk::Widget& MenuPanel::button(const PanelButton& b) {
  auto* button = Gtk::make_managed<StyledButton>(b.title, b.style);
  const MenuAction action = b.action;
  button->signal_clicked().connect(sigc::bind(sigc::mem_fun(*this, &MenuPanel::act), action));
  clickables_.emplace_back(b.title, button);
  return *button;
}

void MenuPanel::toggleSourceList() {
  // Unfolding asks for a fresh list first; folding sends nothing.
  if (!sourceListOpen_) act_(MenuAction::Kind::refreshApps);
  sourceListOpen_ = !sourceListOpen_;
  renderSoon();
}

void MenuPanel::foldSourceList() {
  if (!sourceListOpen_) return;
  sourceListOpen_ = false;
  render(state_);
}

void MenuPanel::renderSoon() {
  Glib::signal_idle().connect_once(sigc::mem_fun(*this, &MenuPanel::renderCurrent));
}

void MenuPanel::renderCurrent() { render(state_); }

void MenuPanel::act(const MenuAction& action) { act_(action); }

void MenuPanel::chooseSource(const MenuAction& action) {
  act_(action);
  sourceListOpen_ = false;
  renderSoon();
}

void MenuPanel::noteClickable(const std::string& text, Gtk::Widget& widget) {
  clickables_.emplace_back(text, &widget);
}

Gtk::Widget* MenuPanel::clickable(const std::string& text) const {
  for (const auto& [name, widget] : clickables_) {
    if (name == text) return widget;
  }
  return nullptr;
}

MenuPanelWindow::MenuPanelWindow(MenuContent& content)
    : content_(content), panel_([&content](const MenuAction& action) { content.perform(action); }) {
  set_title("Velto");
  set_default_size(width, -1);
  set_resizable(false);
  set_hide_on_close(true);
  set_child(frame_);
  panel_.render(content_.state());
  signal_show().connect(sigc::mem_fun(*this, &MenuPanelWindow::shown));
  signal_hide().connect(sigc::mem_fun(*this, &MenuPanelWindow::hidden));
  property_is_active().signal_changed().connect(
      sigc::mem_fun(*this, &MenuPanelWindow::focusChanged));
}

void MenuPanelWindow::shown() {
  // A hidden panel follows nothing: it catches up in one go as it opens.
  panel_.render(content_.state());
  changes_ = content_.observe(sigc::mem_fun(panel_, &MenuPanel::render));
  content_.shown();
}

void MenuPanelWindow::hidden() {
  changes_.reset();
  panel_.foldSourceList();
}

void MenuPanelWindow::focusChanged() {
  if (is_active()) {
    focusedSincePresent_ = true;
    return;
  }
  // Only a panel that had the focus since it was presented can lose it: the news that an
  // earlier showing lost it may come after the panel was presented again.
  if (hideOnFocusLoss_ && focusedSincePresent_ && get_visible()) {
    hiddenByFocusLossUs_ = g_get_monotonic_time();
    hide();
  }
}

void MenuPanelWindow::toggle(bool fromTray) {
  constexpr gint64 sameClickUs = 500'000;
  if (get_visible()) {
    hide();
  } else if (!(fromTray && g_get_monotonic_time() - hiddenByFocusLossUs_ < sameClickUs)) {
    present(fromTray);
  }
}

void MenuPanelWindow::present(bool fromTray) {
  hideOnFocusLoss_ = fromTray;
  focusedSincePresent_ = get_visible() && is_active();
  // Brought forward while on screen, it reads afresh what it would read as it opens.
  if (get_visible()) content_.shown();
  Gtk::Window::present();
}

}  // namespace quill::desktop
