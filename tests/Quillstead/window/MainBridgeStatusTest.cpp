// The bridge's outgoing half: the push loop on the test clock, the job list with its draft and
// ready events, and live-caption control.
#include <gtest/gtest.h>

#include <glib.h>

#include <fstream>

#include "BridgeFakes.h"
#include "cloud/UploadRecord.h"
#include "core/Json.h"
#include "core/Runtime.h"

namespace quill::window {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using quill::testing::LogLines;
using quill::testing::writeText;
using testing::BridgeRig;

class BridgeStatusPush : public ::testing::Test {
 protected:
  void SetUp() override {
    // The data home is set before the first drain, so anything the loop's first tick writes
    // resolves under the rig's home. That is also where decisionsLog later reads
    // upload-decisions.log.
    g_setenv("XDG_DATA_HOME", rig.home.path().c_str(), TRUE);
    drainMainContext();  // the loop's first tick
  }
  // Every "status" event the fake view has received so far, oldest first. Tests count pushes by
  // comparing the size before and after a clock advance.
  std::vector<json> statuses() const { return rig.view->events("status"); }
  // Sends the same start command the page would send. It stops the test at once if the session did
  // not enter Recording, since later ticks assume the recording cadence.
  void startRecording() {
    rig.run(json{{"cmd", "start"}});
    ASSERT_TRUE(std::holds_alternative<RecordingSession::Recording>(*rig.session.state));
  }
  std::string decisionsLog() {
    std::ifstream in(rig.home / "Quillstead/upload-decisions.log");
    std::string all, line;
    while (std::getline(in, line)) all += line.substr(line.find(' ') + 1) + "\n";
    return all;
  }

