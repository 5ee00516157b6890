/*
 * Checks RecordingSession's recording side: start() against permission and recorder failures,
 * folder naming, setPaused() with activeSeconds(), track health counters and the session.json
 * summary, including recordTestResult. A Rig wires the session to a test clock and fake recorders,
 * permissions and processing. Its start() spawns the session's start and drains the main context,
 * so the permission answer and recorder starts are done before any assertion. Time passes only
 * through clock.advance, which drives the five-second summary rewrites and the system refresh
 * calls the tests count. Audio reaches the session through the fake recorders' track meters,
 * filled by feed().
 */
#include "recording/RecordingSession.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "../RunTask.h"
#include "../TempFolder.h"
#include "SessionFakes.h"
#include "core/Time.h"

namespace quill {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using testing::FakePermissions;
using testing::FakeProcessing;
using testing::FakeRecorders;
using testing::LogLines;
using testing::readJSON;
using testing::readText;
using testing::runTask;
using testing::TempFolder;
using testing::writeText;
using State = RecordingSession::State;

// Every start in this file happens at this instant. Its folder is named from the UTC time as
// year-month-day then hour-minute-second, with "-2" appended on a collision.
const WallTime t0 = *parseISO8601("2026-12-10T20:51:50Z");
// The StartFailed message expected when the microphone permission is refused.
const std::string micDenied =
    "No microphone to record from. Choose your microphone as the input device in the sound settings";

struct Rig {
  TestClock clock{t0};
  FakeRecorders recorders;
  FakePermissions permissions;
  FakeProcessing processing;
  TempFolder home;
  fs::path recordings = home / "recordings";
  RecordingSession session{{clock, recorders, permissions, processing, recordings}};

  void start(bool test = false) {
    spawn(session.start(test));
    drainMainContext();
  }
  // std::get throws if the session is not Recording, so call this only after a start that
  // succeeded.
  fs::path folder() const { return std::get<RecordingSession::Recording>(*session.state).folder; }
  Json summary(const fs::path& folder) const { return readJSON(folder / "session.json"); }
};

// Feeds one mono block at 48 kHz, all samples at the given peak. The fatal assertion returns only
// from feed, not from the calling test, so a null meter fails the test without stopping it.
void feed(TrackMeter* meter, std::int64_t frames, float peak) {
  ASSERT_NE(meter, nullptr);
  std::vector<float> samples(static_cast<std::size_t>(frames), peak);
  meter->add(AudioBuffer::interleavedFrames(samples.data(), frames, 1, 48000));
}

// Both tracks count from the same moment and end at the same moment, and the summary
// never claims more than the shorter track holds.
TEST(RecordingSessionStop, TheDurationIsWhatTheTracksHold) {
  struct Case {
    const char* name;
    std::optional<double> system, mic;
    double duration;
  };
  for (const Case& c : {Case{"tracks a little short", 59.5, 59.8, 59.5},
                        Case{"tracks longer than the clock", 61.0, 60.5, 60.0},
                        Case{"tracks that do not say", std::nullopt, std::nullopt, 60.0}}) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.start();
    const fs::path folder = rig.folder();
    const auto started = rig.clock.now();
    rig.clock.advance(60s);
    rig.recorders.script.systemSeconds = c.system;
    rig.recorders.script.micSeconds = c.mic;
    ASSERT_EQ(rig.session.stop(), folder);
    // Both recorders get the same steady-clock start and end instants, so their lengths are
    // comparable.
    EXPECT_EQ(rig.recorders.script.meetingStarts,
              (std::vector<std::chrono::steady_clock::time_point>{started, started}));
    EXPECT_EQ(rig.recorders.script.meetingEnds,
              (std::vector<std::chrono::steady_clock::time_point>{started + 60s, started + 60s}));
    EXPECT_EQ(rig.summary(folder)["duration_seconds"], c.duration);
  }
}

