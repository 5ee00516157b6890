/*
 * Tests PermissionFlow and PermissionLiveView. PermissionFlow runs a test recording through
 * RecordingSession, tracks which seconds each track was audible, and ends in Passed, Failed with
 * TestProblems, or back at Ready. PermissionLiveView turns the flow, session and permission centre
 * into screens and dispatches window actions. The diagnosis table calls the pure diagnose
 * function. The other tests drive FlowRig, whose play() feeds the fake meters and advances virtual
 * time, so polls and timers fire at exact points.
 */
#include "permissions/PermissionFlow.h"

#include <gtest/gtest.h>

#include "FakeDefaultSourceWatch.h"
#include "FlowRig.h"
#include "core/Paths.h"
#include "permissions/PermissionLiveView.h"
#include "permissions/SystemPermissions.h"

namespace quill {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FlowRig;
using testing::LogLines;
using testing::readJSON;
using S = PermissionStatus;
using Phase = PermissionFlow::Phase;

// Builds the activity diagnose reads: audible seconds, the seconds marked audible, and the frame
// count, which separates a silent track from one that delivered nothing.
TrackActivity track(double audible, SecondMarks marks, std::int64_t frames) {
  TrackActivity t;
  t.audibleSeconds = audible;
  t.audibleSecondMarks = std::move(marks);
  t.frames = frames;
  return t;
}

TEST(PermissionFlowDiagnosis, OneTable) {
  // By the case names, marks at 0, 2 and 4 prove a track. Nine audible seconds inside one mark, or
  // marks at 0, 2 and 3, do not, so seconds too close together are not counted separately.
  const TrackActivity proven = track(4.0, {0, 2, 4}, 192000);
  const TrackActivity burst = track(9.0, {5}, 192000);  // long but in one second
  const TrackActivity twoSpread = track(3.0, {0, 2, 3}, 192000);
  const TrackActivity quiet = track(0, {}, 192000);
  const TrackActivity nothing = track(0, {}, 0);
  const AudioSource all = AudioSource::allSystem();
  const AudioSource player = AudioSource::app("org.example.Player", "Player");
  // Each case gives both tracks' activity, the chosen source, both statuses and whether system
  // audio was granted in this run, with the problems expected in order.
  struct Case {
    const char* name;
    TrackActivity mic, system;
    AudioSource source;
    S micStatus, systemStatus;
    bool grantedThisRun;
    std::vector<TestProblem> problems;
  };
  // clang-format off
  const std::vector<Case> cases{
      {"both proven", proven, proven, all, S::granted, S::unknown, false, {}},
      {"proven despite a denied status", proven, proven, all, S::denied, S::denied, false, {}},
      {"mic not asked", quiet, proven, all, S::notAsked, S::unknown, false, {TestProblem::micNotAllowed()}},
      {"mic denied, no frames", nothing, proven, all, S::denied, S::unknown, false, {TestProblem::micNotAllowed()}},
      {"mic frames but no voice", quiet, proven, all, S::granted, S::unknown, false, {TestProblem::micSilent()}},
      {"mic unknown with frames", quiet, proven, all, S::unknown, S::unknown, false, {TestProblem::micSilent()}},
      {"mic unknown, no frames", nothing, proven, all, S::unknown, S::unknown, false, {TestProblem::micNoSignal()}},
      {"a burst in one second proves nothing", burst, proven, all, S::granted, S::unknown, false, {TestProblem::micSilent()}},
      {"two spread seconds prove nothing", proven, twoSpread, all, S::granted, S::unknown, false, {TestProblem::systemSilent()}},
      {"system not asked", proven, quiet, all, S::granted, S::notAsked, false, {TestProblem::systemNotAllowed()}},
      {"system denied", proven, nothing, all, S::granted, S::denied, false, {TestProblem::systemNotAllowed()}},
      {"granted this run", proven, quiet, player, S::granted, S::granted, true, {TestProblem::systemNeedsRestart()}},
      {"granted this run, no frames", proven, nothing, all, S::granted, S::granted, true, {TestProblem::systemNeedsRestart()}},
      {"granted before this run, no frames", proven, nothing, all, S::granted, S::granted, false, {TestProblem::systemNoData()}},
      {"unknown, no frames", proven, nothing, player, S::granted, S::unknown, false, {TestProblem::systemNoData()}},
      {"one application silent", proven, quiet, player, S::granted, S::unknown, false, {TestProblem::appSilent("Player")}},
      {"all system audio silent", proven, quiet, all, S::granted, S::unknown, false, {TestProblem::systemSilent()}},
      {"both fail: mic first", nothing, quiet, all, S::granted, S::unknown, false, {TestProblem::micNoSignal(), TestProblem::systemSilent()}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // From the table: a proven track yields no problem whatever its status. For the microphone,
    // notAsked or denied gives micNotAllowed; frames without voice give micSilent; no frames with
    // unknown status give micNoSignal. For system audio, granted this run gives
    // systemNeedsRestart; no frames otherwise gives systemNoData; silence gives appSilent for one
    // application or systemSilent for all system audio. The microphone's problem comes first when
    // both fail.
    EXPECT_EQ(PermissionFlow::diagnose(c.mic, c.system, c.source, c.micStatus, c.systemStatus,
                                       c.grantedThisRun),
              c.problems);
  }
}

// A pass stops the recording, sets permissionTestPassed, keeps the folder and writes passed into
// session.json. It logs exactly one summary line, then mixes and offers the folder like a meeting.
TEST(PermissionFlowTest, PassesOnceSecondsZeroTwoAndFourAreMarked) {
  LogLines log;
  FlowRig rig;
  rig.startTest();
  ASSERT_TRUE(rig.testing());
  const fs::path folder = *rig.recordingFolder();
  EXPECT_TRUE(rig.session.isTestRecording());
  // 39 steps of 100 ms mark seconds 0 to 3, which counts only two seconds; the next 0.2 s reaches
  // mark 4 and passes.
  rig.play(3.9, 0.5f, 0.5f);
  EXPECT_TRUE(rig.testing()) << "marks 0..3 only: two counted seconds";
  rig.play(0.2, 0.5f, 0.5f);
  EXPECT_EQ(*rig.flow->phase, Phase{PermissionFlow::Passed{}});
  EXPECT_FALSE(rig.recordingFolder());
  EXPECT_EQ(rig.defaults.boolean("permissionTestPassed"), true);
  EXPECT_TRUE(rig.trashed.empty());
  const auto summary = readJSON(folder / "session.json");
  EXPECT_EQ(summary["test_result"]["passed"], true);
  EXPECT_EQ(log.countStartingWith("PermissionCheck: test recording: mic 4."), 1);
  EXPECT_EQ(log.countStartingWith("PermissionCheck: test recording: "), 1);
  // Processed like any meeting, then offered.
  EXPECT_EQ(rig.processing.mixed, std::vector<fs::path>{folder});
  EXPECT_EQ(rig.offered, std::vector<fs::path>{folder});
}

// When system audio stays silent with frames, 29.9 s is still testing and 30.1 s fails. The folder
// is trashed, nothing is offered, no pass is stored, and the problem text goes into session.json.
TEST(PermissionFlowTest, EndsNeverBeforeThreeSecondsAndAtThirtyAtMost) {
  FlowRig rig;
  rig.startTest();
  const fs::path folder = *rig.recordingFolder();
  // The microphone proves itself; system audio stays silent with frames.
  rig.play(29.9, 0.5f, 0.0f);
  EXPECT_TRUE(rig.testing());
  rig.play(0.2, 0.5f, 0.0f);
  EXPECT_EQ(*rig.flow->phase, Phase{PermissionFlow::Failed{{TestProblem::systemSilent()}}});
  EXPECT_EQ(rig.trashed, std::vector<fs::path>{folder});
  EXPECT_TRUE(rig.offered.empty());
  EXPECT_FALSE(rig.defaults.has("permissionTestPassed"));
  EXPECT_EQ(readJSON(folder / "session.json")["test_result"]["problems"],
            nlohmann::json::array({"System audio is all silence"}));
}

TEST(PermissionFlowTest, StopAtTwoSecondsDiagnosesAndTrashes) {
  FlowRig rig;
  rig.startTest();
  const fs::path folder = *rig.recordingFolder();
  rig.play(2.0, 0.0f, 0.0f);
  // Setting the flag alone changes nothing; the phase moves only when the clock reaches the loop's
  // next 100 ms poll.
  rig.flow->stopRequested = true;
  EXPECT_TRUE(rig.testing()) << "the loop notices at its next poll, not in the sleep";
  rig.clock.advance(100ms);
  // Two silent seconds on both tracks fail with both silent problems and trash the folder; a stop
  // is not a cancel, so cancelled stays false.
  const Phase silent =
      PermissionFlow::Failed{{TestProblem::micSilent(), TestProblem::systemSilent()}};
  EXPECT_EQ(*rig.flow->phase, silent);
  EXPECT_EQ(rig.trashed, std::vector<fs::path>{folder});
  EXPECT_FALSE(*rig.flow->cancelled);
}

TEST(PermissionFlowTest, CancelTrashesWithNoLogAndNoResult) {
  LogLines log;
  FlowRig rig;
  rig.flow->cancel();  // no test: no flag changes
  EXPECT_FALSE(*rig.flow->cancelled);
  EXPECT_FALSE(*rig.flow->stopRequested);
  rig.startTest();
  const fs::path folder = *rig.recordingFolder();
  rig.play(1.0, 0.5f, 0.5f);
  // Cancelling mid-test goes back to Ready and trashes the folder. It logs nothing and leaves
  // session.json finished but with no test_result.
  rig.flow->cancel();
  rig.clock.advance(100ms);
  EXPECT_EQ(*rig.flow->phase, Phase{PermissionFlow::Ready{}});
  EXPECT_EQ(rig.trashed, std::vector<fs::path>{folder});
  EXPECT_EQ(log.countStartingWith("PermissionCheck:"), 0);
  EXPECT_FALSE(readJSON(folder / "session.json").contains("test_result"));
  EXPECT_EQ(readJSON(folder / "session.json")["finished"], true);
}

TEST(PermissionFlowTest, AFailedStartBecomesItsOneProblem) {
  {
    FlowRig rig;
    // When the microphone is refused, the failed start becomes micNotAllowed and the centre shows
    // denied. A recorder failure becomes didNotStart carrying its message, and nothing is trashed.
    rig.checker.grant = false;
    rig.startTest();
    EXPECT_EQ(*rig.flow->phase, Phase{PermissionFlow::Failed{{TestProblem::micNotAllowed()}}});
    EXPECT_EQ(*rig.center.microphone, S::denied);
  }
  {
    FlowRig rig;
    rig.recorders.script.systemFailure = "tap broke";
    rig.startTest();
    EXPECT_EQ(*rig.flow->phase,
              Phase{PermissionFlow::Failed{{TestProblem::didNotStart("tap broke")}}});
    EXPECT_TRUE(rig.trashed.empty());
  }
}

TEST(PermissionFlowTest, NoTestWhileAMeetingRecords) {
  FlowRig rig;
  // A preset Failed phase shows that startTest leaves both the phase and the meeting's recording
  // alone; micMade of 1 means no second recorder was made.
  rig.flow->phase = PermissionFlow::Failed{{TestProblem::micSilent()}};
  spawn(rig.session.start(false));
  drainMainContext();
  const fs::path meeting = *rig.recordingFolder();
  rig.startTest();
  EXPECT_EQ(*rig.flow->phase, Phase{PermissionFlow::Failed{{TestProblem::micSilent()}}});
  EXPECT_EQ(rig.recordingFolder(), meeting);
  EXPECT_EQ(rig.recorders.script.micMade, 1);
}

// The test acts only on the recording its own start made.
TEST(PermissionFlowMend, AMeetingStartedWhileTheTestsStartWasPendingIsLeftAlone) {
  FlowRig rig;
  // Holding the answer keeps the meeting's start pending while the test asks to start.
  rig.checker.holdAnswer = true;
  spawn(rig.session.start(false));  // the menu's start, waiting for the microphone
  drainMainContext();
  rig.startTest();  // the session ignores a start while one is pending
  rig.checker.answer(true);
  drainMainContext();
  const auto meeting = rig.recordingFolder();
  ASSERT_TRUE(meeting);
  EXPECT_FALSE(rig.session.isTestRecording());
  EXPECT_EQ(*rig.flow->phase, Phase{PermissionFlow::Ready{}});
  // Even past the 30 s limit the flow never acts on the meeting, since it is not the test's
  // recording.
  rig.play(31, 0.5f, 0.5f);
  EXPECT_EQ(rig.recordingFolder(), meeting) << "the meeting still records";
  EXPECT_TRUE(rig.trashed.empty());
  EXPECT_FALSE(readJSON(*meeting / "session.json").contains("test_result"));
}

TEST(PermissionFlowMend, ARecordingStoppedElsewhereFailsTheTestTouchingNothing) {
  LogLines log;
  FlowRig rig;
  rig.startTest();
  const fs::path test = *rig.recordingFolder();
  rig.play(1.0, 0.5f, 0.5f);
  // Stopping the test from elsewhere returns its folder; a meeting then takes over the session.
  ASSERT_EQ(rig.session.stop(), test);  // stopped by the menu
  spawn(rig.session.start(false));      // and a meeting begins
  drainMainContext();
  const auto meeting = rig.recordingFolder();
  ASSERT_TRUE(meeting);
  // At its next poll the flow finds its recording gone and fails. It does not trash, write a
  // result or touch the meeting, and it logs one summary line.
  rig.play(0.2, 0.5f, 0.5f);
  // The test has no folder of its own, so it cannot have passed; it never reads as not run.
  EXPECT_TRUE(std::holds_alternative<PermissionFlow::Failed>(*rig.flow->phase));
  EXPECT_EQ(rig.recordingFolder(), meeting);
  EXPECT_TRUE(rig.trashed.empty());
  EXPECT_TRUE(fs::exists(test));
  EXPECT_FALSE(readJSON(test / "session.json").contains("test_result"));
  EXPECT_EQ(log.countStartingWith("PermissionCheck: test recording:"), 1);
}

TEST(PermissionFlowMend, UploadIsOfferedForTheTestsFolder) {
  FlowRig rig;
  // Holding the mix keeps the test in processing while a meeting records and stops. lastFolder
  // then names the meeting, yet the offer still uses the test's folder.
  rig.processing.hold.held = true;
  rig.startTest();
  const fs::path test = *rig.recordingFolder();
  rig.play(4.2, 0.5f, 0.5f);
  ASSERT_EQ(*rig.flow->phase, Phase{PermissionFlow::Passed{}});
  // A meeting is recorded and stopped while the test is still being processed.
  rig.clock.advance(2s);
  spawn(rig.session.start(false));
  drainMainContext();
  const fs::path meeting = *rig.session.stop();
  ASSERT_EQ(*rig.session.lastFolder, meeting);
  rig.processing.hold.release();
  drainMainContext();
  EXPECT_EQ(rig.offered, std::vector<fs::path>{test});
}

TEST(PermissionFlowMend, AClosedWindowsFlowStartsNoTest) {
  FlowRig rig;
  // After close, startTest, retry and useAllSystem all do nothing; 31 s later no recorder exists
  // and the phase is still Ready.
  rig.flow->close();
  rig.startTest();
  spawn([](std::shared_ptr<PermissionFlow> flow) -> Task<void> {
    auto retry = flow->fix(TestFix::retry());
    co_await std::move(retry);
    auto other = flow->fix(TestFix::useAllSystem());
    co_await std::move(other);
  }(rig.flow));
  drainMainContext();
  rig.clock.advance(31s);
  EXPECT_EQ(rig.recorders.script.micMade, 0);
  EXPECT_EQ(*rig.flow->phase, Phase{PermissionFlow::Ready{}});
}

TEST(PermissionFlowMend, ClosingDuringThePendingStartDiscardsTheTest) {
  FlowRig rig;
  // The microphone answer is held so close lands while the start is pending. When the answer
  // arrives the recording begins, and the flow discards it: one folder trashed, no recording,
  // Ready.
  rig.checker.holdAnswer = true;
  rig.startTest();
  ASSERT_TRUE(rig.testing());
  rig.flow->close();
  rig.checker.answer(true);
  drainMainContext();
  rig.clock.advance(100ms);
  EXPECT_EQ(*rig.flow->phase, Phase{PermissionFlow::Ready{}});
  EXPECT_EQ(rig.trashed.size(), 1u);
  EXPECT_FALSE(rig.recordingFolder());
}

// Moves the fix task into co_await so the fix runs within one spawned task.
Task<void> fixOnce(std::shared_ptr<PermissionFlow> flow, TestFix fix) {
  auto fixing = flow->fix(fix);
  co_await std::move(fixing);
}

// openSettings only calls its hook with the kind. retry starts a test recording. useAllSystem
// switches an application source to all system audio before testing. relaunch calls its hook once.
TEST(PermissionFlowFix, EachFix) {
  {
    FlowRig rig;
    spawn(fixOnce(rig.flow, TestFix::openSettings(PermissionKind::systemAudio)));
    drainMainContext();
    EXPECT_EQ(rig.settingsOpened, std::vector<PermissionKind>{PermissionKind::systemAudio});
    EXPECT_FALSE(rig.testing());
  }
  {
    FlowRig rig;
    spawn(fixOnce(rig.flow, TestFix::retry()));
    drainMainContext();
    EXPECT_TRUE(rig.testing());
    EXPECT_TRUE(rig.session.isTestRecording());
  }
  {
    FlowRig rig;
    rig.session.source = AudioSource::app("org.example.Player", "Player");
    spawn(fixOnce(rig.flow, TestFix::useAllSystem()));
    drainMainContext();
    EXPECT_EQ(*rig.session.recordingSource, AudioSource::allSystem());
    EXPECT_TRUE(rig.testing());
  }
  {
    FlowRig rig;
    int notices = 0;
    // The handle in watch keeps the observer registered; no notice means an unchanged source is
    // not set again.
    auto watch = rig.session.source.observe([&](const AudioSource&) { ++notices; });
    spawn(fixOnce(rig.flow, TestFix::useAllSystem()));
    drainMainContext();
    EXPECT_EQ(notices, 0) << "already all system audio";
    EXPECT_TRUE(rig.testing());
  }
  {
    FlowRig rig;
    spawn(fixOnce(rig.flow, TestFix::relaunch()));
    drainMainContext();
    EXPECT_EQ(rig.relaunches, 1);
  }
}

// A second start during a test returns at once, and the caller of startTest waits for the
// outcome.
TEST(PermissionFlowTest, StartTestReturnsWithTheOutcome) {
  FlowRig rig;
  bool firstDone = false, secondDone = false;
  auto run = [](std::shared_ptr<PermissionFlow> flow, bool* done) -> Task<void> {
    auto test = flow->startTest();
    co_await std::move(test);
    *done = true;
  };
  // The second caller finds a test running and returns at once. The first waits for the outcome,
  // and micMade of 1 shows only one recording started.
  spawn(run(rig.flow, &firstDone));
  drainMainContext();
  spawn(run(rig.flow, &secondDone));
  drainMainContext();
  EXPECT_TRUE(secondDone);
  EXPECT_FALSE(firstDone);
  EXPECT_EQ(rig.recorders.script.micMade, 1);
  rig.play(4.2, 0.5f, 0.5f);
  EXPECT_TRUE(firstDone);
}

// A cancelled caller never cuts the test short: it runs in a task of its own.
TEST(PermissionFlowTest, CancellingTheCallerLeavesTheTestRunning) {
  FlowRig rig;
  // Cancelling the spawned caller leaves the flow's own task running; 4.2 s of sound in total
  // still passes.
  TaskHandle caller = spawn(FlowRig::run(rig.flow));
  drainMainContext();
  ASSERT_TRUE(rig.testing());
  caller.cancel();
  rig.play(1.0, 0.5f, 0.5f);
  EXPECT_TRUE(rig.testing());
  rig.play(3.2, 0.5f, 0.5f);
  EXPECT_EQ(*rig.flow->phase, Phase{PermissionFlow::Passed{}});
}

// The flow over the app's own permission checks, with a microphone to record from: only the
// recorders are fakes.
struct SystemChecksRig {
  // Uses the real SystemPermissions over a fake source watch that reports a source, with empty
  // flow hooks. The view collects every rendered screen.
  TestClock clock{*parseISO8601("2026-12-10T20:51:50Z")};
  testing::FakeRecorders recorders;
  testing::HeldProcessing processing;
  testing::TempFolder home;
  MemoryDefaults defaults;
  SystemPermissions checks{std::make_shared<testing::FakeDefaultSourceWatch>(true), &defaults};
  RecordingSession session{{clock, recorders, checks, processing, home / "recordings"}};
  PermissionCenter center{checks};
  std::shared_ptr<PermissionFlow> flow =
      PermissionFlow::make({center, session, clock, defaults, {}});
  std::vector<PermissionScreen> rendered;
  PermissionLiveView view{
      flow, {}, [this](const PermissionScreen& s) { rendered.push_back(s); }};
};

// A passed test proves system audio: the window's System audio row says so from the moment the
// result shows, without waiting for a refresh, and no relaunch is asked for.
TEST(PermissionLiveViewTest, APassShowsSystemAudioAsHeardAtOnce) {
  SystemChecksRig rig;
  ASSERT_EQ(*rig.center.microphone, S::granted);
  // rows[1] is the System audio row; before any test it shows the unknown status label.
  EXPECT_EQ(permissionView(rig.view.screen()).rows[1].statusLabel, "Known after a test recording");
  std::vector<S> systemAtEachPhase;
  // Records the centre's system-audio status at each phase change. unknown then granted shows the
  // centre is updated before Passed is published.
  auto watching = rig.flow->phase.observe(
      [&](const Phase&) { systemAtEachPhase.push_back(*rig.center.systemAudio); });
  rig.view.dispatch(PermissionWindowAction::startTest());
  drainMainContext();
  ASSERT_TRUE(std::holds_alternative<PermissionFlow::Testing>(*rig.flow->phase));
  // 41 steps of 100 ms reach mark 4, enough to pass.
  for (int i = 0; i < 41; ++i) {
    FlowRig::feed(rig.recorders.script.micMeter, 0.5f);
    FlowRig::feed(rig.recorders.script.systemMeter, 0.5f);
    rig.clock.advance(100ms);
  }
  ASSERT_EQ(*rig.flow->phase, Phase{PermissionFlow::Passed{}});
  EXPECT_EQ(systemAtEachPhase, (std::vector<S>{S::unknown, S::granted}))
      << "testing, then passed with system audio already heard";
  ASSERT_FALSE(rig.rendered.empty());
  const PermissionScreen& shown = rig.rendered.back();
  ASSERT_TRUE(std::holds_alternative<PermissionFlow::Passed>(shown.phase));
  const PermissionViewModel model = permissionView(shown);
  EXPECT_EQ(model.rows[1].status, S::granted);
  EXPECT_EQ(model.rows[1].statusLabel, "Allowed");
  EXPECT_FALSE(model.rows[1].button) << "nothing left to ask";
  // The status came from hearing audio rather than a grant in this run, so no restart is asked
  // for.
  EXPECT_FALSE(rig.center.systemAudioGrantedThisRun());
}

// Adds a view whose close and bring-to-front hooks count their calls. It is held in a unique_ptr
// so a test can destroy it.
struct LiveRig : FlowRig {
  std::vector<PermissionScreen> rendered;
  int closes = 0;
  int fronts = 0;
  std::unique_ptr<PermissionLiveView> view = std::make_unique<PermissionLiveView>(
      flow, PermissionLiveView::Hooks{[this] { ++closes; }, [this] { ++fronts; }},
      [this](const PermissionScreen& s) { rendered.push_back(s); });
};

// Ask runs in a task, so the request count rises only after draining; it brings the window to the
// front and shows the new status at once. openSettings runs synchronously, and none does nothing.
// The last block walks start, stop, retry and done through dispatch.
TEST(PermissionLiveViewTest, Dispatch) {
  using A = PermissionWindowAction;
  {
    LiveRig rig;
    rig.checker.grant = false;
    rig.view->dispatch(A::forPermission(PermissionKind::microphone, PermissionAction::ask));
    const int before = rig.checker.requests;
    drainMainContext();
    EXPECT_EQ(rig.checker.requests, before + 1);
    EXPECT_EQ(rig.fronts, 1);
    EXPECT_EQ(*rig.center.microphone, S::denied) << "shown without waiting for the 2 s refresh";
  }
  {
    LiveRig rig;
    rig.view->dispatch(
        A::forPermission(PermissionKind::microphone, PermissionAction::openSettings));
    EXPECT_EQ(rig.settingsOpened, std::vector<PermissionKind>{PermissionKind::microphone})
        << "at once, without a task";
    rig.view->dispatch(A::forPermission(PermissionKind::systemAudio, PermissionAction::none));
    drainMainContext();
    EXPECT_EQ(rig.settingsOpened.size(), 1u);
    EXPECT_EQ(rig.checker.requests, 0);
  }
  {
    LiveRig rig;
    rig.view->dispatch(A::startTest());
    drainMainContext();
    EXPECT_TRUE(rig.testing());
    rig.view->dispatch(A::stopTest());
    EXPECT_TRUE(*rig.flow->stopRequested);
    rig.clock.advance(100ms);
    EXPECT_TRUE(std::holds_alternative<PermissionFlow::Failed>(*rig.flow->phase));
    rig.view->dispatch(A::fix(TestFix::retry()));
    drainMainContext();
    EXPECT_TRUE(rig.testing());
    rig.view->dispatch(A::done());
    EXPECT_EQ(rig.closes, 1);
  }
}

// recordingElsewhere is true for a meeting but false for the flow's own test recording. A fed
// track shows a positive level, and now follows the rig's clock.
TEST(PermissionLiveViewTest, SnapshotFollowsTheLiveObjects) {
  LiveRig rig;
  PermissionScreen s = rig.view->screen();
  EXPECT_FALSE(s.recordingElsewhere);
  spawn(rig.session.start(false));
  drainMainContext();
  ASSERT_FALSE(rig.rendered.empty());
  EXPECT_TRUE(rig.rendered.back().recordingElsewhere);
  rig.session.stop();
  rig.startTest();
  rig.play(0.5, 0.5f, 0.5f);
  s = rig.rendered.back();
  EXPECT_FALSE(s.recordingElsewhere) << "the self-test is a recording too, and does not count";
  EXPECT_TRUE(std::holds_alternative<PermissionFlow::Testing>(s.phase));
  EXPECT_GT(s.mic.level, 0);
  EXPECT_EQ(s.now, rig.clock.wallNow());
}

// After a pass the window says what becomes of the test recording: written up where notes can
// be made; otherwise kept where it is, with what notes need.
TEST(PermissionLiveViewTest, APassSaysWhatBecomesOfTheTestRecording) {
  // When processing reports something missing, the pass detail names the folder where the
  // recording stays and nothing is offered. Otherwise the mix is released so processing completes.
  for (const bool setUp : {true, false}) {
    SCOPED_TRACE(setUp ? "notes can be made" : "nothing is set up for notes");
    LiveRig rig;
    if (!setUp) rig.processing.missing = "Notes need a file";
    rig.startTest();
    const auto folder = rig.recordingFolder();
    ASSERT_TRUE(folder);
    rig.play(4.1, 0.5f, 0.5f);
    drainMainContext();
    ASSERT_EQ(*rig.flow->phase, Phase{PermissionFlow::Passed{}});
    ASSERT_FALSE(rig.rendered.empty());
    const PermissionViewModel shown = permissionView(rig.rendered.back());
    if (setUp) {
      EXPECT_EQ(shown.resultDetail,
                "This test recording is written up like any meeting and opens when it is ready");
      rig.processing.hold.release();
      drainMainContext();
    } else {
      EXPECT_EQ(shown.resultDetail, "No notes yet: this test recording stays in " +
                                        paths::shown(*folder) +
                                        " until a web service configuration or the processing "
                                        "script is in place");
      EXPECT_TRUE(rig.offered.empty()) << "nothing was processed, so nothing is offered";
    }
    EXPECT_EQ(permissionView(rig.view->screen()).resultTitle, "Both tracks have sound");
  }
}

// The view refreshes the centre every 2 s: the old status holds at 1.9 s and changes at 2.0 s.
// Destroying the view interrupts its sleep with one last refresh, after which no timers remain and
// the status no longer follows the checker.
TEST(PermissionLiveViewTest, RefreshesEveryTwoSecondsAndOnceMoreWhenItGoes) {
  LiveRig rig;
  drainMainContext();
  rig.checker.grant = false;
  rig.clock.advance(1900ms);
  EXPECT_EQ(*rig.center.microphone, S::granted);
  rig.clock.advance(100ms);
  EXPECT_EQ(*rig.center.microphone, S::denied);
  rig.checker.grant = true;
  rig.clock.advance(2s);
  EXPECT_EQ(*rig.center.microphone, S::granted);
  rig.checker.grant = false;
  rig.view.reset();
  drainMainContext();
  EXPECT_EQ(*rig.center.microphone, S::denied) << "the interrupted sleep still refreshes once";
  rig.checker.grant = true;
  rig.clock.advance(10s);
  EXPECT_EQ(*rig.center.microphone, S::denied) << "and never again";
  EXPECT_EQ(rig.clock.pendingTimers(), 0u);
}

}  // namespace
}  // namespace quill
