/*
 * Shows the recording consent window and hands the user's answer to a waiting coroutine. `ask`
 * builds the window and suspends on a shared Waiting record. Every button, link, key and close
 * request sends an input through `handle`, which asks the view what to do, given the click judge's
 * current event. The view's outcome may open a page, redraw the box and Start button, or answer;
 * answering hides and releases the window and resumes the coroutine from the main loop.
 */
#include "platform/desktop/ConsentWindow.h"

#include <glibmm/markup.h>
#include <gtkmm/box.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/eventcontrollermotion.h>
#include <gtkmm/headerbar.h>
#include <gtkmm/label.h>
#include <gtkmm/snapshot.h>

#include "core/L10n.h"
#include "core/Runtime.h"
#include "platform/desktop/ClickJudge.h"
#include "platform/desktop/PaintedBox.h"
#include "platform/desktop/StyledButton.h"
#include "platform/desktop/SymbolView.h"
#include "platform/desktop/ThemePaint.h"
#include "platform/desktop/WordWrap.h"

namespace quill::desktop {

namespace {

// Builds a left-aligned, word-wrapped label owned by its parent; secondary text takes the theme's
// dimmed style.
Gtk::Label& managedText(const std::string& s, double size, bool semibold, bool secondary) {
  auto* label = Gtk::make_managed<Gtk::Label>(s);
  label->set_xalign(0);
  label->set_natural_wrap_mode(Gtk::NaturalWrapMode::NONE);
  setFont(*label, size, semibold);
  wrapAtWords(*label);
  if (secondary) label->add_css_class("dim-label");
  return *label;
}

// The 16-point box: filled and ticked when checked, outlined when not.
class CheckBox : public Gtk::Widget {
 public:
  CheckBox() : Glib::ObjectBase("QuillConsentCheckBox") {
    // The button around it is the check box a screen reader reads.
    hideFromScreenReaders(*this);
    set_size_request(16, 16);
    set_valign(Gtk::Align::START);
    set_margin_top(1);
  }
  void setChecked(bool checked) {
    if (checked == checked_) return;
    checked_ = checked;
    queue_draw();
  }

 protected:
  // Draws in a fixed 16-by-16 area: a rounded fill (primary when checked, control background when
  // not), then either a faint primary border or the tick.
  void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override {
    const ThemeColors colors = ThemeColors::of(*this);
    const graphene_rect_t rect = GRAPHENE_RECT_INIT(0, 0, 16, 16);
    GskRoundedRect rounded;
    gsk_rounded_rect_init_from_rect(&rounded, &rect, 4);
    const Gdk::RGBA fill = colors.resolve(checked_ ? Paint::primary() : Paint::controlBackground());
    // The clip rounds the fill's corners to the same 4-pixel radius the border uses.
    gtk_snapshot_push_rounded_clip(snapshot->gobj(), &rounded);
    gtk_snapshot_append_color(snapshot->gobj(), fill.gobj(), &rect);
    gtk_snapshot_pop(snapshot->gobj());
    if (!checked_) {
      const Gdk::RGBA border = colors.resolve(Paint::primary(0.35));
      const float widths[4] = {1, 1, 1, 1};
      const GdkRGBA borders[4] = {*border.gobj(), *border.gobj(), *border.gobj(), *border.gobj()};
      gtk_snapshot_append_border(snapshot->gobj(), &rounded, widths, borders);
      return;
    }
    // The tick, in the window's background colour.
    auto cr = snapshot->append_cairo(Gdk::Rectangle(0, 0, 16, 16));
    const Gdk::RGBA ink = colors.windowBackground;
    cr->set_source_rgba(ink.get_red(), ink.get_green(), ink.get_blue(), ink.get_alpha());
    cr->set_line_width(2);
    cr->set_line_cap(Cairo::Context::LineCap::ROUND);
    cr->set_line_join(Cairo::Context::LineJoin::ROUND);
    cr->move_to(4.2, 8.4);
    cr->line_to(6.9, 11.0);
    cr->line_to(11.8, 5.2);
    cr->stroke();
  }

