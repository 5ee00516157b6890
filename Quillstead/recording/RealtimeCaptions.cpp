/*
 * Runs one live-caption session on the main context. connect asks the setup for an access token,
 * trades it for a service token over the network, builds the WebSocket address, opens the socket
 * and starts sendLoop, which calls sendChunk every sendPeriod to drain equal counts from both
 * inputs and send them mixed. Socket messages and closes come back through a listener that holds
 * the object weakly and reach received and dropped; dropped schedules reconnectLater with a
 * growing delay. status_ moves between "connecting", "live", "paused" and "off", and each change
 * goes out through the setup's emit callback.
 */
#include "recording/RealtimeCaptions.h"

#include <glib.h>

#include <memory>
#include <variant>

#include "core/Json.h"
#include "core/NetAddress.h"
#include "core/Runtime.h"
#include "recording/RealtimeMessages.h"

namespace quill {

namespace {

// Deleter that lets unique_ptr release a GUri with g_uri_unref.
struct UriUnref {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};

// With no allowed characters and UTF-8 not kept, every reserved character is percent-escaped, so a
// token holding '&' or '=' cannot split the query.
std::string escaped(const std::string& value) {
  gchar* text = g_uri_escape_string(value.c_str(), nullptr, FALSE);
  std::string out = text;
  g_free(text);
  return out;
}

// The token answer read leniently: anything but a JSON object counts as an empty object.
nlohmann::json lenient(const std::string& body) {
  auto parsed = json::parse(body);
  if (!parsed || !parsed->is_object()) return nlohmann::json::object();
  return *parsed;
}

}  // namespace

// The constructor is private and the object always lives in a shared_ptr, because start and
// dropped call shared_from_this.
std::shared_ptr<RealtimeCaptions> RealtimeCaptions::make(Setup setup, CaptionNetwork& network,
                                                         Clock& clock) {
  return std::shared_ptr<RealtimeCaptions>(new RealtimeCaptions(std::move(setup), network, clock));
}

RealtimeCaptions::RealtimeCaptions(Setup setup, CaptionNetwork& network, Clock& clock)
    : setup_(std::move(setup)), network_(network), clock_(clock) {}

// The send loop holds the object only weakly, but cancelling it here ends its pending sleep as
// well.
RealtimeCaptions::~RealtimeCaptions() { sendTask_.cancel(); }

std::optional<std::string> RealtimeCaptions::socketURL(const nlohmann::json& answer,
                                                       std::string_view language) {
  // A missing "url" becomes an empty string, which fails to parse and yields none.
  const std::string url = json::getString(answer, "url").value_or("");
  GError* error = nullptr;
  // Parsed as encoded, so existing escapes in the path stay as sent when the address is rebuilt.
  std::unique_ptr<GUri, UriUnref> uri(g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, &error));
  g_clear_error(&error);
  if (!uri || !g_uri_get_host(uri.get()) || !*g_uri_get_host(uri.get())) return std::nullopt;
  // The query carries the speech-to-text token: never in clear beyond this machine.
  gchar* lowered = g_ascii_strdown(g_uri_get_scheme(uri.get()), -1);
  // Lowercased first, so "WSS" and "wss" pass alike; plain ws is accepted only when the host is a
  // loopback address.
  const std::string scheme = lowered;
  g_free(lowered);
  if (scheme != "wss" && !(scheme == "ws" && net::isLoopbackHost(g_uri_get_host(uri.get()))))
    return std::nullopt;

  // The service's own query and fragment are dropped; only these items go in. audio_format
  // defaults to pcm_16000 when the answer has none.
  std::string query =
      "model_id=" + escaped(json::getString(answer, "model_id").value_or("")) +
      "&token=" + escaped(json::getString(answer, "token").value_or("")) +
      "&audio_format=" + escaped(json::getString(answer, "audio_format").value_or("pcm_16000")) +
      "&commit_strategy=vad";
  // "auto" sends no language_code, leaving the language to the service.
  if (language != "auto") query += "&language_code=" + escaped(std::string(language));
  // Scheme, userinfo, host, port and path come from the service's URL; a port of -1 means none to
  // g_uri_build.
  std::unique_ptr<GUri, UriUnref> built(g_uri_build(
      G_URI_FLAGS_ENCODED, scheme.c_str(), g_uri_get_userinfo(uri.get()), g_uri_get_host(uri.get()),
      g_uri_get_port(uri.get()), g_uri_get_path(uri.get()), query.c_str(), nullptr));
  gchar* text = g_uri_to_string(built.get());
  std::string out = text;
  g_free(text);
  return out;
}

