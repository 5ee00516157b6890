// Live captions over the real libsoup WebSocket and HTTP transport, against the local token
// endpoint and the scripted WebSocket server; time for sends and reconnects is the test clock's.
#include <gtest/gtest.h>

#include <mutex>

#include "TestHttpServer.h"
#include "TestWebSocketServer.h"
#include "cloud/SiteCaptionNetwork.h"
#include "core/Clock.h"
#include "core/Log.h"
#include "core/Runtime.h"
#include "platform/net/SoupCaptionSocket.h"
#include "platform/net/SoupTransport.h"
#include "recording/RealtimeCaptions.h"

namespace quill {
namespace {

using namespace std::chrono_literals;
using test::ScriptedReply;
using test::TestHttpServer;
using test::TestWebSocketServer;

constexpr const char* sttToken = "stt-secret-token-7f3a";
constexpr const char* accessToken = "user-access-token-91bc";

class LiveCaptions : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink may be called from transport threads, so lines are appended under logLock_. Each
    // line is category, colon, message, which is the shape logged() matches on.
    setLogSinkForTesting([this](LogLevel, std::string_view category, std::string_view message) {
      std::lock_guard g(logLock_);
      log_.push_back(std::string(category) + ": " + std::string(message));
    });
    // The stale query on this URL does not survive: the first test's target carries only model_id,
    // token and the audio settings.
    answerWith(ws_.url("/v1/realtime?stale=1"));
  }
  void TearDown() override {
    // Stops the captions before releasing them, then clears the sink, whose lambda holds this and
    // must not outlive the fixture.
    if (captions_) captions_->stop();
    captions_.reset();
    setLogSinkForTesting({});
  }
  void answerWith(const std::string& url) {
    http_.on(
        "/api/stt-token",
        ScriptedReply::json(
            nlohmann::json{{"token", sttToken}, {"url", url}, {"model_id", "rt-model"}}.dump()));
  }
  void start() {
    // The time function's 3.5 is what a committed transcript carries as t. The token function
    // always yields the same access token, which the token request sends as its bearer.
    RealtimeCaptions::Setup setup{mic_,
                                  system_,
                                  "eng",
                                  []() -> Task<std::optional<std::string>> { return token(); },
                                  [] { return 3.5; },
                                  [] { return false; },
                                  [this](const CaptionEvent& event) { events_.push_back(event); }};
    captions_ = RealtimeCaptions::make(std::move(setup), network_, clock_);
    captions_->start();
  }
  static Task<std::optional<std::string>> token() { co_return std::string(accessToken); }
  std::vector<std::string> log() {
    std::lock_guard g(logLock_);
    return log_;
  }
  int logged(const std::string& prefix) {
    int n = 0;
    for (const auto& line : log()) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
  // Counts "connecting" events; the drop tests show one per connection, the first included.
  int connecting() const {
    return static_cast<int>(
        std::count(events_.begin(), events_.end(), CaptionEvent{.status = "connecting"}));
  }
  void expectNoSecretLogged() {
    for (const auto& line : log()) {
      EXPECT_EQ(line.find(sttToken), std::string::npos) << line;
      EXPECT_EQ(line.find(accessToken), std::string::npos) << line;
    }
  }

  TestHttpServer http_;
  TestWebSocketServer ws_;
  TestClock clock_;
  std::shared_ptr<HTTPTransport> transport_ = makeSoupTransport();
  SiteCaptionNetwork network_{*transport_, http_.baseUrl(), &openSoupCaptionSocket};
  std::shared_ptr<CaptionInput> mic_ = std::make_shared<CaptionInput>();
  std::shared_ptr<CaptionInput> system_ = std::make_shared<CaptionInput>();
  std::shared_ptr<RealtimeCaptions> captions_;
  std::vector<CaptionEvent> events_;
  std::mutex logLock_;
  std::vector<std::string> log_;
};

TEST_F(LiveCaptions, EventsInOrderAudioOutAndANormalClose) {
  ws_.setScript([](std::size_t, const TestWebSocketServer::Record&) {
    return TestWebSocketServer::Script{
        std::nullopt,
        {R"({"message_type":"session_started"})",
         R"({"message_type":"partial_transcript","text":"good mor"})",
         R"({"message_type":"committed_transcript","text":" good morning "})"},
        false};
  });
  start();
  ASSERT_TRUE(runUntil([&] { return events_.size() >= 4; }));
  // Four events in order: connecting; live on session_started; the partial; then the committed
  // text, trimmed of its spaces, with the partial cleared and t taken from the time function.
  EXPECT_EQ(events_, (std::vector<CaptionEvent>{
                         {.status = "connecting"},
                         {.status = "live"},
                         {.status = "live", .partial = "good mor"},
                         {.status = "live", .partial = "", .text = "good morning", .t = 3.5}}));

  const auto requests = http_.requestsTo("/api/stt-token");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  // The token request is a bodyless POST authorized by the user's access token.
  EXPECT_EQ(requests[0].header("Authorization"), std::string("Bearer ") + accessToken);
  EXPECT_EQ(requests[0].bodySize, 0u);
  EXPECT_EQ(SiteCaptionNetwork::tokenRequest(http_.baseUrl(), accessToken).idleTimeout, 10s);
  const auto record = ws_.records().at(0);
  // The realtime token travels only in the socket's query string, next to the model id from the
  // token answer and the language given in Setup.
  EXPECT_EQ(record.target, std::string("/v1/realtime?model_id=rt-model&token=") + sttToken +
                               "&audio_format=pcm_16000&commit_strategy=vad&language_code=eng");

  // 4000 mono frames at 16000 Hz are 250 ms on each input, so advancing the test clock by 250 ms
  // makes one chunk due.
  std::vector<float> quarter(4000, 0.5f);
  mic_->add(AudioBuffer::interleavedFrames(quarter.data(), 4000, 1, 16000));
  system_->add(AudioBuffer::interleavedFrames(quarter.data(), 4000, 1, 16000));
  clock_.advance(250ms);
  ASSERT_TRUE(runUntil([&] { return !ws_.records().at(0).received.empty(); }));
  const std::string sent = ws_.records().at(0).received[0];
  // The exact size pins the encoded chunk for this 250 ms of audio, and the prefix shows it goes
  // out as input_audio_chunk.
  EXPECT_EQ(sent.size(), 10758u);
  EXPECT_EQ(sent.rfind(R"({"message_type":"input_audio_chunk","audio_base_64":")", 0), 0u);

  captions_->stop();
  ASSERT_TRUE(runUntil([&] { return ws_.records().at(0).closeCode.has_value(); }));
  // 1000 is the WebSocket normal closure, sent by stop().
  EXPECT_EQ(ws_.records().at(0).closeCode, 1000);
  expectNoSecretLogged();
}

TEST_F(LiveCaptions, AnErrorMessageClosesGoingAway) {
  ws_.setScript([](std::size_t, const TestWebSocketServer::Record&) {
    return TestWebSocketServer::Script{std::nullopt,
                                       {R"({"message_type":"session_started"})",
                                        R"({"message_type":"auth_error","error":"token expired"})"},
                                       false};
  });
  start();
  ASSERT_TRUE(
      runUntil([&] { return ws_.records().size() == 1 && ws_.records()[0].closeCode; }));
  // An error message from the server makes the client close with 1001, going away. Captions then
  // turn off with the error text as the note.
  EXPECT_EQ(ws_.records()[0].closeCode, 1001);
  EXPECT_EQ(events_.back(), (CaptionEvent{.status = "off", .note = "token expired"}));
  // Five seconds is more than any reconnect delay in the drop test, so a single token request
  // shows that no reconnect was tried.
  clock_.advance(5s);
  EXPECT_EQ(http_.requestsTo("/api/stt-token").size(), 1u) << "an error is no drop: no reconnect";
}

TEST_F(LiveCaptions, FourTokenRequestsThenDroppedThreeTimes) {
  ws_.setScript([](std::size_t, const TestWebSocketServer::Record&) {
    return TestWebSocketServer::Script{std::nullopt, {}, true};
  });
  start();
  // Each round waits for the logged close, then advances 800 ms times the round (800, 1600, then
  // 2400 ms) before the next connection appears. The reconnect delay grows by 800 ms with each
  // drop.
  for (int drop = 1; drop <= 3; ++drop) {
    SCOPED_TRACE(drop);
    ASSERT_TRUE(runUntil([&] { return logged("Captions: caption socket closed: ") == drop; }));
    clock_.advance(800ms * drop);
    ASSERT_TRUE(runUntil([&] { return static_cast<int>(ws_.connections()) == drop + 1; }));
  }
  ASSERT_TRUE(runUntil([&] { return !events_.empty() && events_.back().status == "off"; }));
  EXPECT_EQ(events_.back().note, "dropped three times");
  // Four connections, each preceded by its own token request and its own connecting event.
  EXPECT_EQ(http_.requestsTo("/api/stt-token").size(), 4u);
  EXPECT_EQ(connecting(), 4);
  expectNoSecretLogged();
}

TEST_F(LiveCaptions, ARefusedHandshakeCountsAsADrop) {
  ws_.setScript([](std::size_t index, const TestWebSocketServer::Record&) {
    TestWebSocketServer::Script script;
    // Only the first connection is refused at the handshake; the retry after 800 ms is greeted and
    // goes live.
    if (index == 0)
      script.refuseWith = 403;
    else
      script.greet = {R"({"message_type":"session_started"})"};
    return script;
  });
  start();
  ASSERT_TRUE(runUntil([&] { return logged("Captions: caption socket closed: ") == 1; }));
  // upgraded stays false for a refused handshake, yet the close is logged and retried like any
  // drop.
  EXPECT_FALSE(ws_.records()[0].upgraded);
  clock_.advance(800ms);
  ASSERT_TRUE(runUntil([&] { return captions_->status() == "live"; }));
  EXPECT_EQ(connecting(), 2);
  expectNoSecretLogged();
}

TEST_F(LiveCaptions, PlainWebSocketToTheWorldIsRefused) {
  // A plain ws URL to a host other than the local server is rejected before any connection. The
  // events are connecting, then off.
  answerWith("ws://192.0.2.7/v1/realtime");
  start();
  ASSERT_TRUE(runUntil([&] { return events_.size() == 2; }));
  EXPECT_EQ(events_.back(), (CaptionEvent{.status = "off", .note = "bad realtime url"}));
  EXPECT_EQ(ws_.connections(), 0u);
}

}  // namespace
}  // namespace quill
