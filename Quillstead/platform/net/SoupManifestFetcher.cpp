#include "platform/net/SoupManifestFetcher.h"

#include <libsoup/soup.h>

#include <coroutine>
#include <utility>

#include "core/CallDeleter.h"

namespace quill::net {

namespace {

using SessionPtr = std::unique_ptr<SoupSession, Call<g_object_unref>>;

// Awaits one request on the default main context; a cancelled task cancels the request.
class SendAwaiter {
 public:
  SendAwaiter(SoupSession* session, SoupMessage* message) : session_(session), message_(message) {}

  bool await_ready() const noexcept { return false; }
  void bindCancel(CancelState* state) {
    if (state) state->onCancel = [c = cancellable_] { g_cancellable_cancel(c); };
  }
  void await_suspend(std::coroutine_handle<> awaiting) {
    awaiting_ = awaiting;
    soup_session_send_and_read_async(
        session_, message_, G_PRIORITY_DEFAULT, cancellable_,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* self = static_cast<SendAwaiter*>(data);
          GError* error = nullptr;
          self->body_ = soup_session_send_and_read_finish(SOUP_SESSION(source), result, &error);
          if (error) {
            self->failure_ = error->message;
            g_error_free(error);
          }
          self->awaiting_.resume();
        },
        this);
  }
  ManifestFetcher::Reply await_resume() {
    ManifestFetcher::Reply reply;
    if (failure_) {
      reply.failure = *failure_;
    } else {
      reply.status = int(soup_message_get_status(message_));
      if (body_) {
        gsize size = 0;
        const char* bytes = static_cast<const char*>(g_bytes_get_data(body_, &size));
        reply.body.assign(bytes ? bytes : "", size);
      }
    }
    return reply;
  }
  ~SendAwaiter() {
    if (body_) g_bytes_unref(body_);
    g_object_unref(cancellable_);
  }

 private:
  SoupSession* session_;
  SoupMessage* message_;
  GCancellable* cancellable_ = g_cancellable_new();
  std::coroutine_handle<> awaiting_;
  GBytes* body_ = nullptr;
  std::optional<std::string> failure_;
};

class SoupManifestFetcher final : public ManifestFetcher {
 public:
  explicit SoupManifestFetcher(unsigned timeout)
      : session_(soup_session_new_with_options("timeout", timeout, nullptr)) {}

  Task<Reply> get(std::string url, std::string userAgent) override {
    std::unique_ptr<SoupMessage, Call<g_object_unref>> message(soup_message_new("GET", url.c_str()));
    if (!message) co_return Reply{std::string("not a valid address"), 0, {}};
    SoupMessageHeaders* headers = soup_message_get_request_headers(message.get());
    soup_message_headers_replace(headers, "User-Agent", userAgent.c_str());
    SendAwaiter send(session_.get(), message.get());
    co_return co_await send;
  }

 private:
  SessionPtr session_;
};

}  // namespace

std::unique_ptr<ManifestFetcher> makeSoupManifestFetcher(unsigned timeoutSeconds) {
  return std::make_unique<SoupManifestFetcher>(timeoutSeconds);
}

}  // namespace quill::net
