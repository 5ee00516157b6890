#include "platform/desktop/DesktopAlertAsker.h"

#include <glib.h>
#include <glibmm/markup.h>
#include <gtkmm/box.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/label.h>

#include <coroutine>
#include <string>

#include "core/Runtime.h"
#include "platform/desktop/ClickJudge.h"
#include "platform/desktop/ThemePaint.h"
#include "platform/desktop/WordWrap.h"

namespace quill::desktop {

namespace {
// What the answer says when the alert closed with no press at all (the window was closed).
constexpr int kClosedResponse = -4;
}  // namespace

struct DesktopAlertAsker::Alert {
  Question question;
  Gtk::Window window;
  Gtk::Box layout{Gtk::Orientation::VERTICAL, 12};
  Gtk::Label message;
  Gtk::Label info;
  Gtk::Box row{Gtk::Orientation::HORIZONTAL, 8};
  std::vector<std::unique_ptr<Gtk::Button>> buttons;
  ClickCatcher catcher;
  bool stopped = false;
  std::coroutine_handle<> waiting;
  guint phantomTimer = 0;
  std::optional<int> phantomPress;

  Alert(Question q, Gtk::Window* parent, std::optional<int> phantom)
      : question(std::move(q)), catcher(&window, ClickJudge::shared()), phantomPress(phantom) {
    window.set_modal(true);
    if (parent) window.set_transient_for(*parent);
    window.set_resizable(false);
    // Window lists and task switchers show whose alert it is; a screen reader names it by its
    // question.
    window.set_title("Velto");
    setAccessibleText(window, Gtk::Accessible::Property::LABEL, question.message);
    window.set_default_size(DesktopAlertAsker::width, -1);
    message.set_markup("<b>" + Glib::Markup::escape_text(question.message) + "</b>");
    info.set_text(question.info);
    for (Gtk::Label* label : {&message, &info}) {
      wrapAtWords(*label);
      label->set_max_width_chars(52);
      label->set_xalign(0);
    }
    layout.set_margin(20);
    layout.set_size_request(DesktopAlertAsker::width - 2 * 20, -1);
    layout.append(message);
    if (!question.info.empty()) layout.append(info);
    row.set_halign(Gtk::Align::END);
    row.set_margin_top(8);
    layout.append(row);
    window.set_child(layout);

    for (std::size_t i = 0; i < question.buttons.size(); ++i) {
      auto button = std::make_unique<Gtk::Button>(question.buttons[i]);
      const int number = int(i);
      button->signal_clicked().connect(sigc::bind(sigc::mem_fun(*this, &Alert::pressed), number));
      buttons.push_back(std::move(button));
    }
    // Button 0, the default, sits at the trailing end as the platform's alerts place it.
    for (auto it = buttons.rbegin(); it != buttons.rend(); ++it) row.append(**it);
    if (!buttons.empty()) buttons.front()->add_css_class("suggested-action");

    // Keys are judged on their press, while the judge holds the key event; the buttons' own
    // keyboard activation (on release, or from a timer when held) never gets a key.
    auto keys = Gtk::EventControllerKey::create();
    keys->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    keys->signal_key_pressed().connect(sigc::mem_fun(*this, &Alert::keyPressed), false);
    window.add_controller(keys);
    // Watched after the key controller is added: GTK runs a widget's controllers of one phase
    // newest first, and the judge must hold the key event before the key handler asks for it.
    ClickJudge::shared().watch(window);
    // The person can see the alert from the moment it is mapped; the 0.4 s rule counts from then.
    window.signal_map().connect(sigc::mem_fun(catcher, &ClickCatcher::markShown));
    window.signal_close_request().connect(sigc::mem_fun(*this, &Alert::closeRequested), false);
  }

  void pressed(int number) {
    catcher.pressed(number, question.buttons[std::size_t(number)]);
    stop();
  }

  bool keyPressed(guint keyval, guint, Gdk::ModifierType) {
    switch (keyval) {
      case GDK_KEY_Escape:
        catcher.escape(question.escape);
        stop();
        return true;
      case GDK_KEY_Return:
      case GDK_KEY_KP_Enter:
      case GDK_KEY_ISO_Enter:
        if (!question.buttons.empty()) {
          catcher.pressed(0, question.buttons.front());
          stop();
        }
        return true;
      case GDK_KEY_space:
      case GDK_KEY_KP_Space:
        return true;
      default:
        return false;
    }
  }

  bool closeRequested() {
    stop();
    return true;
  }

  ~Alert() {
    if (phantomTimer) g_source_remove(phantomTimer);
    window.hide();
  }

  void show() {
    if (phantomPress && *phantomPress >= 0 && *phantomPress < int(buttons.size())) {
      phantomTimer = g_timeout_add(
          500,
          [](gpointer data) -> gboolean {
            auto* self = static_cast<Alert*>(data);
            self->phantomTimer = 0;
            // A press by program: no input event is being delivered, so it cannot count.
            gtk_widget_activate(
                GTK_WIDGET(self->buttons[std::size_t(*self->phantomPress)]->gobj()));
            return G_SOURCE_REMOVE;
          },
          this);
    }
    catcher.markShown();
    window.present();
  }

  void stop() {
    if (stopped) return;
    stopped = true;
    window.hide();
    if (waiting) {
      // Resumed outside the signal that stopped the alert, so the alert can go away safely.
      postToMain([h = waiting] { h.resume(); });
    }
  }

  Answer result() const {
    if (catcher.answer()) return *catcher.answer();
    return Answer::unobserved("runModal returned " + std::to_string(kClosedResponse) +
                              " with no button pressed");
  }

  struct Closed {
    Alert& alert;
    bool await_ready() const noexcept { return alert.stopped; }
    void bindCancel(CancelState* state) {
      if (state) state->onCancel = sigc::mem_fun(alert, &Alert::stop);
    }
    void await_suspend(std::coroutine_handle<> h) { alert.waiting = h; }
    void await_resume() const noexcept {}
  };
};

Task<Answer> DesktopAlertAsker::ask(Question question, std::optional<int> phantomPress) {
  Alert alert(std::move(question), parent_, phantomPress);
  current_ = &alert;
  alert.show();
  Alert::Closed closed{alert};
  try {
    co_await closed;
  } catch (...) {
    current_ = nullptr;
    throw;
  }
  current_ = nullptr;
  co_return alert.result();
}

Gtk::Window* DesktopAlertAsker::window() const { return current_ ? &current_->window : nullptr; }

Gtk::Button* DesktopAlertAsker::button(int number) const {
  if (!current_ || number < 0 || number >= int(current_->buttons.size())) return nullptr;
  return current_->buttons[std::size_t(number)].get();
}

}  // namespace quill::desktop
