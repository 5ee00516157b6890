#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "cloud/LoginView.h"
#include "cloud/SignInService.h"
#include "core/Clock.h"

namespace quill {

// The native window that shows a sign-in form.
class LoginSurface {
 public:
  virtual ~LoginSurface() = default;
  // Brings the window to the front with the keyboard focus.
  virtual void raise() = 0;
  // Closes the window without reporting it as closed by the person.
  virtual void close() = 0;
};

// The host of the one sign-in window: opens it, brings it back, closes it, and reports each
// opening's outcome exactly once (true after a code sign-in, false when the person closed it).
// Callers that ask while the window is open share the outcome of the caller that opened it.
// Main thread.
class LoginWindow {
 public:
  // Makes the window for `form`; the window calls `userClosed` when the person closes it.
  using SurfaceFactory = std::function<std::unique_ptr<LoginSurface>(
      std::shared_ptr<LoginView> form, std::function<void()> userClosed)>;

  LoginWindow(SurfaceFactory factory, Clock& clock);
  ~LoginWindow();

  void show(SignInService& cloud, std::function<void(bool)> onFinish);
  // The person closed the window.
  void windowWillClose();

  bool isOpen() const { return window_ != nullptr; }
  // The form of the open window, none while closed.
  std::shared_ptr<LoginView> form() const { return form_; }

 private:
  void close(bool ok);

  SurfaceFactory factory_;
  Clock& clock_;
  std::unique_ptr<LoginSurface> window_;
  std::shared_ptr<LoginView> form_;
  std::function<void(bool)> finish_;
  std::vector<std::function<void(bool)>> sharers_;
  std::shared_ptr<LoginWindow*> self_;
};

}  // namespace quill
