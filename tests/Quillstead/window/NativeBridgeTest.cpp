/*
 * Tests NativeBridge's static encoding of statuses and events into compact JSON with sorted keys,
 * its handling of non-finite numbers, and the objects it builds for replies. It also checks the
 * offline page's host and BridgeEntry's rules: admit() deciding, from the sender and command,
 * whether a relayed message is turned into a BridgeCommand or refused with a reason, and
 * RelayMessage::parse normalising the sender.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "cloud/LocalMeetings.h"
#include "window/BridgeEntry.h"
#include "window/BridgeEvent.h"
#include "window/BridgeStatus.h"
#include "window/NativeBridge.h"

namespace quill::window {
namespace {

// With only these two flags set, the rest of the defaults encode as state "idle" with no jobs and
// no recording.
BridgeStatus idle() {
  BridgeStatus s;
  s.permissionsReady = true;
  s.cloudConfigured = true;
  return s;
}

TEST(NativeBridge, EncodesRecordsAsCompactSortedJSON) {
  BridgeStatus recording = idle();
  recording.state = "recording";
  // The positional fields map, in order, to folder, started_at, elapsed, paused, mic, system,
  // system_silent and source in the expected text; the integer 0 for system comes out as 0.0.
  recording.recording = BridgeStatus::Recording{
      "2026-12-10-205150", "2026-12-10T20:51:50Z", 12.5, false, 0.25, 0, true, "All system audio"};
  // Absent optionals are left out: the first job encodes with only folder and state.
  recording.jobs = {{"f1", std::nullopt, "running", std::nullopt, std::nullopt},
                    {"f2", "週會/Weekly", "failed", "notes", "no network"}};
  recording.email = "a@b.c";

  BridgeEvent ready{"ready"};
  ready.folder = "f";
  ready.title = "t";
  ready.ask = true;
  ready.counts = BridgeEvent::Counts{60, 2, 3};

  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  // Keys come out sorted with no spaces, and the slash and non-ASCII title are written as they
  // are, not escaped.
  const Case cases[] = {
      {"idle status leaves absent optionals out", NativeBridge::encode(idle()),
       R"({"cloud_configured":true,"jobs":[],"needs_restart":false,"pending_consent":0,)"
       R"("permissions_ready":true,"state":"idle","type":"status"})"},
      {"recording status, jobs, slash and Chinese written plainly", NativeBridge::encode(recording),
       R"({"cloud_configured":true,"email":"a@b.c","jobs":[{"folder":"f1","state":"running"},)"
       R"({"error":"no network","folder":"f2","state":"failed","step":"notes","title":"週會/Weekly"}],)"
       R"("needs_restart":false,"pending_consent":0,"permissions_ready":true,"recording":)"
       R"({"elapsed":12.5,"folder":"2026-12-10-205150","mic":0.25,"paused":false,"source":"All system audio",)"
       R"("started_at":"2026-12-10T20:51:50Z","system":0.0,"system_silent":true},"state":"recording","type":"status"})"},
      {"open event", NativeBridge::encode(BridgeEvent::open("#/local/x")),
       R"({"hash":"#/local/x","type":"open"})"},
      {"ready event with every key", NativeBridge::encode(ready),
       R"({"ask":true,"counts":{"duration_sec":60,"notes_chars":2,"transcript_chars":3},)"
       R"("folder":"f","title":"t","type":"ready"})"},
      {"sign-out event", NativeBridge::encode(BridgeEvent{"signedOut"}), R"({"type":"signedOut"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.text, c.expected);
  }
}

TEST(NativeBridge, NonFiniteNumbersGiveNull) {
  // A non-finite number anywhere in the record turns the whole encoding into null rather than a
  // partial object.
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    BridgeStatus s = idle();
    s.recording = BridgeStatus::Recording{"f", "t", 1, false, bad, 0, false, "x"};
    EXPECT_EQ(NativeBridge::encode(s), "null");
    EXPECT_TRUE(NativeBridge::object(s).is_null());
  }
}

TEST(NativeBridge, ObjectsForReplies) {
  const nlohmann::json status = NativeBridge::object(idle());
  EXPECT_EQ(status["state"], "idle");
  EXPECT_FALSE(status.contains("recording"));
  EXPECT_TRUE(NativeBridge::object(std::vector<LocalMeeting>{}).is_array());
  EXPECT_TRUE(NativeBridge::object(std::vector<LocalMeeting>{}).empty());
  LocalMeeting m;
  m.folder = "f";
  EXPECT_EQ(NativeBridge::object(std::vector<LocalMeeting>{m})[0]["folder"], "f");
  // Equal statuses encode to identical text.
  EXPECT_EQ(idle(), idle());
  EXPECT_EQ(NativeBridge::encode(idle()), NativeBridge::encode(idle()));
}

TEST(NativeBridge, OfflineBaseIsUnderInvalid) {
  EXPECT_EQ(NativeBridge::offlineBase(), "https://" + NativeBridge::offlineHost() + "/");
  // .invalid is a reserved name that never resolves, so no real site can be this host.
  EXPECT_TRUE(NativeBridge::offlineHost().ends_with(".invalid"));
}

TEST(BridgeEntry, AdmitsBySender) {
  const std::set<std::string> hosts{"app.velto.ai", "127.0.0.1", "site.example"};
  const nlohmann::json hello{{"cmd", "hello"}};
  const nlohmann::json keep{{"cmd", "keepLocal"}, {"folder", "f"}};
  const std::string offline = NativeBridge::offlineHost();
  struct Case {
    const char* name;
    BridgeSender sender;
    nlohmann::json body;
    // An empty refusal marks a case that must be admitted.
    std::string refusal;  // empty: admitted
  };
  // The rules shown: only the main frame; the command is parsed before the host is checked, so an
  // unknown command from a foreign host reports the command; allowed hosts need https except
  // loopback over http; the offline host may only send offline commands, and only over https.
  const Case cases[] = {
      {"site over https", {true, "https", "app.velto.ai"}, keep, ""},
      {"loopback site over http", {true, "http", "127.0.0.1"}, keep, ""},
      {"sub-frame", {false, "https", "app.velto.ai"}, hello, "only the main frame may use velto"},
      {"parse before host", {true, "https", "evil.example"}, {{"cmd", "nope"}}, "unknown cmd nope"},
      {"other host", {true, "https", "evil.example"}, hello, "not allowed from evil.example"},
      {"allowed host over plain http",
       {true, "http", "site.example"},
       hello,
       "not allowed from site.example"},
      {"offline page, offline command", {true, "https", offline}, hello, ""},
      {"offline page, other command",
       {true, "https", offline},
       keep,
       "not allowed from " + offline},
      {"offline host over http", {true, "http", offline}, hello, "not allowed from " + offline},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // admit() yields either the command or the refusal text.
    const auto admitted = admit(RelayMessage{c.sender, c.body}, hosts);
    if (c.refusal.empty()) {
      EXPECT_TRUE(std::holds_alternative<BridgeCommand>(admitted));
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(admitted));
      EXPECT_EQ(std::get<std::string>(admitted), c.refusal);
    }
  }
}

TEST(BridgeEntry, ReadsTheRelayRecord) {
  const auto message = RelayMessage::parse(
      R"({"top":true,"scheme":"HTTPS","host":"App.Velto.AI","body":{"cmd":"hello"}})");
  ASSERT_TRUE(message);
  EXPECT_EQ(message->sender, (BridgeSender{true, "https", "app.velto.ai"}));
  EXPECT_EQ(message->body["cmd"], "hello");
  EXPECT_FALSE(RelayMessage::parse(R"({"scheme":"https","host":"x","body":{}})"));
  EXPECT_FALSE(RelayMessage::parse("not json"));
}

}  // namespace
}  // namespace quill::window