// When the inputs differ by more than skewLimit the larger count is taken: mic 10000, system 1000
// differ by 9000, so 10000. Within the limit the smaller is taken: 5000 and 4000 give 4000,
// leaving 1000 mic samples for the next send.
std::size_t RealtimeCaptions::takeCount(std::size_t mic, std::size_t system) {
  const std::size_t larger = std::max(mic, system), smaller = std::min(mic, system);
  return larger - smaller > skewLimit ? larger : smaller;
}

// The inputs start before the socket exists; until the run is live, sendChunk drains what they
// gather without sending it.
void RealtimeCaptions::start() {
  setup_.mic->start();
  setup_.system->start();
  spawn(connect(shared_from_this()));
}

// stopped_ is set first, so a connect still awaiting, and any late message or close, ends without
// acting.
void RealtimeCaptions::stop() {
  stopped_ = true;
  sendTask_.cancel();
  if (socket_) socket_->close(1000);
  socket_.reset();
  receiving_ = false;
  setup_.mic->stop();
  setup_.system->stop();
}

// Ignored while connecting or off, so pausing can never revive a run that went off.
void RealtimeCaptions::setPaused(bool paused) {
  if (status_ != "live" && status_ != "paused") return;
  status_ = paused ? "paused" : "live";
  emitStatus();
}

void RealtimeCaptions::emitStatus() { setup_.emit(CaptionEvent{.status = status_}); }

// Also used for a service error message, where received closes the socket afterwards.
void RealtimeCaptions::goOff(std::string note) {
  status_ = "off";
  // Nothing reconnects from "off", so nothing would ever send what the inputs gather: without
  // this they resample and buffer ten seconds of both tracks for the rest of the recording.
  sendTask_.cancel();
  setup_.mic->stop();
  setup_.system->stop();
  setup_.emit(CaptionEvent{.status = status_, .note = std::move(note)});
}

// self keeps the object alive across the awaits; each failed step ends the run with a note instead
// of retrying.
Task<void> RealtimeCaptions::connect(std::shared_ptr<RealtimeCaptions> self) {
  if (self->stopped_) co_return;
  self->status_ = "connecting";
  self->emitStatus();

  auto asking = self->setup_.accessToken();
  const std::optional<std::string> access = co_await std::move(asking);
  if (!access) {
    self->goOff("not signed in");
    co_return;
  }
  auto request = self->network_.requestToken(*access);
  const Result<CaptionTokenAnswer> answer = co_await std::move(request);
  if (!answer) {
    self->goOff(answer.error().message);
    co_return;
  }
  const nlohmann::json body = lenient(answer->body);
  // A 200 answer without a token also ends the run; the note prefers the body's "cause", then its
  // "error", then the status, e.g. "HTTP 401".
  if (answer->status != 200 || !json::getString(body, "token")) {
    if (auto cause = json::getString(body, "cause")) {
      self->goOff(*cause);
    } else if (auto error = json::getString(body, "error")) {
      self->goOff(*error);
    } else {
      self->goOff("HTTP " + std::to_string(answer->status));
    }
    co_return;
  }
  const auto url = socketURL(body, self->setup_.language);
  if (self->stopped_ || !url) {
    self->goOff("bad realtime url");
    co_return;
  }

  std::weak_ptr<RealtimeCaptions> weak = self;
  // Both callbacks hold the object weakly, so an open socket never keeps a finished run alive.
  CaptionSocketListener listener{[weak](CaptionSocket& from, std::string text) {
                                   if (auto owner = weak.lock()) owner->received(from, text);
                                 },
                                 [weak](CaptionSocket& from, std::string error) {
                                   if (auto owner = weak.lock()) owner->dropped(from, error);
                                 }};
  self->socket_ = self->network_.open(*url, std::move(listener));
  // The status stays "connecting" until the service's session-started message arrives in received.
  self->receiving_ = true;
  // Any loop left from an earlier socket is cancelled first, so only one loop sends at a time.
  self->sendTask_.cancel();
  // The loop gets the clock by pointer and the object weakly, so a pending sleep holds nothing
  // alive.
  self->sendTask_ = spawn(sendLoop(weak, self->socket_, &self->clock_));
}

