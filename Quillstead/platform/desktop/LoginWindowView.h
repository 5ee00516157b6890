#pragma once

#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include <functional>
#include <memory>

#include "cloud/LoginWindow.h"

namespace quill::desktop {

// The sign-in window: a thin gtkmm view that draws `LoginView::looks()` and reports what the
// person typed and pressed. No title bar is drawn; the window is dragged by its background and
// closed with its own close button. Main thread.
class LoginWindowView final : public LoginSurface {
 public:
  // The window's fixed size in every language.
  static constexpr int width = 420;
  static constexpr int height = 520;

  LoginWindowView(std::shared_ptr<LoginView> form, std::function<void()> userClosed);
  ~LoginWindowView() override;

  void raise() override;
  void close() override;

  // The window's widgets, for UI tests.
  Gtk::Window& window();
  Gtk::Entry& emailField();
  Gtk::Entry& codeField();
  Gtk::Button& primaryButton();
  Gtk::Button& resendLink();
  Gtk::Button& changeLink();
  Gtk::Button& closeButton();
  Gtk::Label& failureLine();

  // The open window, none while none is open (for UI tests).
  static LoginWindowView* current();

  struct Widgets;

 private:
  void render();
  // What the person does goes to the form; the form decides.
  void emailChanged();
  void codeChanged();
  void focusEntered(LoginView::Field field);
  bool closeRequested();

  std::shared_ptr<LoginView> form_;
  std::function<void()> userClosed_;
  std::unique_ptr<Widgets> w_;
};

// The factory `Cloud` takes in its setup.
LoginWindow::SurfaceFactory loginWindowSurfaces();

}  // namespace quill::desktop