 private:
  bool checked_ = false;
};

// A link is its text: it starts where the notes above it start and takes no more room
// than the text.
void installLinkCss(Gtk::Widget& widget) {
  // A single provider, built on first use, is shared by every link; it is added at application
  // priority so it outranks the theme's button padding.
  static const Glib::RefPtr<Gtk::CssProvider> provider = [] {
    auto css = Gtk::CssProvider::create();
    css->load_from_data("button.consent-link { padding: 2px 0; min-width: 0; min-height: 0; }");
    return css;
  }();
  widget.get_style_context()->add_provider(provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  widget.add_css_class("consent-link");
}

// An underlined text that opens a page; the pointing hand while the pointer is over it.
Gtk::Button& link(const std::string& label) {
  auto* button = Gtk::make_managed<Gtk::Button>();
  installLinkCss(*button);
  setAccessibleRole(*button, GTK_ACCESSIBLE_ROLE_LINK);
  setAccessibleText(*button, Gtk::Accessible::Property::LABEL, label);
  auto* text = Gtk::make_managed<Gtk::Label>();
  // The text is escaped before it is wrapped in markup, so a `&` or `<` in a translation shows as
  // text.
  text->set_markup("<u>" + Glib::Markup::escape_text(label) + "</u>");
  text->set_xalign(0);
  setFont(*text, 12);
  wrapAtWords(*text);
  text->add_css_class("dim-label");
  button->set_child(*text);
  button->set_has_frame(false);
  button->set_cursor("pointer");
  return *button;
}

int naturalWidth(Gtk::Widget& widget) {
  // Measures with no height given (-1) and keeps only the width the widget asks for.
  int minimum = 0, natural = 0, minimumBaseline = -1, naturalBaseline = -1;
  widget.measure(Gtk::Orientation::HORIZONTAL, -1, minimum, natural, minimumBaseline,
                 naturalBaseline);
  return natural;
}

}  // namespace

// Shared by the suspended coroutine and `finish`: `answer` holds the result once given, and
// `handle` holds the coroutine to resume.
struct ConsentWindow::Waiting {
  std::optional<bool> answer;
  std::coroutine_handle<> handle;

  struct Awaiter {
    std::shared_ptr<Waiting> waiting;
    // When an answer is already in place, the coroutine does not suspend at all.
    bool await_ready() const noexcept { return waiting->answer.has_value(); }
    void await_suspend(std::coroutine_handle<> h) { waiting->handle = h; }
    // An absent answer counts as false.
    bool await_resume() const noexcept { return waiting->answer.value_or(false); }
  };
};

ConsentWindow& ConsentWindow::shared() {
  // Allocated and never deleted, so it outlives statics destroyed at exit.
  static ConsentWindow* window = new ConsentWindow();  // lives for the process
  return *window;
}

Task<bool> ConsentWindow::ask() {
  // While a window is open, a second ask only brings it forward and answers false at once; the
  // first ask still waits for the real answer.
  if (window_) {
    window_->present();
    co_return false;
  }
  auto waiting = std::make_shared<Waiting>();
  // Set before the window is built, because `finish` takes the Waiting from here.
  waiting_ = waiting;
  build();
  // The awaiter holds its own share of Waiting, so `finish` can drop `waiting_` before the
  // coroutine resumes.
  Waiting::Awaiter answer{waiting};
  co_return co_await answer;
}

void ConsentWindow::build() {
  // With no siteURL set, the view gets an empty site address.
  view_.emplace(siteURL ? siteURL() : std::string());
  window_ = std::make_unique<Gtk::Window>();
  Gtk::Window& window = *window_;
  window.set_title(tr("Before you record"));
  window.set_resizable(false);
  window.set_default_size(width, -1);
  auto* header = Gtk::make_managed<Gtk::HeaderBar>();
  header->add_css_class("flat");
  // Only a close button is shown, and the empty title widget keeps the header free of title text;
  // the heading is the label below it.
  header->set_decoration_layout(":close");
  header->set_title_widget(*Gtk::make_managed<Gtk::Box>());
  window.set_titlebar(*header);

  auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
  content->set_margin_start(24);
  content->set_margin_end(24);
  content->set_margin_bottom(24);
  // The window width less the 24-pixel margins on each side, so wrapped labels size to the content
  // area.
  content->set_size_request(width - 48, -1);
  Gtk::Label& title = managedText(tr("Before you record"), 17, true, false);
  title.set_margin_bottom(8);
  content->append(title);

  auto* rules = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 4);
  for (const std::string& rule :
       {tr("Velto doesn't join your meeting, so others may not know you're recording"),
        tr("Tell everyone in the meeting before you record, and get their consent where the law "
           "requires it"),
        tr("Some places require everyone's consent, for example California, Florida, Illinois "
           "and Washington in the US, and the EU")})
    rules->append(managedText(rule, 13, false, true));
  content->append(*rules);

