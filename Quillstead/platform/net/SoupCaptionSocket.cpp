/*
 * Opens a caption WebSocket with libsoup and passes its text messages and its end to a
 * CaptionSocketListener. A shared_ptr owns the socket. Callbacks reach it only through heap
 * weak_ptrs, or through signal handlers that detach() disconnects, so none fires on a freed
 * socket. A bad address, a failed handshake and a close by the service all end in fail(), which
 * tells the listener at most once. releaseWhenClosed keeps a closing connection alive until its
 * close handshake ends.
 */
#include "platform/net/SoupCaptionSocket.h"

#include <libsoup/soup.h>

#include "core/CallDeleter.h"

namespace quill {

namespace {

using MessagePtr = std::unique_ptr<SoupMessage, Call<g_object_unref>>;
using CancellablePtr = std::unique_ptr<GCancellable, Call<g_object_unref>>;

SoupSession* captionSession() {
  // One session for every caption run; lives as long as the process.
  static SoupSession* session = soup_session_new_with_options("timeout", 10, nullptr);
  return session;
}

// Lets a closing connection finish its close handshake after its owner is gone.
void releaseWhenClosed(SoupWebsocketConnection* connection) {
  if (soup_websocket_connection_get_state(connection) == SOUP_WEBSOCKET_STATE_CLOSED) {
    // Possibly inside the connection's own "closed" emission: let it end first.
    g_idle_add_once(
        +[](gpointer closed) { g_object_unref(closed); }, connection);
    return;
  }
  // Still open or closing: the reference from connect_finish is dropped once the closed signal
  // fires.
  g_signal_connect(connection, "closed", G_CALLBACK(+[](SoupWebsocketConnection* closed, gpointer) {
                     g_object_unref(closed);
                   }),
                   nullptr);
}

class SoupCaptionSocket final : public CaptionSocket,
                                public std::enable_shared_from_this<SoupCaptionSocket> {
 public:
  explicit SoupCaptionSocket(CaptionSocketListener listener) : listener_(std::move(listener)) {}

  // Cancelling a pending handshake still runs connected(), which then finds no socket and closes
  // any connection it got.
  ~SoupCaptionSocket() override {
    g_cancellable_cancel(cancellable_.get());
    detach();
  }

  // Needs an owning shared_ptr to exist already, as openSoupCaptionSocket provides; otherwise
  // weak_from_this is empty and any failure is dropped unreported.
  void connect(const std::string& url) {
    MessagePtr message(soup_message_new("GET", url.c_str()));
    if (!message) {
      // Reported like any failed connection, after the caller has stored the socket.
      auto weak = new std::weak_ptr<SoupCaptionSocket>(weak_from_this());
      g_idle_add_once(
          +[](gpointer data) {
            std::unique_ptr<std::weak_ptr<SoupCaptionSocket>> holder(
                static_cast<std::weak_ptr<SoupCaptionSocket>*>(data));
            if (auto self = holder->lock()) self->fail("not a WebSocket address");
          },
          weak);
      return;
    }
    // connected() frees this heap weak_ptr. GIO calls it once, whether the handshake succeeds,
    // fails or is cancelled.
    soup_session_websocket_connect_async(
        captionSession(), message.get(), nullptr, nullptr, G_PRIORITY_DEFAULT, cancellable_.get(),
        &SoupCaptionSocket::connected, new std::weak_ptr<SoupCaptionSocket>(weak_from_this()));
  }

  // Fails before the handshake finishes and once the connection has left the open state.
  Result<void> sendText(std::string text) override {
    if (!connection_ ||
        soup_websocket_connection_get_state(connection_) != SOUP_WEBSOCKET_STATE_OPEN)
      return quill::fail("network", "the caption socket is not open");
    soup_websocket_connection_send_text(connection_, text.c_str());
    return {};
  }

  void close(int code) override {
    // Set first, so a handshake that still completes is closed with code 1000 instead of adopted,
    // and no failure is reported.
    done_ = true;
    g_cancellable_cancel(cancellable_.get());
    if (connection_ &&
        soup_websocket_connection_get_state(connection_) == SOUP_WEBSOCKET_STATE_OPEN)
      soup_websocket_connection_close(connection_, static_cast<gushort>(code), nullptr);
    detach();
  }

 private:
  static void connected(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::weak_ptr<SoupCaptionSocket>> holder(
        static_cast<std::weak_ptr<SoupCaptionSocket>*>(data));
    GError* error = nullptr;
    SoupWebsocketConnection* connection =
        soup_session_websocket_connect_finish(SOUP_SESSION(source), result, &error);
    auto self = holder->lock();
    // The socket is gone or already closed: close any open connection and release it, reporting
    // nothing.
    if (!self || self->done_) {
      if (connection) {
        if (soup_websocket_connection_get_state(connection) == SOUP_WEBSOCKET_STATE_OPEN)
          soup_websocket_connection_close(connection, 1000, nullptr);
        releaseWhenClosed(connection);
      }
      g_clear_error(&error);
      return;
    }
    if (!connection) {
      const std::string text = error ? error->message : "the WebSocket handshake failed";
      g_clear_error(&error);
      self->fail(text);
      return;
    }
    // The handlers get the raw pointer; detach() disconnects them before the socket dies.
    self->connection_ = connection;
    self->handlers_[0] = g_signal_connect(connection, "message", G_CALLBACK(&message), self.get());
    self->handlers_[1] = g_signal_connect(connection, "error", G_CALLBACK(&errored), self.get());
    self->handlers_[2] = g_signal_connect(connection, "closed", G_CALLBACK(&closed), self.get());
  }

  static void message(SoupWebsocketConnection*, gint, GBytes* bytes, gpointer data) {
    auto* self = static_cast<SoupCaptionSocket*>(data);
    gsize size = 0;
    const auto* raw = static_cast<const gchar*>(g_bytes_get_data(bytes, &size));
    // Invalid UTF-8 is replaced rather than passed on. The length is passed, so no terminating
    // zero is needed.
    gchar* valid = g_utf8_make_valid(raw ? raw : "", static_cast<gssize>(size));
    std::string text = valid;
    g_free(valid);
    // Keeps the socket alive if the listener drops its last reference while handling the message.
    auto keep = self->shared_from_this();
    if (!self->done_ && self->listener_.message) self->listener_.message(*self, std::move(text));
  }

  static void errored(SoupWebsocketConnection*, GError* error, gpointer data) {
    auto* self = static_cast<SoupCaptionSocket*>(data);
    // Kept so that the closed signal that follows reports this text instead of the close code.
    if (error) self->lastError_ = error->message;
  }

  static void closed(SoupWebsocketConnection* connection, gpointer data) {
    auto* self = static_cast<SoupCaptionSocket*>(data);
    std::string text = self->lastError_;
    // For example, no error and close code 1011 give "closed by the service (code 1011)".
    if (text.empty())
      text = "closed by the service (code " +
             std::to_string(soup_websocket_connection_get_close_code(connection)) + ")";
    auto keep = self->shared_from_this();
    self->fail(text);
  }

  void fail(const std::string& text) {
    if (done_) return;
    done_ = true;
    // Moved out so the listener may drop or replace the socket from its callback. It is reset
    // because a moved-from std::function has no guaranteed state.
    auto listener = std::move(listener_);
    listener_ = {};
    if (listener.failed) listener.failed(*this, text);
  }

  void detach() {
    listener_ = {};
    if (!connection_) return;
    // The handlers go before the connection, so no signal from its close reaches this socket.
    for (gulong& handler : handlers_) {
      if (handler) g_signal_handler_disconnect(connection_, handler);
      handler = 0;
    }
    releaseWhenClosed(std::exchange(connection_, nullptr));
  }

  CaptionSocketListener listener_;
  CancellablePtr cancellable_{g_cancellable_new()};
  SoupWebsocketConnection* connection_ = nullptr;
  gulong handlers_[3] = {0, 0, 0};
  std::string lastError_;
  // Set once the listener was told or close() ran. After that, no message or failure is delivered.
  bool done_ = false;
};

}  // namespace

std::shared_ptr<CaptionSocket> openSoupCaptionSocket(std::string url,
                                                     CaptionSocketListener listener) {
  auto socket = std::make_shared<SoupCaptionSocket>(std::move(listener));
  socket->connect(url);
  return socket;
}

}  // namespace quill