Task<void> RealtimeCaptions::sendLoop(std::weak_ptr<RealtimeCaptions> weak,
                                      std::shared_ptr<CaptionSocket> socket, Clock* clock) {
  for (;;) {
    auto pause = sleepFor(*clock, sendPeriod);
    co_await pause;
    auto self = weak.lock();
    if (!self) co_return;
    // The lock lasts for one chunk only; the loop ends once the object is gone.
    self->sendChunk(socket);
  }
}

void RealtimeCaptions::sendChunk(const std::shared_ptr<CaptionSocket>& socket) {
  const std::size_t n = takeCount(setup_.mic->waiting(), setup_.system->waiting());
  if (n == 0) return;
  // Both inputs lose the same n samples even when nothing is sent below, keeping the two aligned.
  const std::vector<float> mic = setup_.mic->take(n);
  const std::vector<float> system = setup_.system->take(n);
  // Drained but not sent while connecting, paused or off, so no old audio follows a resume.
  if (setup_.paused() || status_ != "live" || !socket_ || socket_ != socket) return;
  // A failed send is only logged, with URL secrets removed; the next tick tries again with fresh
  // audio.
  const auto sent = socket->sendText(RealtimeMessages::audioChunk(CaptionMix::pcm16(mic, system)));
  if (!sent) logger_.error("caption send failed: ", net::withoutURLSecrets(sent.error().message));
}

void RealtimeCaptions::received(CaptionSocket& from, const std::string& text) {
  // Messages from an older socket, after stop, or after an error message are dropped.
  if (!socket_ || socket_.get() != &from || stopped_ || !receiving_) return;
  const RealtimeMessages::Incoming incoming = RealtimeMessages::parse(text);
  if (std::holds_alternative<RealtimeMessages::Started>(incoming)) {
    // A started session resets the drop count, so only drops without a successful start in between
    // add up.
    tries_ = 0;
    status_ = setup_.paused() ? "paused" : "live";
    emitStatus();
  } else if (const auto* partial = std::get_if<RealtimeMessages::Partial>(&incoming)) {
    setup_.emit(CaptionEvent{.status = status_, .partial = partial->text});
  } else if (const auto* committed = std::get_if<RealtimeMessages::Committed>(&incoming)) {
    // The empty partial clears the shown partial line; text is set only when the committed
    // transcript is non-empty, stamped with the recording's elapsed time.
    CaptionEvent event{.status = status_, .partial = ""};
    if (!committed->text.empty()) event.text = committed->text;
    event.t = setup_.elapsed();
    setup_.emit(event);
  } else if (const auto* error = std::get_if<RealtimeMessages::Error>(&incoming)) {
    goOff(error->text);
    // receiving_ goes false before the close, so the close that follows is ignored by dropped and
    // never triggers a reconnect.
    receiving_ = false;
    socket_->close(1001);
  }
}

void RealtimeCaptions::dropped(CaptionSocket& from, const std::string& error) {
  if (!socket_ || socket_.get() != &from || stopped_ || !receiving_) return;
  logger_.notice("caption socket closed: ", net::withoutURLSecrets(error));
  socket_.reset();
  receiving_ = false;
  // Delays grow with the count: 800 ms after the first drop, 1600 after the second, 2400 after the
  // third; the fourth goes off.
  ++tries_;
  if (tries_ > maxDrops) {
    goOff("dropped three times");
    return;
  }
  spawn(reconnectLater(shared_from_this(), reconnectStep * tries_));
}

Task<void> RealtimeCaptions::reconnectLater(std::shared_ptr<RealtimeCaptions> self,
                                            Clock::Duration delay) {
  // Holds the object strongly for the wait; connect itself returns at once if stop came meanwhile.
  auto pause = sleepFor(self->clock_, delay);
  co_await pause;
  auto again = connect(self);
  co_await std::move(again);
}

}  // namespace quill