  auto* backing =
      Gtk::make_managed<PaintedBox>(Gtk::Orientation::HORIZONTAL, 0, Design::subtle, 10);
  backing->set_margin_top(16);
  // A check box to a screen reader, as to the eye; only real presses tick it.
  auto* box = Gtk::make_managed<Gtk::Button>();
  setAccessibleRole(*box, GTK_ACCESSIBLE_ROLE_CHECKBOX);
  box->set_has_frame(false);
  box->set_hexpand(true);
  auto* boxLine = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
  auto* mark = Gtk::make_managed<CheckBox>();
  boxLine->append(*mark);
  Gtk::Label& boxLabel = managedText(
      tr("I've told everyone in the meeting, and I have their consent where the law requires it"),
      13, true, false);
  boxLabel.set_hexpand(true);
  setAccessibleText(*box, Gtk::Accessible::Property::LABEL, boxLabel.get_text());
  boxLine->append(boxLabel);
  box->set_child(*boxLine);
  box->set_margin(4);
  // The press only asks the view to toggle; the view decides whether the box changes, and drawBox
  // shows the result.
  box->signal_clicked().connect(sigc::bind(sigc::mem_fun(*this, &ConsentWindow::handle),
                                           RecordingConsentView::Input::toggle));
  backing->append(*box);
  content->append(*backing);
  box_ = box;
  boxMark_ = mark;

  auto* note = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 4);
  note->set_margin_top(16);
  note->append(managedText(tr("Recognise speakers is on by default: when you name a speaker, "
                              "Velto saves that person's voiceprint, only in your account"),
                           12, false, true));
  note->append(
      managedText(tr("To turn it off, go to People and voiceprints in Settings"), 12, false, true));
  auto* links = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 16);
  Gtk::Button& privacy = link(tr("How voiceprints are kept"));
  privacy.signal_clicked().connect(sigc::bind(sigc::mem_fun(*this, &ConsentWindow::handle),
                                              RecordingConsentView::Input::privacyLink));
  Gtk::Button& terms = link(tr("Recording rules"));
  terms.signal_clicked().connect(sigc::bind(sigc::mem_fun(*this, &ConsentWindow::handle),
                                            RecordingConsentView::Input::termsLink));
  links->append(privacy);
  privacy_ = &privacy;
  links->append(terms);
  // Side by side where each fits on one line, else one under the other: a link is not squeezed
  // into a narrow box beside the other while the row has room for it alone.
  for (Gtk::Button* each : {&privacy, &terms}) each->set_halign(Gtk::Align::START);
  // For example, with a width of 400 the row has 352 pixels; links of natural width 200 and 150
  // plus the 16-pixel spacing need 366, so they stack.
  if (naturalWidth(privacy) + links->get_spacing() + naturalWidth(terms) > width - 48) {
    links->set_orientation(Gtk::Orientation::VERTICAL);
    // Stacked links sit flush, without the row's gap.
    links->set_spacing(0);
  }
  note->append(*links);
  content->append(*note);

  auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
  buttons->set_margin_top(24);
  buttons->set_halign(Gtk::Align::END);
  cancel_ = Gtk::make_managed<StyledButton>(
      tr("Cancel"), VeltoButtonStyle{VeltoButtonStyle::Kind::secondary, 32, false});
  start_ = Gtk::make_managed<StyledButton>(
      tr("Start recording"), VeltoButtonStyle{VeltoButtonStyle::Kind::primary, 32, false});
  cancel_->signal_clicked().connect(sigc::bind(sigc::mem_fun(*this, &ConsentWindow::handle),
                                               RecordingConsentView::Input::cancel));
  start_->signal_clicked().connect(
      sigc::bind(sigc::mem_fun(*this, &ConsentWindow::handle), RecordingConsentView::Input::start));
  buttons->append(*cancel_);
  buttons->append(*start_);
  content->append(*buttons);
  window.set_child(*content);

  auto keys = Gtk::EventControllerKey::create();
  keys->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
  keys->signal_key_pressed().connect(sigc::mem_fun(*this, &ConsentWindow::keyPressed), false);
  window.add_controller(keys);
  // Watched after the key controller is added: GTK runs a widget's controllers newest first,
  // and the judge must note the event before the keys are handled.
  ClickJudge::shared().watch(window);
  // Connected before the default handler; closeRequested returns true, so GTK leaves the window to
  // the view's answer.
  window.signal_close_request().connect(sigc::mem_fun(*this, &ConsentWindow::closeRequested),
                                        false);
  // Sets the box, Start's sensitivity and the accessible state from the view before the window is
  // shown.
  drawBox();
  window.present();
}

