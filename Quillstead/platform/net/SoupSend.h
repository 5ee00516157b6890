#pragma once

// The one await of a libsoup request, shared by the app's HTTP clients. Only platform/net
// includes it.

#include <libsoup/soup.h>

#include <coroutine>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/CallDeleter.h"
#include "core/Task.h"

namespace quill::net {

// How one exchange ended: the transport's words when it failed, else the answer's body.
struct SoupSent {
  std::optional<std::string> failure;
  std::string body;
};

// Waits for soup_session_send_and_read_async; the callback runs on the main context, which is
// where the awaiting task resumes. Cancelling the task cancels the request. The state the
// callback touches is shared, so it never outlives what it writes to.
class SoupSend {
 public:
  SoupSend(SoupSession* session, SoupMessage* message)
      : shared_(std::make_shared<Shared>()), session_(session), message_(message) {}

  bool await_ready() const noexcept { return false; }
  void bindCancel(CancelState* state) {
    if (!state) return;
    GCancellable* cancellable = shared_->cancellable.get();
    state->onCancel = [cancellable] { g_cancellable_cancel(cancellable); };
    state_ = state;
  }
  void await_suspend(std::coroutine_handle<> awaiting) {
    shared_->awaiting = awaiting;
    shared_->state = state_;
    soup_session_send_and_read_async(session_, message_, G_PRIORITY_DEFAULT,
                                     shared_->cancellable.get(), &SoupSend::finished,
                                     new std::shared_ptr<Shared>(shared_));
  }
  SoupSent await_resume() { return std::move(shared_->sent); }

 private:
  struct Shared {
    std::unique_ptr<GCancellable, Call<g_object_unref>> cancellable{g_cancellable_new()};
    std::coroutine_handle<> awaiting;
    CancelState* state = nullptr;
    SoupSent sent;
  };

  static void finished(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::shared_ptr<Shared>> holder(static_cast<std::shared_ptr<Shared>*>(data));
    Shared& shared = **holder;
    GError* error = nullptr;
    GBytes* bytes = soup_session_send_and_read_finish(SOUP_SESSION(source), result, &error);
    if (error) {
      shared.sent.failure = error->message;
      g_error_free(error);
    }
    if (bytes) {
      gsize size = 0;
      const auto* chars = static_cast<const char*>(g_bytes_get_data(bytes, &size));
      shared.sent.body.assign(chars ? chars : "", size);
      g_bytes_unref(bytes);
    }
    if (shared.state) shared.state->onCancel = {};
    shared.awaiting.resume();
  }

  std::shared_ptr<Shared> shared_;
  SoupSession* session_;
  SoupMessage* message_;
  CancelState* state_ = nullptr;
};

}  // namespace quill::net
