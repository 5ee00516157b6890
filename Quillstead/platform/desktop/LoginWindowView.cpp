/*
 * Builds the borderless sign-in window once, then mirrors a LoginView form. Each entry, button and
 * focus signal goes to the form, and render copies the form's looks() back into the widgets
 * whenever the form notifies its observers. The rendering flag stops render's own set_text calls
 * from being echoed back into the form as typing. A user close hides the window and posts
 * userClosed once. The destructor and close() clear that callback first, so a window closed by its
 * owner reports nothing. openView tracks the live instance for current().
 */
#include "platform/desktop/LoginWindowView.h"

#include <gdkmm/display.h>
#include <gtkmm/box.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/eventcontrollerfocus.h>
#include <gtkmm/overlay.h>
#include <gtkmm/revealer.h>
#include <gtkmm/spinner.h>
#include <gtkmm/stylecontext.h>
#include <gtkmm/windowhandle.h>

#include "core/L10n.h"
#include "core/Runtime.h"
#include "platform/desktop/MarkView.h"
#include "platform/desktop/ThemePaint.h"
#include "platform/desktop/WordWrap.h"

namespace quill::desktop {

namespace {

// Set in the constructor. The destructor clears it only if it still points at that view, so an
// older view going away does not hide a newer one.
LoginWindowView* openView = nullptr;

// The active and dimmed classes are toggled by frame from the form's field looks. The off class is
// set by render when the primary button's fill falls below 0.5.
constexpr const char* kStyle = R"css(
window.login-window { background-color: @theme_bg_color; }
.login-title { font-size: 24px; font-weight: bold; }
.login-lead { font-size: 14px; }
.login-label { font-size: 13px; font-weight: 500; }
.login-header { font-size: 13px; font-weight: 600; }
.login-field { border-radius: 10px; background-color: @theme_base_color;
               border: 1px solid alpha(@theme_fg_color, 0.12); }
.login-field.active { border: 2px solid @theme_selected_bg_color; }
.login-field.dimmed { background-color: alpha(@theme_fg_color, 0.05); }
.login-field entry, .login-field text { background: none; border: none; box-shadow: none;
                                        outline: none; font-size: 15px; }
.login-field.dimmed entry { color: alpha(@theme_fg_color, 0.55); }
.login-code entry { font-family: monospace; font-size: 26px; font-weight: 600;
                    letter-spacing: 8px; }
.login-link { padding: 0 4px; min-height: 0; font-size: 13px; }
.login-resend { font-size: 12px; }
.login-primary { border-radius: 10px; min-height: 44px; border: none; box-shadow: none;
                 background-image: none; background-color: alpha(@theme_fg_color, 0.88);
                 color: @theme_bg_color; font-size: 15px; font-weight: 500; }
.login-primary.off { background-color: alpha(@theme_fg_color, 0.3); }
.login-primary spinner { color: @theme_bg_color; }
.login-failure { color: #e01b24; font-size: 13px; }
.login-footer { font-size: 12px; opacity: 0.45; }
.login-close { min-width: 24px; min-height: 24px; padding: 2px; border-radius: 12px; }
)css";

// The provider is added once per process, so opening the window again does not stack duplicate
// style providers on the display.
void installStyle() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  auto css = Gtk::CssProvider::create();
  css->load_from_data(kStyle);
  Gtk::StyleContext::add_provider_for_display(Gdk::Display::get_default(), css,
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// The label is managed, so the box it is appended to owns and frees it; this is why Widgets keeps
// raw pointers to such labels.
Gtk::Label* label(const char* style, bool dim = false) {
  auto* l = Gtk::make_managed<Gtk::Label>();
  l->set_xalign(0);
  l->add_css_class(style);
  if (dim) l->add_css_class("dim-label");
  return l;
}

void setClass(Gtk::Widget& widget, const char* name, bool on) {
  if (on)
    widget.add_css_class(name);
  else
    widget.remove_css_class(name);
}

// The style sheet draws the two looks of a frame; the decision is the form's.
void frame(Gtk::Widget& box, const FieldBox& look) {
  // accentBorder selects the two-pixel selected-colour border, and any fill opacity below 1
  // selects the faint background.
  setClass(box, "active", look.accentBorder());
  setClass(box, "dimmed", look.fillOpacity() < 1);
}

}  // namespace

// Members are built in declaration order. The labels come from label() as managed widgets and are
// appended in the constructor.
struct LoginWindowView::Widgets {
  Gtk::Window window;
  Gtk::WindowHandle handle;
  Gtk::Overlay overlay;
  Gtk::Box content{Gtk::Orientation::VERTICAL, 0};
  Gtk::Box header{Gtk::Orientation::HORIZONTAL, 8};
  MarkView mark{14};
  Gtk::Label* headerText = label("login-header", true);
  Gtk::Label* title = label("login-title");
  Gtk::Label* lead = label("login-lead", true);
  Gtk::Label* emailLabel = label("login-label", true);
  Gtk::Box emailRow{Gtk::Orientation::HORIZONTAL, 0};
  Gtk::Entry email;
  Gtk::Button change;
  // The code step's rows slide in and out from the top, ease-out over 0.2 s.
  Gtk::Revealer codeRows;
  Gtk::Box codeColumn{Gtk::Orientation::VERTICAL, 0};
  Gtk::Label* codeLabel = label("login-label", true);
  Gtk::Box codeBox{Gtk::Orientation::HORIZONTAL, 0};
  Gtk::Entry code;
  Gtk::Box resendRow{Gtk::Orientation::HORIZONTAL, 0};
  Gtk::Label* sentTo = label("login-resend", true);
  Gtk::Button resend;
  Gtk::Button primary;
  Gtk::Overlay primaryInside;
  Gtk::Label primaryLabel;
  Gtk::Spinner spinner;
  Gtk::Label* failure = label("login-failure");
  Gtk::Box spacer;
  Gtk::Label* footer = label("login-footer");
  Gtk::Button closeButton;
  // True while render writes the widgets, so the changed signals it causes are not passed back to
  // the form.
  bool rendering = false;
  // The field whose focus was last applied or reported, so render grabs focus only when the form
  // asks for a different one.
  std::optional<LoginView::Field> appliedFocus;
  // Holds the form observation that calls render; resetting it stops further renders.
  Subscription observing;
};

LoginWindowView::LoginWindowView(std::shared_ptr<LoginView> form, std::function<void()> userClosed)
    : form_(std::move(form)), userClosed_(std::move(userClosed)), w_(std::make_unique<Widgets>()) {
  installStyle();
  Widgets& w = *w_;
  w.window.add_css_class("login-window");
  w.window.set_decorated(false);
  w.window.set_resizable(false);
  // The default size and the size request match and resizing is off, so the window keeps the fixed
  // size.
  w.window.set_default_size(width, height);
  w.window.set_size_request(width, height);

  w.content.set_margin_start(36);
  w.content.set_margin_end(36);
  w.content.set_margin_top(44);
  w.content.set_margin_bottom(28);

  w.header.append(w.mark);
  w.mark.add_css_class("dim-label");
  w.mark.set_valign(Gtk::Align::CENTER);
  w.header.append(*w.headerText);
  w.header.set_margin_bottom(22);
  w.content.append(w.header);

  w.title->set_margin_bottom(8);
  w.content.append(*w.title);
  wrapAtWords(*w.lead);
  w.lead->set_max_width_chars(40);
  w.lead->set_margin_bottom(24);
  w.content.append(*w.lead);
  w.emailLabel->set_margin_bottom(6);
  w.content.append(*w.emailLabel);

  w.email.set_hexpand(true);
  w.email.set_input_purpose(Gtk::InputPurpose::EMAIL);
  w.change.add_css_class("flat");
  w.change.add_css_class("login-link");
  w.change.set_valign(Gtk::Align::CENTER);
  w.emailRow.append(w.email);
  w.emailRow.append(w.change);
  w.emailRow.add_css_class("login-field");
  // The fixed frame heights are 44 for the email row and 58 for the larger monospace code field.
  w.emailRow.set_size_request(-1, 44);
  w.email.set_margin_start(14);
  w.change.set_margin_end(14);
  w.emailRow.set_margin_bottom(14);
  w.content.append(w.emailRow);

  w.codeLabel->set_margin_bottom(6);
  w.codeColumn.append(*w.codeLabel);
  w.code.set_hexpand(true);
  w.code.set_alignment(0.5);
  w.code.set_input_purpose(Gtk::InputPurpose::DIGITS);
  w.codeBox.append(w.code);
  w.codeBox.add_css_class("login-field");
  w.codeBox.add_css_class("login-code");
  w.codeBox.set_size_request(-1, 58);
  w.codeColumn.append(w.codeBox);

  w.sentTo->set_ellipsize(Pango::EllipsizeMode::MIDDLE);
  w.sentTo->set_hexpand(true);
  w.resend.add_css_class("flat");
  w.resend.add_css_class("login-link");
  w.resend.add_css_class("login-resend");
  w.resendRow.append(*w.sentTo);
  w.resendRow.append(w.resend);
  w.resendRow.set_margin_top(6);
  w.resendRow.set_margin_bottom(14);
  w.codeColumn.append(w.resendRow);
  w.codeRows.set_child(w.codeColumn);
  w.codeRows.set_transition_type(Gtk::RevealerTransitionType::SLIDE_DOWN);
  w.codeRows.set_transition_duration(200);
  w.content.append(w.codeRows);

  // The label and the spinner share one overlay cell, so the spinner sits centred on the text.
  // render hides the text by opacity, which keeps the button's size while it spins.
  w.primaryInside.set_child(w.primaryLabel);
  w.primaryInside.add_overlay(w.spinner);
  w.spinner.set_halign(Gtk::Align::CENTER);
  w.spinner.set_valign(Gtk::Align::CENTER);
  w.primary.set_child(w.primaryInside);
  w.primary.add_css_class("login-primary");
  w.content.append(w.primary);

  wrapAtWords(*w.failure);
  w.failure->set_max_width_chars(40);
  w.failure->set_margin_top(12);
  w.content.append(*w.failure);
  // The vertically expanding spacer pushes the footer down to the bottom margin.
  w.spacer.set_vexpand(true);
  w.content.append(w.spacer);
  wrapAtWords(*w.footer);
  w.footer->set_max_width_chars(40);
  w.content.append(*w.footer);

  w.closeButton.set_icon_name("window-close-symbolic");
  w.closeButton.add_css_class("flat");
  w.closeButton.add_css_class("login-close");
  w.closeButton.set_halign(Gtk::Align::START);
  w.closeButton.set_valign(Gtk::Align::START);
  w.closeButton.set_margin_start(12);
  w.closeButton.set_margin_top(12);
  // Clicking the close button does not move keyboard focus away from the entry being typed in.
  w.closeButton.set_focus_on_click(false);

  // What a screen reader says of each part: the overlays only lay out, the close button has
  // only its icon, the primary button's text lies under its spinner.
  setAccessibleRole(w.window, GTK_ACCESSIBLE_ROLE_WINDOW);
  setAccessibleRole(w.overlay, GTK_ACCESSIBLE_ROLE_GENERIC);
  setAccessibleRole(w.primaryInside, GTK_ACCESSIBLE_ROLE_GENERIC);
  hideFromScreenReaders(w.spinner);
  setAccessibleText(w.closeButton, Gtk::Accessible::Property::LABEL, tr("Close"));
  w.overlay.set_child(w.content);
  w.overlay.add_overlay(w.closeButton);
  w.handle.set_child(w.overlay);
  w.window.set_child(w.handle);

  // What the person does goes to the form; the form decides.
  LoginView& model = *form_;
  // Pressing Enter in either entry calls the same primary action as the button.
  w.email.signal_changed().connect(sigc::mem_fun(*this, &LoginWindowView::emailChanged));
  w.code.signal_changed().connect(sigc::mem_fun(*this, &LoginWindowView::codeChanged));
  w.email.signal_activate().connect(sigc::mem_fun(model, &LoginView::primary));
  w.code.signal_activate().connect(sigc::mem_fun(model, &LoginView::primary));
  w.primary.signal_clicked().connect(sigc::mem_fun(model, &LoginView::primary));
  w.resend.signal_clicked().connect(sigc::mem_fun(model, &LoginView::resend));
  w.change.signal_clicked().connect(sigc::mem_fun(model, &LoginView::change));
  for (auto [entry, field] :
       {std::pair{&w.email, LoginView::Field::email}, std::pair{&w.code, LoginView::Field::code}}) {
    // Each entry gets its own focus controller, which reports focus arriving there tagged with
    // that entry's field.
    auto focus = Gtk::EventControllerFocus::create();
    focus->signal_enter().connect(
        sigc::bind(sigc::mem_fun(*this, &LoginWindowView::focusEntered), field));
    entry->add_controller(focus);
  }
  // The close button goes through Window::close, so it takes the same close-request path as any
  // other way of closing.
  w.closeButton.signal_clicked().connect(sigc::mem_fun(w.window, &Gtk::Window::close));
  // The window is hidden, not destroyed: its host owns it and drops it once told, which
  // happens after GTK has finished with this signal.
  w.window.signal_close_request().connect(sigc::mem_fun(*this, &LoginWindowView::closeRequested),
                                          false);

  // The form's change notifications are wired before appear() is called. render then runs once
  // explicitly, so the widgets are filled before present shows the window.
  w.observing = form_->observe(sigc::mem_fun(*this, &LoginWindowView::render));
  openView = this;
  form_->appear();
  render();
  w.window.present();
}

void LoginWindowView::emailChanged() {
  if (!w_->rendering) form_->setEmail(w_->email.get_text());
}

void LoginWindowView::codeChanged() {
  // When setCode returns true, render runs at once and rewrites the entry if the form's code
  // differs from the typed text.
  if (!w_->rendering && form_->setCode(w_->code.get_text())) render();
}

void LoginWindowView::focusEntered(LoginView::Field field) {
  // Recording the field first keeps the next render from grabbing focus again for a field the
  // person already entered.
  w_->appliedFocus = field;
  form_->setFocus(field);
}

bool LoginWindowView::closeRequested() {
  w_->window.hide();
  // The exchange empties userClosed_, so a second close request posts nothing. Returning true
  // stops GTK's default handling of the close.
  if (auto told = std::exchange(userClosed_, {})) postToMain(std::move(told));
  return true;
}

// The observation is dropped so no further render reaches the widgets being destroyed. The
// callback is cleared so it can no longer be posted.
LoginWindowView::~LoginWindowView() {
  if (openView == this) openView = nullptr;
  form_->disappear();
  w_->observing.reset();
  userClosed_ = {};
  w_->window.hide();
}

void LoginWindowView::raise() { w_->window.present(); }

// Clearing the callback first means a later close request posts nothing back to the owner that
// closed the window itself.
void LoginWindowView::close() {
  userClosed_ = {};
  w_->window.hide();
}

// Every widget is written from one looks() snapshot while rendering is set.
void LoginWindowView::render() {
  Widgets& w = *w_;
  const LoginView::Looks l = form_->looks();
  w.rendering = true;
  w.window.set_title(l.windowTitle);
  w.headerText->set_text(l.header);
  w.title->set_text(l.title);
  w.lead->set_text(l.lead);
  w.emailLabel->set_text(l.emailLabel);
  setAccessibleText(w.email, Gtk::Accessible::Property::LABEL, l.emailLabel);
  w.email.set_placeholder_text(l.emailPlaceholder);
  // Text is set only when it differs from the form's value; when the code is rewritten, position
  // -1 puts the cursor at its end.
  if (w.email.get_text().raw() != form_->email()) w.email.set_text(form_->email());
  w.email.set_editable(l.emailEditable);
  // A non-editable email entry also cannot take focus.
  w.email.set_can_focus(l.emailEditable);
  frame(w.emailRow, l.emailBox);
  w.change.set_label(l.change);
  w.change.set_visible(l.showChange);
  w.codeLabel->set_text(l.codeLabel);
  setAccessibleText(w.code, Gtk::Accessible::Property::LABEL, l.codeLabel);
  w.codeRows.set_reveal_child(l.showCode);
  w.code.set_placeholder_text(l.codePlaceholder);
  if (w.code.get_text().raw() != form_->code()) {
    w.code.set_text(form_->code());
    w.code.set_position(-1);
  }
  frame(w.codeBox, l.codeBox);
  w.sentTo->set_text(l.sentTo);
  w.resend.set_label(l.resend);
  w.resend.set_sensitive(l.resendEnabled);
  w.primaryLabel.set_text(l.primary);
  setAccessibleText(w.primary, Gtk::Accessible::Property::LABEL, l.primary);
  w.primaryLabel.set_opacity(l.spinner ? 0 : 1);
  w.spinner.set_visible(l.spinner);
  w.spinner.set_spinning(l.spinner);
  w.primary.set_sensitive(l.primaryEnabled);
  // For example, a fill of 0.3 gets the dim off background, while 1 keeps the full one.
  setClass(w.primary, "off", l.primaryFill < 0.5);
  w.failure->set_text(l.failure);
  w.footer->set_text(l.footer);
  w.footer->set_visible(l.showFooter);
  // Focus is grabbed only when the form names a field other than the last one applied; no field
  // grabs nothing. If the form moves from email to code, the code entry grabs focus once, and
  // later renders leave it alone.
  if (form_->focus() != w.appliedFocus && form_->focus()) {
    w.appliedFocus = form_->focus();
    if (*form_->focus() == LoginView::Field::code)
      w.code.grab_focus();
    else
      w.email.grab_focus();
  }
  w.rendering = false;
}

Gtk::Window& LoginWindowView::window() { return w_->window; }
Gtk::Entry& LoginWindowView::emailField() { return w_->email; }
Gtk::Entry& LoginWindowView::codeField() { return w_->code; }
Gtk::Button& LoginWindowView::primaryButton() { return w_->primary; }
Gtk::Button& LoginWindowView::resendLink() { return w_->resend; }
Gtk::Button& LoginWindowView::changeLink() { return w_->change; }
Gtk::Button& LoginWindowView::closeButton() { return w_->closeButton; }
Gtk::Label& LoginWindowView::failureLine() { return *w_->failure; }
LoginWindowView* LoginWindowView::current() { return openView; }

// Each call of the returned factory builds a new view that owns the form and the callback.
LoginWindow::SurfaceFactory loginWindowSurfaces() {
  return [](std::shared_ptr<LoginView> form, std::function<void()> userClosed) {
    return std::make_unique<LoginWindowView>(std::move(form), std::move(userClosed));
  };
}

}  // namespace quill::desktop