// Escape and Return answer on the key's press, while that press is the event being delivered, so
// the judge sees it.
bool ConsentWindow::keyPressed(guint key, guint, Gdk::ModifierType) {
  // Returning true keeps the key from the window's other handlers.
  if (key == GDK_KEY_Escape) {
    handle(RecordingConsentView::Input::cancel);
    return true;
  }
  if (key == GDK_KEY_Return || key == GDK_KEY_KP_Enter) {
    handle(RecordingConsentView::Input::start);
    return true;
  }
  return false;
}

// The title bar's close goes to the view like any other input; the window stays until `finish`
// hides it.
bool ConsentWindow::closeRequested() {
  handle(RecordingConsentView::Input::close);
  return true;
}

void ConsentWindow::handle(RecordingConsentView::Input input) {
  // Inputs that arrive after `finish`, when the view and window are gone, are dropped.
  if (!view_ || !window_) return;
  // The judge's current event, empty outside a real delivery, lets the view tell a user's press
  // from one made by the program.
  const auto outcome = view_->handle(input, ClickJudge::shared().current(), window_.get());
  if (outcome.open && openURL) openURL(*outcome.open);
  if (outcome.changed) drawBox();
  // The answer is acted on last, because `finish` takes the window and view down.
  if (outcome.answer) finish(*outcome.answer);
}

void ConsentWindow::drawBox() {
  const bool checked = view_ && view_->checked();
  static_cast<CheckBox*>(boxMark_)->setChecked(checked);
  start_->set_sensitive(view_ && view_->startEnabled());
  // The button carries the checked state for screen readers, since the drawn box is hidden from
  // them.
  gtk_accessible_update_state(
      GTK_ACCESSIBLE(box_->gobj()), GTK_ACCESSIBLE_STATE_CHECKED,
      checked ? GTK_ACCESSIBLE_TRISTATE_TRUE : GTK_ACCESSIBLE_TRISTATE_FALSE, -1);
}

void ConsentWindow::finish(bool answer) {
  // Taking `waiting_` out first means a second `finish` finds nothing to resume.
  std::shared_ptr<Waiting> waiting = std::move(waiting_);
  if (window_) {
    window_->set_visible(false);
    // The window may be delivering the press that answered: let it go after that.
    std::shared_ptr<Gtk::Window> leaving(window_.release());
    postToMain([leaving] {});
    // These pointers pointed into the window being let go.
    box_ = nullptr;
    boxMark_ = nullptr;
    start_ = nullptr;
    cancel_ = nullptr;
    privacy_ = nullptr;
    view_.reset();
  }
  if (!waiting) return;
  waiting->answer = answer;
  // Resumed from a posted task, so the coroutine goes on after the current handler has returned;
  // the exchange leaves no handle to resume twice.
  if (auto handle = std::exchange(waiting->handle, {})) postToMain([handle] { handle.resume(); });
}

}  // namespace quill::desktop
