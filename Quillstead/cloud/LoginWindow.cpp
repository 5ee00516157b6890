/*
 * Keeps at most one sign-in window. A second show raises that window and queues its callback, and
 * a close (by success or by the person) calls every waiting callback once. The callbacks given to
 * the form and the surface hold a weak pointer to a shared cell holding `this`, which the
 * destructor clears, so a late call after destruction does nothing.
 */
#include "cloud/LoginWindow.h"

namespace quill {

LoginWindow::LoginWindow(SurfaceFactory factory, Clock& clock)
    : factory_(std::move(factory)), clock_(clock), self_(std::make_shared<LoginWindow*>(this)) {}

LoginWindow::~LoginWindow() { *self_ = nullptr; }

void LoginWindow::show(SignInService& cloud, std::function<void(bool)> onFinish) {
  if (window_) {
    window_->raise();
    if (onFinish) sharers_.push_back(std::move(onFinish));
    return;
  }
  if (!factory_) {
    // Without a factory no window can exist, so failure is reported at once.
    if (onFinish) onFinish(false);
    return;
  }
  finish_ = std::move(onFinish);
  std::weak_ptr<LoginWindow*> host = self_;
  form_ = std::make_shared<LoginView>(
      cloud,
      [host](bool ok) {
        if (auto alive = host.lock(); alive && *alive) (*alive)->close(ok);
      },
      clock_);
  window_ = factory_(form_, [host] {
    if (auto alive = host.lock(); alive && *alive) (*alive)->windowWillClose();
  });
  if (window_) window_->raise();
}

void LoginWindow::close(bool ok) {
  // Callbacks are taken out before any is called, so one that calls show() again starts a fresh
  // window instead of being dropped.
  auto finish = std::exchange(finish_, {});
  auto sharers = std::exchange(sharers_, {});
  if (auto window = std::move(window_)) window->close();
  if (form_) form_->disappear();
  // Dropping the form ends the tick's weak hold, while a running request may still keep it alive.
  form_.reset();
  if (finish) finish(ok);
  for (auto& sharer : sharers) sharer(ok);
}

void LoginWindow::windowWillClose() {
  auto finish = std::exchange(finish_, {});
  auto sharers = std::exchange(sharers_, {});
  // The surface is being closed by the person; let it finish closing before it goes.
  auto window = std::move(window_);
  if (form_) form_->disappear();
  form_.reset();
  if (finish) finish(false);
  for (auto& sharer : sharers) sharer(false);
  window.reset();
}

}  // namespace quill
