/*
 * Tests the realtime captions path. This covers parsing RealtimeMessages and the audio chunk
 * format, CaptionEvent's JSON, and how RealtimeCaptions builds its socket address from the token
 * answer. With a fake network and a test clock, it also covers the lifecycle: token request,
 * connect, live, paused, reconnect and off. The fixture puts both CaptionInputs, a signed-in flag,
 * a pause flag and an elapsed time into a Setup and records every CaptionEvent, so each test
 * drives the fake socket and clock and compares the events that come out. AllLogLines captures all
 * logging, to show that the token never shows up in a log line.
 */
#include <gtest/gtest.h>

#include <glib.h>

#include <functional>
#include <mutex>

#include "CaptionFakes.h"
#include "core/Clock.h"
#include "core/Log.h"
#include "core/Runtime.h"
#include "recording/RealtimeCaptions.h"
#include "recording/RealtimeMessages.h"

namespace quill {
namespace {

using namespace std::chrono_literals;
using testing::FakeCaptionNetwork;
using testing::FakeCaptionSocket;
namespace RM = RealtimeMessages;

// Every log line while it lives, to prove that no token is ever written.
struct AllLogLines {
  AllLogLines() {
    // Each line is stored as "category: message", the form the tests compare against.
    setLogSinkForTesting([this](LogLevel, std::string_view category, std::string_view message) {
      std::lock_guard g(lock);
      lines.push_back(std::string(category) + ": " + std::string(message));
    });
  }
  // Puts an empty sink back, so logging stops reaching this object once it is destroyed.
  ~AllLogLines() { setLogSinkForTesting({}); }
  std::vector<std::string> all() {
    // Guarded by the lock, because all() may be called while another line is being added.
    std::lock_guard g(lock);
    return lines;
  }
  std::mutex lock;
  std::vector<std::string> lines;
};

// Splits the part after '?' on '&', and each pair at its first '='. Only the value is
// percent-decoded. A key without '=' maps to an empty string, and a repeated key keeps its last
// value.
std::map<std::string, std::string> queryOf(const std::string& url) {
  std::map<std::string, std::string> items;
  const auto q = url.find('?');
  if (q == std::string::npos) return items;
  gchar** pairs = g_strsplit(url.c_str() + q + 1, "&", -1);
  for (gchar** p = pairs; *p; ++p) {
    gchar** kv = g_strsplit(*p, "=", 2);
    gchar* value = g_uri_unescape_string(kv[1] ? kv[1] : "", nullptr);
    items[kv[0]] = value;
    g_free(value);
    g_strfreev(kv);
  }
  g_strfreev(pairs);
  return items;
}

// Keys in the order they appear, not decoded; "a=1&b" gives a and b.
std::vector<std::string> queryKeys(const std::string& url) {
  std::vector<std::string> keys;
  const auto q = url.find('?');
  std::string rest = url.substr(q + 1);
  std::size_t at = 0;
  while (at <= rest.size()) {
    std::size_t end = rest.find('&', at);
    if (end == std::string::npos) end = rest.size();
    const std::string pair = rest.substr(at, end - at);
    keys.push_back(pair.substr(0, pair.find('=')));
    at = end + 1;
  }
  return keys;
}

TEST(RealtimeMessages, ParseTable) {
  struct Case {
    const char* name;
    std::string text;
    RM::Incoming expected;
  };
  for (const Case& c : {
           // Messages are sorted by message_type. Partial text is kept as sent, committed text is
           // trimmed, and other transcript types are ignored. A type containing "error" in any
           // letter case, or an "error" key of any value, becomes an Error. Its text is the error
           // string if there is one, then message, then the type itself.
           Case{"not JSON", "hello", RM::Ignored{}},
           Case{"not an object", "[1]", RM::Ignored{}},
           Case{"session started", R"({"message_type":"session_started"})", RM::Started{}},
           Case{"partial kept as sent", R"({"message_type":"partial_transcript","text":" hi "})",
                RM::Partial{" hi "}},
           Case{"partial without text", R"({"message_type":"partial_transcript"})",
                RM::Partial{""}},
           Case{"committed trimmed",
                "{\"message_type\":\"committed_transcript\",\"text\":\"  word\\n \"}",
                RM::Committed{"word"}},
           Case{"committed only white space",
                R"({"message_type":"committed_transcript","text":"  "})", RM::Committed{""}},
           Case{"committed with timestamps ignored",
                R"({"message_type":"committed_transcript_with_timestamps","text":"x"})",
                RM::Ignored{}},
           Case{"committed with entities ignored",
                R"({"message_type":"committed_transcript_entities","text":"x"})", RM::Ignored{}},
           Case{"transcript with an error key stays a transcript",
                R"({"message_type":"partial_transcript","text":"a","error":"e"})",
                RM::Partial{"a"}},
           Case{"error type in capitals", R"({"message_type":"AuthERROR","message":"expired"})",
                RM::Error{"expired"}},
           Case{"error key of any value", R"({"message_type":"x","error":5,"message":"m"})",
                RM::Error{"m"}},
           Case{"error text first", R"({"message_type":"error","error":"quota","message":"m"})",
                RM::Error{"quota"}},
           Case{"error type alone", R"({"message_type":"input_error"})", RM::Error{"input_error"}},
           Case{"other type", R"({"message_type":"session_info"})", RM::Ignored{}},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RM::parse(c.text), c.expected);
  }
}

TEST(RealtimeMessages, AudioChunkIsByteExact) {
  const std::vector<std::uint8_t> pcm{0x00, 0x01, 0xff};
  EXPECT_EQ(
      RM::audioChunk(pcm),
      R"({"message_type":"input_audio_chunk","audio_base_64":"AAH/","commit":false,"sample_rate":16000})");
  // A quarter second of 16 kHz mono 16-bit PCM.
  EXPECT_EQ(RM::audioChunk(std::vector<std::uint8_t>(8000, 7)).size(), 10758u);
}

TEST(CaptionEvent, LeavesAbsentFieldsOut) {
  // Absent optional fields are left out, the keys come out sorted, and type is set to caption.
  EXPECT_EQ(CaptionEvent{.status = "live"}.toJSON().dump(),
            R"({"status":"live","type":"caption"})");
  CaptionEvent full{.status = "live", .partial = "", .text = "hi", .t = 1.5, .note = "n"};
  EXPECT_EQ(full.toJSON().dump(),
            R"({"note":"n","partial":"","status":"live","t":1.5,"text":"hi","type":"caption"})");
}

TEST(RealtimeCaptionsAddress, QueryItemsInOrder) {
  const nlohmann::json answer{{"token", "t&k=1"}, {"url", "wss://stt.example/v1/rt?x=1#f"}};
  // The answer's own query x=1 and its fragment are dropped. Four items follow in a fixed order,
  // with the token percent-encoded so its '&' and '=' survive. "auto" adds no language_code.
  const auto automatic = RealtimeCaptions::socketURL(answer, "auto");
  ASSERT_TRUE(automatic);
  EXPECT_EQ(automatic->rfind("wss://stt.example/v1/rt?", 0), 0u) << *automatic;
  EXPECT_EQ(automatic->find('#'), std::string::npos) << "a WebSocket address has no fragment";
  EXPECT_EQ(queryKeys(*automatic),
            (std::vector<std::string>{"model_id", "token", "audio_format", "commit_strategy"}));
  EXPECT_EQ(queryOf(*automatic), (std::map<std::string, std::string>{{"model_id", ""},
                                                                     {"token", "t&k=1"},
                                                                     {"audio_format", "pcm_16000"},
                                                                     {"commit_strategy", "vad"}}));
  nlohmann::json full = answer;
  full["model_id"] = "m1";
  full["audio_format"] = "pcm_8000";
  // Given values replace the defaults, and any other language is appended last as language_code.
  const auto english = RealtimeCaptions::socketURL(full, "eng");
  ASSERT_TRUE(english);
  EXPECT_EQ(queryKeys(*english).back(), "language_code");
  EXPECT_EQ(queryOf(*english)["language_code"], "eng");
  EXPECT_EQ(queryOf(*english)["model_id"], "m1");
  EXPECT_EQ(queryOf(*english)["audio_format"], "pcm_8000");
}

TEST(RealtimeCaptionsAddress, TokenTravelsOnlyEncrypted) {
  struct Case {
    const char* url;
    bool allowed;
  };
  for (const Case& c :
       {Case{"wss://stt.example/rt", true}, Case{"WSS://stt.example/rt", true},
        Case{"ws://stt.example/rt", false}, Case{"ws://127.0.0.1:9000/rt", true},
        Case{"ws://127.8.9.10/rt", true}, Case{"ws://localhost:1/rt", true},
        Case{"ws://[::1]:5/rt", true}, Case{"ws://128.0.0.1/rt", false},
        Case{"ws://127.0.0.1.evil.example/rt", false}, Case{"https://stt.example/rt", false},
        Case{"", false}, Case{"not a url", false}}) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(RealtimeCaptions::socketURL({{"token", "t"}, {"url", c.url}}, "auto").has_value(),
              c.allowed);
  }
}

TEST(RealtimeCaptionsAddress, TakeCounts) {
  // The smaller count is taken unless the larger one is big enough, as 13001 against 5000 is and
  // 13000 against 5000 is not. In that case the larger count is taken and the shorter input is
  // padded.
  EXPECT_EQ(RealtimeCaptions::takeCount(20000, 5000), 20000u);
  EXPECT_EQ(RealtimeCaptions::takeCount(9000, 5000), 5000u);
  EXPECT_EQ(RealtimeCaptions::takeCount(5000, 13001), 13001u);
  EXPECT_EQ(RealtimeCaptions::takeCount(5000, 13000), 5000u);
  EXPECT_EQ(RealtimeCaptions::takeCount(0, 0), 0u);
}

class RealtimeCaptionsTest : public ::testing::Test {
 protected:
  std::shared_ptr<RealtimeCaptions> make(std::string language = "auto") {
    // The lambdas read the fixture's fields each time they are called, so a test can change
    // signedIn_, paused_ or elapsed_ and the next call sees the change.
    RealtimeCaptions::Setup setup{
        mic_,
        system_,
        std::move(language),
        [this]() -> Task<std::optional<std::string>> { return accessToken(this); },
        [this] { return elapsed_; },
        [this] { return paused_; },
        [this](const CaptionEvent& event) { events_.push_back(event); }};
    return RealtimeCaptions::make(std::move(setup), network_, clock_);
  }
  static Task<std::optional<std::string>> accessToken(RealtimeCaptionsTest* test) {
    // Returns nothing when signed out, which the failed-start cases expect to report as "not
    // signed in".
    co_return test->signedIn_ ? std::optional<std::string>("user-access") : std::nullopt;
  }
  std::shared_ptr<RealtimeCaptions> started(std::string language = "auto") {
    auto captions = make(std::move(language));
    captions->start();
    // Runs queued work, so the token request and the connect attempt have happened by the time the
    // test looks.
    drainMainContext();
    return captions;
  }
  std::shared_ptr<RealtimeCaptions> live() {
    auto captions = started();
    socket().deliver(R"({"message_type":"session_started"})");
    // Drops the connecting and live events, so the test sees only what follows.
    events_.clear();
    return captions;
  }
  // The newest socket; each reconnect appends another to network_.sockets.
  FakeCaptionSocket& socket() { return *network_.sockets.back(); }
  void feed(CaptionInput& input, std::size_t samples, float value = 0.25f) {
    std::vector<float> buffer(samples, value);
    input.add(AudioBuffer::interleavedFrames(buffer.data(), static_cast<std::int64_t>(samples), 1,
                                             16000));
  }
  static std::size_t pcmBytes(const std::string& message) {
    // 17 is the length of the "audio_base_64":" prefix, so start lands on the first base64
    // character.
    const auto start = message.find("\"audio_base_64\":\"") + 17;
    const auto end = message.find('"', start);
    gsize length = 0;
    // Decodes only to learn the byte length, and frees the decoded bytes at once.
    g_free(g_base64_decode(message.substr(start, end - start).c_str(), &length));
    return length;
  }

