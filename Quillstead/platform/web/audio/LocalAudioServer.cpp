/*
 * Runs a loopback HTTP server on a port the system chooses. Its /audio/ handler checks this run's
 * random token in the path, then wraps each GET in a ServerTask and hands it to the
 * LocalAudioHandler. The handler drives the task through respond, send, whenReady, finish or fail.
 * The message stays paused between chunks, and the task holds back the handler's next step until
 * every chunk it has appended has been written, which keeps memory bounded by the client's pace.
 * When the message finishes or its client disconnects, the task asks the handler to stop it. url()
 * builds the addresses pages use, from the port learned after listening.
 */
#include "platform/web/audio/LocalAudioServer.h"

#include <libsoup/soup.h>

#include <array>
#include <cstdint>
#include <map>
#include <random>

#include "core/Log.h"
#include "core/LogText.h"
#include "platform/GObjectRef.h"
#include "window/LocalAudioHandler.h"

namespace quill::web {

namespace {

using window::AudioTask;
using window::LocalAudioHandler;

const Logger& log() {
  static const Logger logger("LocalAudio");
  return logger;
}

// Draws four 32-bit words from random_device and writes each as eight hex digits, giving 32
// characters.
std::string randomToken() {
  std::random_device device;
  std::string token;
  static const char digits[] = "0123456789abcdef";
  for (int i = 0; i < 4; ++i) {
    std::uint32_t word = device();
    // Takes the low four bits as one hex digit, then shifts the next four into place, so each word
    // is written low digit first.
    for (int j = 0; j < 8; ++j, word >>= 4) token += digits[word & 15];
  }
  return token;  // 128 bits
}

// One per process: only the app's own pages learn it, through the bridge. Never logged.
const std::string& processToken() {
  static const std::string token = randomToken();
  return token;
}

// Takes as long whatever the first differing byte, so a guess learns nothing from the timing.
bool sameText(const std::string& a, const std::string& b) {
  // Tokens of another length are refused at once; only the length is learned from that.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // The OR of every byte's XOR is zero only when all bytes match.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// One request of a media element, answered chunk by chunk as the client takes them.
class ServerTask final : public AudioTask, public std::enable_shared_from_this<ServerTask> {
 public:
  // Holding its own reference keeps the message alive for as long as the task lives.
  ServerTask(SoupServerMessage* message, std::string url, std::optional<std::string> page)
      : message_(shareRef(message)), url_(std::move(url)), page_(std::move(page)) {}

  // Must run once the task is held by a shared_ptr.
  void watch(LocalAudioHandler& handler) {
    handler_ = &handler;
    signals_ = {
        SignalConnection(message_.get(), "finished", G_CALLBACK(&ServerTask::onEnded), this),
        SignalConnection(message_.get(), "disconnected", G_CALLBACK(&ServerTask::onEnded), this),
        SignalConnection(message_.get(), "wrote-chunk", G_CALLBACK(&ServerTask::onWroteChunk),
                         this)};
  }

  std::optional<std::string> url() const override { return url_; }
  std::optional<std::string> rangeHeader() const override {
    const char* range = soup_message_headers_get_one(
        soup_server_message_get_request_headers(message_.get()), "Range");
    if (!range) return std::nullopt;
    return std::string(range);
  }
  std::optional<std::string> mainDocument() const override { return page_; }
  // Content-Length goes through libsoup's own setter so the body is sent with that length. A value
  // that is not a number parses as 0.
  bool respond(int status, const std::map<std::string, std::string>& headers) override {
    soup_server_message_set_status(message_.get(), static_cast<guint>(status), nullptr);
    SoupMessageHeaders* out = soup_server_message_get_response_headers(message_.get());
    for (const auto& [name, value] : headers) {
      if (name == "Content-Length")
        soup_message_headers_set_content_length(out, g_ascii_strtoll(value.c_str(), nullptr, 10));
      else
        soup_message_headers_replace(out, name.c_str(), value.c_str());
    }
    // With accumulation off, libsoup drops each chunk once it has been written, so a long file is
    // never held whole in memory.
    soup_message_body_set_accumulate(soup_server_message_get_response_body(message_.get()), FALSE);
    responded_ = true;
    return true;
  }
  void send(const char* data, std::size_t size) override {
    if (gone_) return;
    // Counts a chunk that has been appended but not yet written; onWroteChunk counts it back down.
    ++unwritten_;
    soup_message_body_append(soup_server_message_get_response_body(message_.get()),
                             SOUP_MEMORY_COPY, data, size);
    // serve paused the message; unpausing lets libsoup write the new chunk.
    soup_server_message_unpause(message_.get());
  }
  void whenReady(std::function<void()> next) override {
    if (unwritten_ == 0) {
      // Nothing is left to write, so the next step runs now through the base class.
      AudioTask::whenReady(std::move(next));
    } else {
      // Otherwise it waits for the last pending chunk to be written. Only one step is held, so a
      // second call replaces the first.
      next_ = std::move(next);
    }
  }
  void finish() override {
    if (gone_) return;
    // Marks the end of the body; once it is written the message emits "finished" and onEnded runs.
    soup_message_body_complete(soup_server_message_get_response_body(message_.get()));
    soup_server_message_unpause(message_.get());
  }
  void fail(const std::string&) override {
    if (gone_) return;
    // Before any headers have gone out, the failure can still be answered as a plain 400.
    if (!responded_) {
      soup_server_message_set_status(message_.get(), SOUP_STATUS_BAD_REQUEST, nullptr);
      soup_server_message_unpause(message_.get());
      return;
    }
    // Headers are out: the client learns of the failure from a connection that ends early.
    gone_ = true;
    // Stealing the connection takes it from libsoup. Closing it then ends the response short of
    // its length.
    GRef<GIOStream> connection(soup_server_message_steal_connection(message_.get()));
    if (connection) g_io_stream_close(connection.get(), nullptr, nullptr);
  }

 private:
  // The answer is complete or its client left: the handler lets go of the task. The task's own
  // hold keeps it alive until the handler returns.
  static void onEnded(SoupServerMessage*, gpointer data) {
    // The lock fails once no shared_ptr holds the task, so a signal that arrives late does
    // nothing.
    auto task = static_cast<ServerTask*>(data)->weak_from_this().lock();
    if (!task) return;
    // Setting gone_ makes any later send, finish or fail do nothing.
    task->gone_ = true;
    task->handler_->stop(task.get());
  }

  static void onWroteChunk(SoupServerMessage*, gpointer data) {
    auto* self = static_cast<ServerTask*>(data);
    // Guards the count against going below zero.
    if (self->unwritten_ > 0) --self->unwritten_;
    if (self->unwritten_ == 0 && self->next_)
      self->AudioTask::whenReady(std::exchange(self->next_, {}));
  }

  GRef<SoupServerMessage> message_;
  std::string url_;
  std::optional<std::string> page_;
  LocalAudioHandler* handler_ = nullptr;
  std::array<SignalConnection, 3> signals_;
  // The number of chunks appended but not yet written; while it is above 0, whenReady defers.
  int unwritten_ = 0;
  // Set once the status and headers are set; it decides how fail reports an error.
  bool responded_ = false;
  bool gone_ = false;
  std::function<void()> next_;
};

}  // namespace

// Everything the server's callback needs. It lives on the heap, so its address, given to libsoup
// as user data, stays the same.
struct LocalAudioServer::State {
  State(LocalAudioHandler& h, std::function<std::optional<std::string>()> p)
      : handler(h), page(std::move(p)), token(processToken()) {}