  BridgeRig rig;
};

TEST_F(BridgeStatusPush, TicksEverySecondIdleAndTenTimesASecondRecording) {
  rig.showPage();
  ASSERT_EQ(statuses().size(), 1u) << "a loaded page gets the status at once";
  // Set just after the immediate push, so only the next idle tick, one full second later, can
  // carry the new count.
  rig.cloud.consents = 3;
  rig.clock.advance(999ms);
  EXPECT_EQ(statuses().size(), 1u);
  rig.clock.advance(1ms);
  ASSERT_EQ(statuses().size(), 2u);
  EXPECT_EQ(statuses().back()["pending_consent"], 3);

  startRecording();
  // Status is pushed ten times a second while recording because the elapsed time differs on every
  // tick and the loop sends only changes.
  rig.clock.advance(1s);  // the idle sleep ends; from here on the loop wakes every 0.1 s
  const std::size_t before = statuses().size();
  rig.clock.advance(1s);
  EXPECT_EQ(statuses().size() - before, 10u);
  EXPECT_EQ(statuses().back()["state"], "recording");
}

TEST_F(BridgeStatusPush, PushesOnlyChangesAndAgainAfterAPageLoad) {
  rig.showPage();
  // Five idle seconds with nothing changed push nothing more. pageLoaded then resends the
  // unchanged status, so both entries are identical.
  rig.clock.advance(5s);
  ASSERT_EQ(statuses().size(), 1u);
  rig.bridge->pageLoaded();
  ASSERT_EQ(statuses().size(), 2u);
  EXPECT_EQ(statuses()[0], statuses()[1]);
}

TEST_F(BridgeStatusPush, AHiddenWindowGetsNoTimeOrLevelsAndEveryOtherChangeAtOnce) {
  rig.showPage();
  startRecording();
  rig.clock.advance(1s);  // from here on the loop wakes every 0.1 s
  // closeRequested hides the window rather than destroying the bridge, so the push loop keeps
  // running with the page hidden.
  rig.window->closeRequested();
  ASSERT_FALSE(rig.window->isVisible());

  // Six seconds of levels and time that move on every tick wake the hidden page not once.
  const std::size_t hiddenAt = statuses().size();
  for (int tick = 1; tick <= 60; ++tick) {
    // micActivity is read, changed and assigned back whole. The level steps 0.01, 0.02, … 0.60, so
    // every one of the sixty ticks carries a different level, and the elapsed time moves too.
    TrackActivity mic = *rig.session.micActivity;
    mic.level = 0.01 * tick;
    rig.session.micActivity = mic;
    rig.clock.advance(100ms);
  }
  EXPECT_EQ(statuses().size(), hiddenAt);

  // Anything else reaches the hidden page on the next tick.
  struct Change {
    const char* name;
    std::function<void()> make;
    std::function<bool(const json&)> shown;
  };
  // Order matters: each change is applied to a still-recording session until "stopped", which
  // comes last because it ends the recording. It still shows within 100 ms because the loop is on
  // the 0.1 s schedule it kept while recording.
  const std::vector<Change> changes{
      {"consent count", [&] { rig.cloud.consents = 4; },
       [](const json& s) { return s["pending_consent"] == 4; }},
      {"permissions", [&] { rig.permissions.ready = false; },
       [](const json& s) { return s["permissions_ready"] == false; }},
      {"account", [&] { rig.cloud.account = "bo@example.com"; },
       [](const json& s) { return s.value("email", "") == "bo@example.com"; }},
      {"paused", [&] { rig.session.isPaused = true; },
       [](const json& s) { return s["state"] == "paused"; }},
      {"stopped", [&] { (void)rig.session.stop(); },
       [](const json& s) { return s["state"] != "recording" && s["state"] != "paused"; }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    change.make();
    rig.clock.advance(100ms);
    // On failure the whole last status is printed to show which field did not arrive.
    EXPECT_TRUE(change.shown(statuses().back())) << statuses().back().dump();
  }
}

TEST_F(BridgeStatusPush, AWindowShownAgainGetsTheCurrentStatusAtOnce) {
  rig.showPage();
  startRecording();
  rig.clock.advance(1s);
  rig.window->closeRequested();
  // A second and a half hidden covers several 0.1 s ticks that push nothing; the level set next
  // changes only while hidden.
  rig.clock.advance(1500ms);
  TrackActivity mic = *rig.session.micActivity;
  mic.level = 0.75;
  rig.session.micActivity = mic;
  const std::size_t before = statuses().size();
  rig.window->show();
  // show pushes exactly one status immediately, without waiting for a tick, carrying the level set
  // while hidden.
  ASSERT_EQ(statuses().size(), before + 1);
  // Read with no clock movement since show, so its elapsed time must equal the pushed one exactly.
  const BridgeStatus now = rig.bridge->status();
  EXPECT_DOUBLE_EQ(statuses().back()["recording"]["mic"].get<double>(), 0.75);
  EXPECT_DOUBLE_EQ(statuses().back()["recording"]["elapsed"].get<double>(), now.recording->elapsed);
  // Shown, it follows ten times a second again.
  rig.clock.advance(1s);
  // Ten more pushes in the following second plus the one from show gives before + 11.
  EXPECT_EQ(statuses().size(), before + 11);
}

TEST_F(BridgeStatusPush, NoPageNoPushButCaptionsStillStop) {
  startRecording();
  rig.showPage();
  rig.clock.advance(100ms);
  ASSERT_TRUE(rig.bridge->captionsRunning());
  // A new main-frame load followed by loadSite leaves the page not ready, so the push loop must
  // send nothing to it.
  rig.window->mainFrameLoadStarted(BridgeRig::site);
  rig.window->loadSite();  // the page is loading again: not ready
  const std::size_t pushed = statuses().size();
  rig.session.stop();
  rig.clock.advance(1s);
  // Caption control does not depend on a ready page: stopping the session stops live captions on a
  // later tick even though no status is pushed.
  EXPECT_FALSE(rig.bridge->captionsRunning());
  EXPECT_EQ(statuses().size(), pushed);
}

TEST_F(BridgeStatusPush, PausedRecording) {
  rig.showPage();
  startRecording();
  rig.run(json{{"cmd", "pause"}});
  rig.clock.advance(1s);
  const json last = statuses().back();
  EXPECT_EQ(last["state"], "paused");
  EXPECT_EQ(last["recording"]["paused"], true);
  rig.cloud.consents = 7;
  rig.clock.advance(100ms);
  // A change made while paused arrives within 100 ms, so pausing keeps the recording cadence
  // instead of dropping to the idle second.
  EXPECT_EQ(statuses().back()["pending_consent"], 7) << "still ten wakes a second";
}

TEST_F(BridgeStatusPush, SessionStatesAndNeedsRestart) {
  const auto folder = rig.meeting("2026-12-10-205150");
  // A failed processing run reports the session as idle and lists one job. Its fields are name, no
  // title, state "failed", step "failed" and the error text.
  rig.session.state.set(RecordingSession::ProcessingFailed{folder, "script crashed"});
  BridgeStatus status = rig.bridge->status();
  EXPECT_EQ(status.state, "idle");
  EXPECT_EQ(status.jobs, (std::vector<BridgeStatus::Job>{{"2026-12-10-205150", std::nullopt,
                                                          "failed", "failed", "script crashed"}}));

  rig.session.state.set(RecordingSession::StartFailed{"no microphone"});
  EXPECT_EQ(rig.bridge->status().message, "no microphone");
  EXPECT_EQ(rig.bridge->status().state, "startFailed");

  struct Case {
    bool recording, silent, granted, expected;
  };
  // needsRestart is true only when recording, system audio is silent and permission was granted
  // this run. Each other case clears exactly one of the three.
  for (const Case& c : {Case{true, true, true, true}, Case{true, false, true, false},
                        Case{true, true, false, false}, Case{false, true, true, false}}) {
    // Bools stream as digits here, so the case recording, not silent, granted traces as "101".
    SCOPED_TRACE(::testing::Message() << c.recording << c.silent << c.granted);
    rig.session.state.set(c.recording ? RecordingSession::State(RecordingSession::Recording{
                                            folder, rig.clock.wallNow()})
                                      : RecordingSession::State(RecordingSession::Idle{}));
    rig.session.systemSilent.set(c.silent);
    rig.permissions.grantedThisRun = c.granted;
    EXPECT_EQ(rig.bridge->status().needsRestart, c.expected);
  }
}

TEST_F(BridgeStatusPush, AProcessingFolderIsListedOnce) {
  const auto folder = rig.meeting("2026-12-10-205150");
  writeText(folder / "plan.json", R"({"steps":["transcribe"],"gate":true})");
  // The "gate" plan makes the fake run wait at each step until a "next" file appears, keeping the
  // job running while status is read.
  rig.bridge->startJob(folder, "Standup");
  ASSERT_TRUE(runUntil([&] { return std::filesystem::exists(folder / "status.json"); }));
  rig.session.state.set(RecordingSession::Processing{folder, "Transcribing"});
  const BridgeStatus status = rig.bridge->status();
  EXPECT_EQ(status.state, "processing");
  // The folder appears both as the session's Processing state and as a started job, yet it is
  // listed once. The fields are name, title, state, current step and no error.
  EXPECT_EQ(status.jobs, (std::vector<BridgeStatus::Job>{{"2026-12-10-205150", "Standup", "running",
                                                          "transcribe", std::nullopt}}));
  writeText(folder / "next", "");
  // Writing "next" lets the gated run finish, so the job list is empty before the rig is torn
  // down.
  ASSERT_TRUE(runUntil([&] { return rig.bridge->jobs().empty(); }));
}

TEST_F(BridgeStatusPush, AJobsStepFollowsItsFileThroughEveryRewrite) {
  const auto folder = rig.meeting("2026-12-10-205150");
  // No job is started, so the one listed job comes from the session's Processing state alone. It
  // stays listed even while its status file is missing.
  rig.session.state.set(RecordingSession::Processing{folder, "Transcribing"});
  const std::filesystem::path file = folder / "status.json";
  struct Rewrite {
    const char* text;  // none: the file is removed
    std::optional<std::string> step;
  };
  // Steps of the same length written in place right after each other, a removal, a step that
  // is not text.
  for (const Rewrite& r :
       {Rewrite{R"({"step":"draft"})", "draft"}, Rewrite{R"({"step":"align"})", "align"},
        Rewrite{nullptr, std::nullopt}, Rewrite{R"({"step":5})", std::nullopt},
        Rewrite{R"({"step":"full"})", "full"}}) {
    SCOPED_TRACE(r.text ? r.text : "removed");
    if (r.text) {
      std::ofstream(file, std::ios::trunc) << r.text;
    } else {
      std::filesystem::remove(file);
    }
    // Each state is read twice so that a second read after the first still reflects the current
    // file.
    for (int read = 0; read < 2; ++read) {
      const BridgeStatus status = rig.bridge->status();
      ASSERT_EQ(status.jobs.size(), 1u);
      EXPECT_EQ(status.jobs[0].step, r.step);
    }
  }
}

TEST_F(BridgeStatusPush, OneDraftPerFolderBeforeItsStatus) {
  auto& view = rig.showPage();
  const auto folder = rig.meeting("2026-12-10-205150");
  writeText(folder / "plan.json", R"({"steps":["transcribe","draft","correct"],"gate":true})");
  // Waits until the status file shows the step, then advances one second so the push loop has had
  // a tick to send it.
  const auto runTo = [&](const std::string& step) {
    ASSERT_TRUE(runUntil([&] {
      auto status = quill::json::readObjectOrEmpty(folder / "status.json");
      return status.value("step", "") == step;
    }));
    rig.clock.advance(1s);
  };
  const auto drafts = [&] { return view.events("draft").size(); };
  rig.bridge->startJob(folder, "Standup");
  runTo("transcribe");
  EXPECT_EQ(drafts(), 0u);
  writeText(folder / "next", "");
  runTo("draft");
  ASSERT_EQ(drafts(), 1u);
  EXPECT_EQ(view.events("draft")[0],
            (json{{"type", "draft"}, {"folder", "2026-12-10-205150"}, {"title", "Standup"}}));
  // The draft event comes before the first status that shows the step.
  const auto all = view.events();
  // Index 0 doubles as "not found" for statusAt. That works only because the first event is never
  // a status showing the draft step.
  std::size_t draftAt = 0, statusAt = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i]["type"] == "draft") draftAt = i;
    if (all[i]["type"] == "status" && !all[i]["jobs"].empty() &&
        all[i]["jobs"][0].value("step", "") == "draft" && statusAt == 0)
      statusAt = i;
  }
  EXPECT_LT(draftAt, statusAt);
  writeText(folder / "next", "");
  runTo("correct");
  // Passing on to "correct" must not repeat the draft event for the same run.
  EXPECT_EQ(drafts(), 1u);
  writeText(folder / "next", "");
  ASSERT_TRUE(runUntil([&] { return !view.events("ready").empty(); }));

  // Starting the same folder again, this time with no title, begins a new run that must announce
  // its draft a second time.
  rig.bridge->startJob(folder, std::nullopt);
  runTo("transcribe");
  writeText(folder / "next", "");
  runTo("draft");
  EXPECT_EQ(drafts(), 2u) << "a reprocessed folder announces its draft again";
  writeText(folder / "next", "");
  runTo("correct");
  writeText(folder / "next", "");
  ASSERT_TRUE(runUntil([&] { return view.events("ready").size() == 2; }));
}