// Starts the system track before the microphone. A system failure stops the system recorder and
// never builds the microphone. A microphone failure stops both. A refused permission builds no
// recorder and creates no folder.
TEST(RecordingSessionStart, EndsInRecordingOrAFailedStart) {
  struct Case {
    const char* name;
    bool grant;
    std::optional<std::string> systemFailure, micFailure;
    State expected;
    std::vector<std::string> calls;
  };
  const fs::path placeholder;
  const std::vector<Case> cases{
      {"both recorders start",
       true,
       std::nullopt,
       std::nullopt,
       RecordingSession::Recording{placeholder, t0},
       {"system start system.caf all", "mic start mic.caf"}},
      {"microphone refused: no folder, no recorder",
       false,
       std::nullopt,
       std::nullopt,
       RecordingSession::StartFailed{micDenied},
       {}},
      {"system audio fails: the microphone never starts",
       true,
       "tap broke",
       std::nullopt,
       RecordingSession::StartFailed{"tap broke"},
       {"system start system.caf all", "system stop"}},
      {"microphone fails: system audio is stopped again",
       true,
       std::nullopt,
       "no microphone input available",
       RecordingSession::StartFailed{"no microphone input available"},
       {"system start system.caf all", "mic start mic.caf", "system stop", "mic stop"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogLines log;
    Rig rig;
    rig.permissions.grant = c.grant;
    rig.recorders.script.systemFailure = c.systemFailure;
    rig.recorders.script.micFailure = c.micFailure;
    rig.start();
    EXPECT_EQ(rig.recorders.script.calls, c.calls);
    if (std::holds_alternative<RecordingSession::Recording>(c.expected)) {
      // The folder name comes from the start time, and the new summary records it as unfinished
      // with zero duration.
      const fs::path folder = rig.recordings / "2026-12-10-205150";
      EXPECT_EQ(*rig.session.state, (State{RecordingSession::Recording{folder, t0}}));
      const Json summary = rig.summary(folder);
      EXPECT_EQ(summary["finished"], false);
      EXPECT_EQ(summary["duration_seconds"], 0.0);
      EXPECT_EQ(summary["started_at"], "2026-12-10T20:51:50Z");
      EXPECT_EQ(log.count("Session: recording to " + folder.string()), 1);
    } else {
      EXPECT_EQ(*rig.session.state, c.expected);
      // The microphone recorder is built only when the system track started, so it is counted only
      // in the microphone failure case.
      EXPECT_EQ(rig.recorders.script.micMade, c.micFailure ? 1 : 0);
      // A refused permission is not logged as a start failure. Only the two recorder failures log
      // their message.
      EXPECT_EQ(log.count("Session: start failed: " +
                          c.systemFailure.value_or(c.micFailure.value_or(""))),
                c.grant ? 1 : 0);
    }
    // The recordings folder is created only after the permission is granted, even if a recorder
    // then fails.
    EXPECT_EQ(fs::exists(rig.recordings), c.grant);
  }
}

// With the permission answer held back, the second start sees a start already in progress and
// makes no second request. A third start while recording also builds no extra recorder.
TEST(RecordingSessionStart, ASecondStartWhileAwaitingTheMicrophoneDoesNothing) {
  Rig rig;
  rig.permissions.holdAnswer = true;
  spawn(rig.session.start(false));
  spawn(rig.session.start(false));
  drainMainContext();
  EXPECT_EQ(rig.permissions.requests, 1);
  rig.permissions.answer(true);
  drainMainContext();
  rig.start();  // and one more press once recording: no effect either
  EXPECT_EQ(rig.recorders.script.systemMade, 1);
  EXPECT_EQ(rig.recorders.script.micMade, 1);
  ASSERT_TRUE(std::holds_alternative<RecordingSession::Recording>(*rig.session.state));
  EXPECT_EQ(rig.session.stop(), rig.recordings / "2026-12-10-205150");
}

// Two starts in the same second would share a folder name, so the second gets "-2" and each keeps
// its own system track file.
TEST(RecordingSessionStart, TwoStartsInOneSecondKeepBothRecordings) {
  Rig rig;
  rig.start();
  const fs::path first = rig.folder();
  ASSERT_TRUE(rig.session.stop());
  rig.start();
  const fs::path second = rig.folder();
  rig.session.stop();
  EXPECT_EQ(first.filename(), "2026-12-10-205150");
  EXPECT_EQ(second.filename(), "2026-12-10-205150-2");
  EXPECT_EQ(readText(first / "system.caf"), "system 1");
  EXPECT_EQ(readText(second / "system.caf"), "system 2");
  EXPECT_EQ(rig.summary(first)["finished"], true);
}

// setPaused() returns false when idle. Time spent paused is left out of activeSeconds() and the
// summary's duration.
TEST(RecordingSessionPause, PausesResumesAndStops) {
  LogLines log;
  Rig rig;
  EXPECT_FALSE(rig.session.setPaused(true));
  EXPECT_EQ(rig.session.stop(), std::nullopt);  // idle: nothing written
  EXPECT_FALSE(fs::exists(rig.recordings));
  EXPECT_EQ(rig.session.activeSeconds(t0), 0);

  rig.session.source = AudioSource::app("org.example.Player", "Player");
  rig.start();
  const fs::path folder = rig.folder();
  // Changing the source while recording does not alter recordingSource; the change applies from
  // the next start.
  rig.session.source = AudioSource::allSystem();  // applies from the next start
  EXPECT_EQ(*rig.session.recordingSource, AudioSource::app("org.example.Player", "Player"));

  rig.clock.advance(30s);
  EXPECT_TRUE(rig.session.setPaused(true));
  // Pausing twice returns true both times but logs and pauses the recorders only once.
  EXPECT_TRUE(rig.session.setPaused(true));
  EXPECT_EQ(log.count("Session: recording paused"), 1);
  rig.clock.advance(30s);
  // The pause began at 30 s, so both 45 s and 60 s report 30 active seconds.
  EXPECT_DOUBLE_EQ(rig.session.activeSeconds(t0 + 45s), 30);
  EXPECT_DOUBLE_EQ(rig.session.activeSeconds(t0 + 60s), 30);
  EXPECT_TRUE(rig.session.setPaused(false));
  rig.clock.advance(30s);
  // 30 s before the pause plus 30 s after resuming at 60 s gives 60 at 90 s.
  EXPECT_DOUBLE_EQ(rig.session.activeSeconds(t0 + 90s), 60);
  EXPECT_TRUE(rig.session.setPaused(true));
  rig.clock.advance(10s);

  // stop() while paused resumes first, which is why "resumed" is logged twice and the final 10 s
  // paused are left out of the 60 s duration.
  EXPECT_EQ(rig.session.stop(), folder);
  EXPECT_EQ(log.count("Session: recording resumed"), 2);
  EXPECT_EQ(*rig.session.state, State{RecordingSession::Idle{}});
  EXPECT_EQ(*rig.session.lastFolder, folder);
  EXPECT_FALSE(*rig.session.isPaused);
  EXPECT_EQ(rig.session.activeSeconds(t0 + 100s), 0);
  const Json summary = rig.summary(folder);
  EXPECT_EQ(summary["duration_seconds"], 60.0);
  EXPECT_EQ(summary["finished"], true);
  EXPECT_EQ(summary["tracks"][0]["source"], "app audio org.example.Player (process tap)");
  // "system refresh" appears once per five seconds of unpaused time: six in each 30 s stretch and
  // none while paused.
  EXPECT_EQ(rig.recorders.script.calls,
            (std::vector<std::string>{"system start system.caf org.example.Player",
                                      "mic start mic.caf",
                                      "system refresh",
                                      "system refresh",
                                      "system refresh",
                                      "system refresh",
                                      "system refresh",
                                      "system refresh",
                                      "system paused",
                                      "mic paused",
                                      "system resumed",
                                      "mic resumed",
                                      "system refresh",
                                      "system refresh",
                                      "system refresh",
                                      "system refresh",
                                      "system refresh",
                                      "system refresh",
                                      "system paused",
                                      "mic paused",
                                      "system resumed",
                                      "mic resumed",
                                      "system stop",
                                      "mic stop"}));
  EXPECT_FALSE(summary.contains("test"));
}

// A track counts as silent while its peaks stay very low, and as missing data while no frames
// arrive. Each condition is logged once when it reaches 10 s.
TEST(RecordingSessionHealth, CountsSilenceAndMissingDataInTheSummary) {
  LogLines log;
  Rig rig;
  rig.start(true);
  const fs::path folder = rig.folder();
  // The system track plays for 10 s, then goes quiet but keeps sending frames;
  // the microphone sends nothing after 5 s.
  for (int round = 0; round < 6; ++round) {
    if (round < 2) feed(rig.recorders.script.systemMeter, 48000 * 5, 0.5f);
    if (round >= 2) feed(rig.recorders.script.systemMeter, 48000 * 5, 0.0005f);
    if (round < 1) feed(rig.recorders.script.micMeter, 48000 * 5, 0.25f);
    rig.clock.advance(5s);
  }
  Json summary = rig.summary(folder);
  EXPECT_EQ(summary["finished"], false);
  EXPECT_EQ(summary["test"], true);
  // Rounds 2 to 5 send only quiet frames, so 4 rounds of 5 s give 20 s silent and no missing data.
  EXPECT_EQ(summary["tracks"][0]["silent_sec"], 20.0);  // no new sound after 10 s
  EXPECT_EQ(summary["tracks"][0]["no_data_sec"], 0.0);
  // The microphone sends only in round 0, so the other 5 rounds give 25 s both silent and without
  // data.
  EXPECT_EQ(summary["tracks"][1]["silent_sec"], 25.0);
  EXPECT_EQ(summary["tracks"][1]["no_data_sec"], 25.0);
  EXPECT_EQ(log.count("Session: system track: no sound for 10.000000 s"), 1);
  EXPECT_EQ(log.count("Session: mic track: no sound for 10.000000 s"), 1);
  EXPECT_EQ(log.count("Session: mic track: no frames written for 10.000000 s"), 1);
  EXPECT_TRUE(*rig.session.systemSilent);
  EXPECT_EQ(log.count("Session: menu: system track silent true"), 1);

  feed(rig.recorders.script.systemMeter, 48000 * 5, 0.5f);
  rig.clock.advance(5s);
  // Loud frames end the silent stretch, which is logged as its full length of 20 s.
  EXPECT_EQ(log.count("Session: system track: sound back after 20.000000 s"), 1);
  EXPECT_FALSE(*rig.session.systemSilent);

  // A paused stretch is neither silence nor missing data; the summary is still
  // rewritten every 5 s and the meters keep their last levels.
  rig.session.setPaused(true);
  const double level = rig.session.systemActivity->level;
  // Removing the file shows it is written again while paused: 30 s of rounds plus 5 s before the
  // pause gives 35.
  fs::remove(folder / "session.json");
  rig.clock.advance(5s);
  EXPECT_EQ(rig.summary(folder)["duration_seconds"], 35.0);
  rig.clock.advance(55s);
  EXPECT_EQ(rig.session.systemActivity->level, level);
  rig.session.setPaused(false);
  rig.session.stop();
  summary = rig.summary(folder);
  // The microphone's missing data grew to 30 s during the 5 s before the pause and stayed there
  // across the paused minute.
  EXPECT_EQ(summary["tracks"][1]["no_data_sec"], 30.0);
  EXPECT_EQ(summary["duration_seconds"], 35.0);
}

// Golden files: set QUILL_UPDATE_GOLDEN=1 to rewrite them after a deliberate change.
void expectGolden(const fs::path& file, const std::string& name) {
  const fs::path golden = fs::path(QUILL_SOURCE_DIR) / "tests/Quillstead/recording/golden" / name;
  const std::string text = readText(file);
  if (std::getenv("QUILL_UPDATE_GOLDEN")) writeText(golden, text);
  EXPECT_EQ(text, readText(golden)) << name;
}

// Eighteen 5 s rounds make 90 s. Rounds 6 to 11 are paused and get no audio, leaving 60 s of
// recorded time.
TEST(RecordingSessionSummary, MatchesTheGoldenFiles) {
  Rig rig;
  rig.start(true);
  const fs::path folder = rig.folder();
  expectGolden(folder / "session.json", "session-started.json");
  // 90 s with a 30 s pause: tones on both tracks at known levels.
  for (int round = 0; round < 18; ++round) {
    if (round == 6) rig.session.setPaused(true);
    if (round == 12) rig.session.setPaused(false);
    if (round < 6 || round >= 12) {
      feed(rig.recorders.script.systemMeter, 48000 * 5, round % 2 ? 1.0f : 0.5f);
      // Microphone blocks are 16000 × 5 frames, but feed() labels every block 48 kHz.
      feed(rig.recorders.script.micMeter, 16000 * 5, round % 3 ? 0.0005f : 0.0316f);
    }
    if (round == 3) {
      // Another writer's keys survive the five-second rewrite.
      Json withTitle = rig.summary(folder);
      withTitle["title"] = "Weekly sync";
      withTitle["language"] = "eng";
      writeText(folder / "session.json", withTitle.dump());
    }
    rig.clock.advance(5s);
  }
  rig.session.stop();
  expectGolden(folder / "session.json", "session-finished.json");
  // Twelve tones heard once each; the 30 s pause is no audible time.
  EXPECT_NEAR(rig.session.systemActivity->audibleSeconds, 1.2, 1e-9);

  RecordingSession::recordTestResult(folder,
                                     {TestProblem::micSilent(), TestProblem::systemNeedsRestart()});
  // An empty problem list after a failing one must replace the earlier result, which the passed
  // golden file checks.
  RecordingSession::recordTestResult(folder, {});
  expectGolden(folder / "session.json", "session-test-passed.json");
  RecordingSession::recordTestResult(folder,
                                     {TestProblem::micSilent(), TestProblem::systemNeedsRestart()});
  expectGolden(folder / "session.json", "session-test-failed.json");

  // A session.json holding a non-object or text that does not parse as JSON is left byte for byte
  // as it was.
  for (const char* text : {"[1, 2]", "not json"}) {
    TempFolder other;
    writeText(other / "session.json", text);
    RecordingSession::recordTestResult(other.path(), {});
    EXPECT_EQ(readText(other / "session.json"), text);
  }
  TempFolder empty;
  // A folder with no session.json gets none from recordTestResult.
  RecordingSession::recordTestResult(empty.path(), {});
  EXPECT_FALSE(fs::exists(empty / "session.json"));
}

}  // namespace
}  // namespace quill