  static void serve(SoupServer*, SoupServerMessage* message, const char*, GHashTable*,
                    gpointer data) {
    auto* self = static_cast<State*>(data);
    const std::string method = soup_server_message_get_method(message);
    if (method != "GET") {
      // Any method other than GET is answered 405.
      soup_server_message_set_status(message, SOUP_STATUS_METHOD_NOT_ALLOWED, nullptr);
      return;
    }
    // The path as sent, still percent-encoded: /audio/<token>/<key>.
    const std::string path = g_uri_get_path(soup_server_message_get_uri(message));
    const std::string prefix = "/audio/";
    // The slash that ends the token. In "/audio/ab12/song%20a" it sits at index 11, so the token
    // is "ab12" and the key is "song%20a".
    const auto slash = path.find('/', prefix.size());
    if (const auto refusal = self->tokenRefusal(path, prefix, slash)) {
      soup_server_message_set_status(message, SOUP_STATUS_FORBIDDEN, nullptr);
      return;
    }
    // The key keeps its percent-encoding, and the page is asked for at request time.
    auto task = std::make_shared<ServerTask>(
        message, "velto-local://audio/" + path.substr(slash + 1), self->page());
    // watch connects the signals before the handler starts, so an answer that completes at once
    // still reaches onEnded.
    task->watch(self->handler);
    // The pause stops libsoup from sending an empty answer when serve returns; send, finish or
    // fail unpause it.
    soup_server_message_pause(message);
    self->handler.start(task);
  }