TEST_F(BridgeStatusPush, FinishedLocalJobAsksForTheUploadDecision) {
  struct Case {
    const char* name;
    bool configured, decided, inFront, signedIn;
    std::optional<std::string> state;
    bool ask;
    std::string logTail;  // "" for no line
  };
  // Fields: backend configured, already decided, window in front, signed in, then the expected
  // upload state, the ready event's "ask" and the tail of the logged line.
  const std::vector<Case> cases{
      {"asked", true, false, true, true, "pending-consent", true, "asked in the main window"},
      {"not in front", true, false, false, true, "pending-consent", false,
       "nobody at the window, asked later"},
      {"signed out", true, false, true, false, "pending-consent", false,
       "nobody at the window, asked later"},
      {"already decided", true, true, true, true, "skipped", false, ""},
      {"no cloud", false, false, true, true, std::nullopt, false, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own folder: 2026-12-10-205150, then …205151 and so on, so earlier upload
    // records cannot leak into later cases.
    const std::string name = "2026-12-10-20515" + std::to_string(n++);
    const auto folder = rig.meeting(name);
    if (c.decided) writeText(folder / "upload.json", R"({"state":"skipped"})");
    rig.cloud.backend = c.configured;
    rig.cloud.account = c.signedIn ? std::optional<std::string>("ann@example.com") : std::nullopt;
    // The page is shown once and reused; only its visibility changes between cases.
    if (!rig.view) rig.showPage();
    rig.view->visible = c.inFront;
    const std::size_t readies = rig.view->events("ready").size();
    const std::string before = decisionsLog();
    rig.bridge->startJob(folder, "Standup");
    ASSERT_TRUE(runUntil([&] { return rig.view->events("ready").size() > readies; }));
    const json ready = rig.view->events("ready").back();
    EXPECT_EQ(ready,
              (json{{"type", "ready"}, {"folder", name}, {"title", "Standup"}, {"ask", c.ask}}));
    EXPECT_EQ(UploadRecord::state(folder), c.state);
    // The log only grows, so the text beyond the earlier length is exactly what this case
    // appended.
    const std::string added = decisionsLog().substr(before.size());
    if (c.logTail.empty()) {
      EXPECT_EQ(added, "");
    } else {
      EXPECT_EQ(added, "upload decision folder=" + name +
                           " decision=pending-consent how=notes ready, " + c.logTail + "\n");
      // The stored record says "asked in the main window" even in the "asked later" cases. Only
      // the log line tells the two apart.
      EXPECT_EQ(UploadRecord::read(folder)["how"], "notes ready; asked in the main window");
    }
    // Every case, asked or not, posts a notice naming the folder, and the finished job leaves the
    // list.
    EXPECT_EQ(rig.notices.posted.back(), name);
    EXPECT_TRUE(rig.bridge->jobs().empty());
  }
}

TEST_F(BridgeStatusPush, CountsWithATextValue) {
  auto& view = rig.showPage();
  const auto folder = rig.meeting("2026-12-10-205150");
  writeText(
      folder / "two_stage.json",
      R"({"notes_version":"full","refine":{"counts":{"duration_sec":61.9,"notes_chars":"many","transcript_chars":1200}}})");
  rig.bridge->startJob(folder, std::nullopt);
  ASSERT_TRUE(runUntil([&] { return !view.events("ready").empty(); }));
  // 61.9 seconds becomes 61 and a text count becomes 0, while 1200 passes through. There is no
  // title because the job was started without one.
  EXPECT_EQ(view.events("ready")[0]["counts"],
            (json{{"duration_sec", 61}, {"notes_chars", 0}, {"transcript_chars", 1200}}));
  EXPECT_FALSE(view.events("ready")[0].contains("title"));

  // A draft-version file, one with no counts, and a file that is not an object all give no counts
  // at all.
  for (const char* text : {R"({"notes_version":"draft","refine":{"counts":{}}})",
                           R"({"notes_version":"full","refine":{}})", "[]"}) {
    writeText(folder / "two_stage.json", text);
    EXPECT_EQ(MainBridge::counts(folder), std::nullopt) << text;
  }
  // A count no length can be (beyond 64 bits, or negative) is refused, never cast.
  for (const char* count : {"1e300", "-1e300", "18446744073709551615", "-4", "9.3e18"}) {
    writeText(
        folder / "two_stage.json",
        std::string(
            R"({"notes_version":"full","refine":{"counts":{"duration_sec":60,"notes_chars":)") +
            count + R"(,"transcript_chars":3}}})");
    EXPECT_EQ(MainBridge::counts(folder), std::nullopt) << count;
  }
}

TEST_F(BridgeStatusPush, FailedRunsStayListed) {
  LogLines log;
  const auto folder = rig.meeting("2026-12-10-205150");
  writeText(folder / "plan.json", R"({"fail":"FAILED: no speech found"})");
  rig.bridge->startJob(folder, "Standup");
  // A failed run stays in the job list with state "failed" instead of being removed.
  ASSERT_TRUE(runUntil([&] { return rig.bridge->jobs().at(0).state == "failed"; }));
  const auto job = rig.bridge->jobs()[0];
  EXPECT_EQ(job.step, "failed");
  EXPECT_TRUE(job.error && job.error->find("no speech found") != std::string::npos) << *job.error;
  // A failed local run writes no upload record, and the failure is logged exactly once.
  EXPECT_FALSE(std::filesystem::exists(folder / "upload.json"));
  EXPECT_EQ(log.countStartingWith("Bridge: pipeline failed for 2026-12-10-205150: "), 1);

  rig.processing.local = false;
  rig.processing.mixFailure = "no audio tracks";
  const auto other = rig.meeting("2026-12-10-210000");
  rig.bridge->startJob(other, std::nullopt);
  // The first failed job is still listed, so back() is the second job.
  ASSERT_TRUE(runUntil([&] { return rig.bridge->jobs().back().state == "failed"; }));
  EXPECT_EQ(rig.processing.statuses,
            (std::vector<std::string>{"mix ok", "failed failed no audio tracks"}));
  EXPECT_TRUE(log.contains("Bridge: mix failed for 2026-12-10-210000: no audio tracks"));
}

TEST_F(BridgeStatusPush, CloudModeAsksOnlySomeoneAtTheWindow) {
  rig.processing.local = false;
  auto& view = rig.showPage();
  const auto folder = rig.meeting("2026-12-10-205150");
  view.visible = false;
  rig.bridge->startJob(folder, "Standup");
  // With nobody at the window, cloud mode sends no ready event but still records that it asked in
  // the main window.
  ASSERT_TRUE(runUntil([&] { return rig.bridge->jobs().empty(); }));
  EXPECT_TRUE(view.events("ready").empty());
  EXPECT_EQ(UploadRecord::read(folder)["how"], "recording ready; asked in the main window");
  EXPECT_EQ(rig.processing.statuses, (std::vector<std::string>{"mix ok", "recorded ok"}));

  const auto second = rig.meeting("2026-12-10-210000");
  view.visible = true;
  rig.bridge->startJob(second, "Retro");
  ASSERT_TRUE(runUntil([&] { return !view.events("ready").empty(); }));
  // Once the window is visible again, the next job's ready event asks.
  EXPECT_EQ(
      view.events("ready")[0],
      (json{
          {"type", "ready"}, {"folder", "2026-12-10-210000"}, {"title", "Retro"}, {"ask", true}}));
}

TEST_F(BridgeStatusPush, ACaptionWithoutATimeIsShownButNotSaved) {
  auto& view = rig.showPage();
  startRecording();
  const auto folder = std::get<RecordingSession::Recording>(*rig.session.state).folder;
  // A caption with no time reaches the page with only its status and text.
  rig.bridge->captionEvent(CaptionEvent{.status = "live", .text = "no time"});
  rig.bridge->captionEvent(
      CaptionEvent{.status = "live", .partial = "", .text = "timed", .t = 2.0});
  const auto captions = view.events("caption");
  ASSERT_EQ(captions.size(), 2u);
  EXPECT_EQ(captions[0], (json{{"type", "caption"}, {"status", "live"}, {"text", "no time"}}));
  rig.run(json{{"cmd", "stop"}});
  // Only the timed caption is saved, as a list holding one entry. A missing file reads as null and
  // fails the comparison.
  EXPECT_EQ(quill::json::readFile(folder / "captions.json").value_or(json()),
            (json{{{"t", 2.0}, {"text", "timed"}}}));
}

// Work the bridge started ends with it: a job whose next step would come after the bridge is
// gone mixes, writes and asks nothing.
TEST(BridgeLifetime, AJobStartedJustBeforeTheBridgeGoesDoesNothingMore) {
  // The rig is built here instead of by the fixture, so the test controls when the window and
  // bridge are destroyed.
  BridgeRig rig;
  rig.processing.local = false;
  rig.showPage();
  const auto folder = rig.meeting("2026-12-10-205150");
  rig.bridge->startJob(folder, "Standup");
  rig.window.reset();
  rig.bridge.reset();
  // Both are gone before the main context runs any queued work, so every later step of the job
  // would find no bridge.
  drainMainContext();
  EXPECT_EQ(rig.processing.mixes, 0);
  // Only the status recorded before the bridge went remains; no mix ran, nothing was refreshed and
  // no upload record exists.
  EXPECT_EQ(rig.processing.statuses, std::vector<std::string>{"mix ok"});
  EXPECT_EQ(rig.cloud.refreshes, 0);
  EXPECT_FALSE(UploadRecord::state(folder));
}

}  // namespace
}  // namespace quill::window