  TestClock clock_;
  FakeCaptionNetwork network_;
  std::shared_ptr<CaptionInput> mic_ = std::make_shared<CaptionInput>();
  std::shared_ptr<CaptionInput> system_ = std::make_shared<CaptionInput>();
  bool signedIn_ = true;
  bool paused_ = false;
  // Stamped as t on committed captions, as the first lifecycle test expects.
  double elapsed_ = 12.5;
  std::vector<CaptionEvent> events_;
};

TEST_F(RealtimeCaptionsTest, ConnectsAndTurnsMessagesIntoEvents) {
  auto captions = started("eng");
  EXPECT_EQ(network_.accessTokens, std::vector<std::string>{"user-access"});
  ASSERT_EQ(network_.sockets.size(), 1u);
  EXPECT_EQ(queryOf(socket().url)["token"], "stt-token-1");
  EXPECT_EQ(queryOf(socket().url)["language_code"], "eng");
  EXPECT_EQ(captions->status(), "connecting");

  socket().deliver(R"({"message_type":"session_started"})");
  socket().deliver(R"({"message_type":"partial_transcript","text":"hel"})");
  socket().deliver(R"({"message_type":"committed_transcript","text":" hello \n"})");
  socket().deliver(R"({"message_type":"committed_transcript","text":"   "})");
  socket().deliver(R"({"message_type":"quota_error","error":"quota used up"})");
  socket().deliver(R"({"message_type":"partial_transcript","text":"after"})");
  socket().drop();
  clock_.advance(5s);

  // An all-blank committed transcript still clears the partial but carries no text. After the
  // error nothing more is reported, the socket is closed with 1001, and the later drop starts no
  // reconnect.
  const std::vector<CaptionEvent> expected{
      {.status = "connecting"},
      {.status = "live"},
      {.status = "live", .partial = "hel"},
      {.status = "live", .partial = "", .text = "hello", .t = 12.5},
      {.status = "live", .partial = "", .t = 12.5},
      {.status = "off", .note = "quota used up"}};
  EXPECT_EQ(events_, expected);
  EXPECT_EQ(socket().closes, std::vector<int>{1001});
  EXPECT_EQ(network_.sockets.size(), 1u) << "an error message is not a dropped connection";
}

TEST_F(RealtimeCaptionsTest, StartsPausedWhenTheRecordingIsPaused) {
  paused_ = true;
  auto captions = started();
  socket().deliver(R"({"message_type":"session_started"})");
  EXPECT_EQ(events_.back(), CaptionEvent{.status = "paused"});
  captions->setPaused(false);
  captions->setPaused(true);
  // Four events: connecting, paused at session start, then live and paused again from the two
  // calls.
  EXPECT_EQ(events_.size(), 4u);
  EXPECT_EQ(events_[2], CaptionEvent{.status = "live"});
  EXPECT_EQ(events_[3], CaptionEvent{.status = "paused"});
}

TEST_F(RealtimeCaptionsTest, SetPausedDoesNothingWhileConnectingOrOff) {
  auto captions = started();
  captions->setPaused(true);
  EXPECT_EQ(events_, std::vector<CaptionEvent>{{.status = "connecting"}});
  EXPECT_EQ(captions->status(), "connecting");
}

TEST_F(RealtimeCaptionsTest, EveryNoteOfAFailedStart) {
  struct Case {
    const char* name;
    bool signedIn;
    Result<CaptionTokenAnswer> answer;
    std::string note;
  };
  // The failure note is, in order of preference: the body's cause, then its error, then the HTTP
  // status. A 200 without a token still reports its status. A missing url, or plain ws to a host
  // that is not loopback, reports "bad realtime url".
  const std::vector<Case> cases{
      {"nobody signed in", false, FakeCaptionNetwork::tokenAnswer(), "not signed in"},
      {"request failed", true, fail("network", "Could not connect to the server"),
       "Could not connect to the server"},
      {"cause first", true, CaptionTokenAnswer{403, R"({"cause":"no plan","error":"denied"})"},
       "no plan"},
      {"error next", true, CaptionTokenAnswer{401, R"({"error":"denied"})"}, "denied"},
      {"empty 500", true, CaptionTokenAnswer{500, ""}, "HTTP 500"},
      {"200 without a token", true, CaptionTokenAnswer{200, R"({"url":"wss://a/b"})"}, "HTTP 200"},
      {"no url", true, CaptionTokenAnswer{200, R"({"token":"t"})"}, "bad realtime url"},
      {"plain ws to the world", true, FakeCaptionNetwork::tokenAnswer("ws://stt.example/rt"),
       "bad realtime url"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events_.clear();
    network_.sockets.clear();
    network_.answers = {c.answer};
    signedIn_ = c.signedIn;
    auto captions = started();
    EXPECT_EQ(events_, (std::vector<CaptionEvent>{{.status = "connecting"},
                                                  {.status = "off", .note = c.note}}));
    EXPECT_TRUE(network_.sockets.empty());
    EXPECT_EQ(captions->status(), "off");
  }
}

// Nothing reconnects from "off", so audio gathered afterwards could never be sent: the inputs
// must stop taking it rather than resample and hold ten seconds of it until the recording ends.
TEST_F(RealtimeCaptionsTest, GoingOffForGoodTurnsTheInputsOff) {
  struct Case {
    const char* name;
    std::function<std::shared_ptr<RealtimeCaptions>()> goOff;
  };
  const std::vector<Case> cases{
      {"nobody signed in",
       [this] {
         signedIn_ = false;
         return started();
       }},
      {"the service's error message",
       [this] {
         auto captions = live();
         socket().deliver(R"({"message_type":"quota_error","error":"quota used up"})");
         return captions;
       }},
      {"dropped three times",
       [this] {
         auto captions = started();
         // Each drop waits 800 ms longer than the one before. The first three drops reconnect, and
         // the fourth turns captions off.
         for (int drop = 1; drop <= 4; ++drop) {
           socket().drop();
           clock_.advance(800ms * drop);
         }
         return captions;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    signedIn_ = true;
    network_.sockets.clear();
    auto captions = c.goOff();
    ASSERT_EQ(captions->status(), "off");
    feed(*mic_, 4000);
    feed(*system_, 4000);
    // Once captions are off, feeding either input stores nothing, and snapshot() reports the input
    // off.
    EXPECT_FALSE(mic_->snapshot().on);
    EXPECT_FALSE(system_->snapshot().on);
    EXPECT_EQ(mic_->waiting(), 0u);
    EXPECT_EQ(system_->waiting(), 0u);
    clock_.advance(1s);
    // No socket has sent anything, even after a send tick has passed.
    for (const auto& socket : network_.sockets) EXPECT_TRUE(socket->sent.empty());
  }
}

TEST_F(RealtimeCaptionsTest, ReconnectsThreeTimesThenGivesUp) {
  AllLogLines log;
  auto captions = started();
  for (int drop = 1; drop <= 3; ++drop) {
    SCOPED_TRACE(drop);
    // The drop text carries the token in the address's query. The log line must keep the address
    // but drop the query.
    socket().drop("Connection to wss://stt.example/v1/rt?token=stt-token-1 reset");
    const auto wait = 800ms * drop;
    // One millisecond before the wait ends there is no new socket yet, and at the wait there is:
    // 800, 1600 and 2400 ms.
    clock_.advance(wait - 1ms);
    EXPECT_EQ(network_.sockets.size(), static_cast<std::size_t>(drop));
    clock_.advance(1ms);
    EXPECT_EQ(network_.sockets.size(), static_cast<std::size_t>(drop + 1));
  }
  socket().drop();
  clock_.advance(10s);
  // Every reconnect asks for a fresh access token: one for the start plus three for the
  // reconnects.
  EXPECT_EQ(network_.accessTokens.size(), 4u);
  EXPECT_EQ(network_.sockets.size(), 4u);
  EXPECT_EQ(events_.back(), (CaptionEvent{.status = "off", .note = "dropped three times"}));
  EXPECT_EQ(std::count(events_.begin(), events_.end(), CaptionEvent{.status = "connecting"}), 4);
  for (const auto& line : log.all()) EXPECT_EQ(line.find("stt-token-1"), std::string::npos) << line;
  const auto lines = log.all();
  EXPECT_EQ(
      std::count(lines.begin(), lines.end(),
                 "Captions: caption socket closed: Connection to wss://stt.example/v1/rt reset"),
      3);
}

TEST_F(RealtimeCaptionsTest, SessionStartedResetsTheDropCount) {
  auto captions = started();
  for (int round = 0; round < 3; ++round) {
    socket().drop();
    clock_.advance(3s);
  }
  socket().deliver(R"({"message_type":"session_started"})");
  socket().drop();
  // 800 ms is the first wait again, so the drop count has started over.
  clock_.advance(800ms);
  EXPECT_EQ(network_.sockets.size(), 5u) << "the count starts again after a session started";
  EXPECT_NE(captions->status(), "off");
}

TEST_F(RealtimeCaptionsTest, IgnoresAReplacedSocket) {
  auto captions = live();
  auto first = network_.sockets.front();
  first->drop();
  clock_.advance(800ms);
  ASSERT_EQ(network_.sockets.size(), 2u);
  events_.clear();
  first->deliver(R"({"message_type":"partial_transcript","text":"old"})");
  first->drop();
  // Five seconds is long enough for a reconnect caused by the stale drop to show up, and none
  // does.
  clock_.advance(5s);
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(network_.sockets.size(), 2u);
}

TEST_F(RealtimeCaptionsTest, StopDuringTheTokenRequest) {
  network_.gate.held = true;
  auto captions = started();
  captions->stop();
  network_.gate.release();
  drainMainContext();
  // Stopping while the token request is held still ends in off once the request is released, with
  // this note, and no socket is opened.
  EXPECT_EQ(events_, (std::vector<CaptionEvent>{{.status = "connecting"},
                                                {.status = "off", .note = "bad realtime url"}}));
  EXPECT_TRUE(network_.sockets.empty());
}

TEST_F(RealtimeCaptionsTest, StopClosesNormallyAndEmptiesTheInputs) {
  auto captions = live();
  feed(*mic_, 100);
  captions->stop();
  // Stop closes with 1000, whereas the service's error message closed with 1001.
  EXPECT_EQ(socket().closes, std::vector<int>{1000});
  EXPECT_FALSE(mic_->snapshot().on);
  EXPECT_EQ(mic_->waiting(), 0u);
  EXPECT_FALSE(system_->snapshot().on);
  // Messages that arrive after stop() produce no events.
  socket().deliver(R"({"message_type":"partial_transcript","text":"late"})");
  clock_.advance(1s);
  EXPECT_TRUE(events_.empty());
}

TEST_F(RealtimeCaptionsTest, SendsFourTimesASecondWhatBothInputsHold) {
  auto captions = live();
  feed(*mic_, 20000);
  feed(*system_, 5000);
  clock_.advance(250ms);
  ASSERT_EQ(socket().sent.size(), 1u);
  // At 2 bytes a sample, 40000 bytes are 20000 samples: the microphone's whole 20000, with the
  // system's 5000 padded to match, as takeCount(20000, 5000) gives.
  EXPECT_EQ(pcmBytes(socket().sent[0]), 40000u) << "20000 samples of each, system padded";
  EXPECT_EQ(mic_->waiting(), 0u);

  feed(*mic_, 9000);
  feed(*system_, 5000);
  clock_.advance(250ms);
  ASSERT_EQ(socket().sent.size(), 2u);
  // takeCount(9000, 5000) is 5000, so 10000 bytes are sent and 4000 microphone samples wait for
  // the next tick.
  EXPECT_EQ(pcmBytes(socket().sent[1]), 10000u);
  EXPECT_EQ(mic_->waiting(), 4000u);
}

TEST_F(RealtimeCaptionsTest, DrainsWithoutSendingWhilePaused) {
  auto captions = live();
  paused_ = true;
  captions->setPaused(true);
  feed(*mic_, 4000);
  feed(*system_, 4000);
  clock_.advance(250ms);
  EXPECT_TRUE(socket().sent.empty());
  // While paused, the tick still empties the inputs, so audio from the pause is never sent later.
  EXPECT_EQ(mic_->waiting(), 0u);
  paused_ = false;
  captions->setPaused(false);
  feed(*mic_, 1000);
  feed(*system_, 1000);
  clock_.advance(250ms);
  ASSERT_EQ(socket().sent.size(), 1u);
  EXPECT_EQ(pcmBytes(socket().sent[0]), 2000u) << "only the audio after the resume";
}

TEST_F(RealtimeCaptionsTest, AFailedSendIsLoggedWithoutItsAddress) {
  AllLogLines log;
  auto captions = live();
  // The failure text carries the address with its token. The log line keeps the address without
  // its query, and the status stays live.
  socket().sendFailure = "not open: wss://stt.example/v1/rt?token=stt-token-1";
  feed(*mic_, 100);
  feed(*system_, 100);
  clock_.advance(250ms);
  EXPECT_EQ(captions->status(), "live");
  const auto lines = log.all();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "Captions: caption send failed: not open: wss://stt.example/v1/rt"),
            lines.end());
}

}  // namespace
}  // namespace quill