  // Why a request does not carry this run's token (an address from an earlier run, or made up),
  // logged without any token; none when it does.
  std::optional<std::string> tokenRefusal(const std::string& path, const std::string& prefix,
                                          std::size_t slash) const {
    std::optional<std::string> refusal;
    if (slash == std::string::npos)
      refusal = "no token";
    else if (!sameText(path.substr(prefix.size(), slash - prefix.size()), token))
      refusal = "a token that is not this run's";
    if (refusal) {
      // Only the key, shortened by boundedForLog, goes into the log; the token is never logged.
      const std::string key = slash == std::string::npos ? std::string() : path.substr(slash + 1);
      log().error("local audio 403: refused a request with ", *refusal, " for key ",
                  boundedForLog(key));
    }
    return refusal;
  }

  LocalAudioHandler& handler;
  std::function<std::optional<std::string>()> page;
  std::string token;
  GRef<SoupServer> server;
  // Stays 0 unless listening succeeds and reports a URI.
  int port = 0;
};

LocalAudioServer::LocalAudioServer(LocalAudioHandler& handler,
                                   std::function<std::optional<std::string>()> page)
    : state_(std::make_unique<State>(handler, std::move(page))) {
  State& s = *state_;
  s.server.reset(SOUP_SERVER(soup_server_new("server-header", "Velto", nullptr)));
  // Handles every path under /audio/; other paths get libsoup's default answer.
  soup_server_add_handler(s.server.get(), "/audio/", &State::serve, &s, nullptr);
  GError* error = nullptr;
  if (!soup_server_listen_local(s.server.get(), 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
    static const Logger windowLog("MainWindow");
    windowLog.error("local audio server did not start: ", error ? error->message : "?");
    g_clear_error(&error);
    return;
  }
  GSList* uris = soup_server_get_uris(s.server.get());
  // The port comes from the first URI the server reports. The list and each URI in it are freed
  // next.
  if (uris) s.port = g_uri_get_port(static_cast<GUri*>(uris->data));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

// Stops listening before State and its server are destroyed.
LocalAudioServer::~LocalAudioServer() { soup_server_disconnect(state_->server.get()); }

std::string LocalAudioServer::url(const std::string& key) const {
  // Escapes every reserved character, so "a b/c" becomes "a%20b%2Fc". A key's own slashes then add
  // no path segments, and serve still finds the token at the first slash.
  char* escaped = g_uri_escape_string(key.c_str(), nullptr, FALSE);
  std::string out = "http://127.0.0.1:" + std::to_string(state_->port) + "/audio/" + state_->token +
                    "/" + escaped;
  g_free(escaped);
  return out;
}

}  // namespace quill::web
