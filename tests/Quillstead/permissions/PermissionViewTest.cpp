/*
 * Tests permissionView, which turns a PermissionScreen into a view model. The screen holds both
 * statuses, the flow phase, the clock, the two track activities and the setup state, and the view
 * model holds rows, meters, hint, countdown, result texts, problem cards and a main button. Each
 * test builds a screen with the screen helper, changes a few inputs and compares the derived
 * fields. The section chosen follows the phase: ready, testing, passed or failed. Buttons are
 * compared as whole ButtonModel values, so text, style, enabled state and the action sent must all
 * match.
 */
#include "permissions/PermissionScreen.h"

#include <gtest/gtest.h>

namespace quill {
namespace {

using namespace std::chrono_literals;
using S = PermissionStatus;
using A = PermissionWindowAction;
using Look = VeltoButtonStyle;
using Section = PermissionViewModel::Section;

// A fixed start time shared by every screen, so countdowns depend only on the offset added to it.
const WallTime t0 = WallTime(std::chrono::seconds(1796083200));

// audible is the counted audible seconds, marks the seconds at which sound was heard, and level
// the meter level shown.
TrackActivity track(double audible, SecondMarks marks, double level = 0.5) {
  TrackActivity t;
  t.audibleSeconds = audible;
  t.audibleSecondMarks = std::move(marks);
  t.level = level;
  return t;
}

// Defaults to the ready phase with now at t0. Tests overwrite fields afterwards.
PermissionScreen screen(S mic, S system, PermissionFlow::Phase phase = PermissionFlow::Ready{}) {
  PermissionScreen s;
  s.microphone = mic;
  s.systemAudio = system;
  s.phase = std::move(phase);
  s.now = t0;
  return s;
}

// Only the system audio row varies. Its button text and action come from the same action table as
// PermissionStatus, with ask drawn as primary and openSettings as secondary.
TEST(PermissionView, RowsFollowTheActionTable) {
  struct Case {
    S status;
    std::optional<ButtonModel> button;
  };
  for (const Case& c :
       {Case{S::notAsked,
             ButtonModel{"Allow",
                         {Look::Kind::primary, 28, false},
                         true,
                         A::forPermission(PermissionKind::systemAudio, PermissionAction::ask)}},
        Case{S::denied, ButtonModel{"Settings",
                                    {Look::Kind::secondary, 28, false},
                                    true,
                                    A::forPermission(PermissionKind::systemAudio,
                                                     PermissionAction::openSettings)}},
        Case{S::granted, std::nullopt}, Case{S::unknown, std::nullopt}}) {
    SCOPED_TRACE(label(c.status));
    // Row buttons are never disabled, not even during a test.
    const auto v = permissionView(screen(S::granted, c.status, PermissionFlow::Testing{t0}));
    ASSERT_EQ(v.rows.size(), 2u);
    EXPECT_EQ(v.rows[0].title, "Microphone");
    EXPECT_EQ(v.rows[1].kind, PermissionKind::systemAudio);
    EXPECT_EQ(v.rows[1].detail, "What the others in the meeting say");
    EXPECT_EQ(v.rows[1].statusLabel, label(c.status));
    EXPECT_EQ(v.rows[1].button, c.button);
  }
}

// The Test button is always shown in the ready section. It is disabled when the microphone is
// denied or another recording runs, and when both hold only the recording hint appears. The system
// meter shows 0 because its track keeps the default level.
TEST(PermissionView, ReadyHintsAndTheTestButton) {
  struct Case {
    const char* name;
    S mic;
    bool elsewhere;
    bool enabled;
    std::optional<std::string> hint;
  };
  for (const Case& c : {Case{"not asked, unknown", S::notAsked, false, true, std::nullopt},
                        Case{"microphone denied", S::denied, false, false,
                             "Press Settings on the microphone row first"},
                        Case{"a meeting records", S::granted, true, false,
                             "No test while recording, come back after you stop"},
                        Case{"both: only the first hint", S::denied, true, false,
                             "No test while recording, come back after you stop"}}) {
    SCOPED_TRACE(c.name);
    PermissionScreen s = screen(c.mic, S::unknown);
    s.recordingElsewhere = c.elsewhere;
    s.mic = track(5, {0, 2, 4});
    const auto v = permissionView(s);
    EXPECT_EQ(v.section, Section::ready);
    ASSERT_TRUE(v.mainButton);
    EXPECT_EQ(*v.mainButton,
              (ButtonModel{"Test", {Look::Kind::primary, 36, true}, c.enabled, A::startTest()}));
    EXPECT_EQ(v.hint, c.hint);
    // No pass marks before a test.
    EXPECT_EQ(v.meters, (std::vector<MeterRowModel>{{"Mic", 0.5, false}, {"System", 0, false}}));
  }
}

// secondsLeft is 30 seconds minus the elapsed time, rounded up and clamped at zero. 500 ms leaves
// 29.5 s, shown as 30; 29001 ms leaves 0.999 s, shown as 1; 45 s after the start still shows 0.
TEST(PermissionView, CountdownRoundsUpAndStopsAtZero) {
  struct Case {
    std::chrono::milliseconds elapsed;
    std::int64_t left;
  };
  for (const Case& c : {Case{0ms, 30}, Case{500ms, 30}, Case{1000ms, 29}, Case{29001ms, 1},
                        Case{30000ms, 0}, Case{45000ms, 0}}) {
    SCOPED_TRACE(c.elapsed.count());
    PermissionScreen s = screen(S::granted, S::unknown, PermissionFlow::Testing{t0});
    s.now = t0 + c.elapsed;
    const auto v = permissionView(s);
    EXPECT_EQ(v.section, Section::testing);
    EXPECT_EQ(v.secondsLeft, c.left);
    EXPECT_EQ(v.countdown, "Testing, " + std::to_string(c.left) + " s left");
    EXPECT_EQ(*v.mainButton,
              (ButtonModel{"Stop", {Look::Kind::secondary, 36, true}, true, A::stopTest()}));
  }
}

// Marks 0, 2, 4 pass, while 0, 2, 3 count as two seconds and fail even with 3.0 audible seconds.
TEST(PermissionView, PassMarksNeedThreeSecondsAtThreeSpreadMoments) {
  PermissionScreen s = screen(S::granted, S::unknown, PermissionFlow::Testing{t0});
  s.mic = track(3.0, {0, 2, 4});
  s.system = track(3.0, {0, 2, 3});  // two counted seconds
  auto v = permissionView(s);
  EXPECT_TRUE(v.meters[0].passed);
  EXPECT_FALSE(v.meters[1].passed);
  // In the passed phase both meters keep their pass marks and the main button becomes Done.
  s.phase = PermissionFlow::Passed{};
  s.system = track(4.0, {0, 2, 4});
  v = permissionView(s);
  EXPECT_EQ(v.section, Section::passed);
  EXPECT_TRUE(v.meters[0].passed && v.meters[1].passed);
  EXPECT_EQ(v.resultTitle, "Both tracks have sound");
  EXPECT_EQ(*v.mainButton, (ButtonModel{"Done", {Look::Kind::primary, 36, true}, true, A::done()}));
}

// When notes can be made, the detail promises that the recording opens when it is ready, and both
// meters stay.
TEST(PermissionView, APassPromisesNotesOnlyWhereTheyCanBeMade) {
  PermissionScreen s = screen(S::granted, S::granted, PermissionFlow::Passed{});
  s.mic = s.system = track(4.0, {0, 2, 4});
  auto v = permissionView(s);
  EXPECT_EQ(v.resultDetail,
            "This test recording is written up like any meeting and opens when it is ready");
  EXPECT_EQ(v.meters.size(), 2u);

  // Nothing set up for notes: where the recording stays and what it waits for, in the room the
  // meters leave.
  s.waitingForSetup = PermissionScreen::WaitingForSetup{"/r/2026-12-10-205150"};
  v = permissionView(s);
  EXPECT_EQ(v.section, Section::passed);
  EXPECT_EQ(v.resultTitle, "Both tracks have sound");
  EXPECT_EQ(v.resultDetail,
            "No notes yet: this test recording stays in /r/2026-12-10-205150 until a web service "
            "configuration or the processing script is in place");
  EXPECT_TRUE(v.meters.empty());
  EXPECT_EQ(*v.mainButton, (ButtonModel{"Done", {Look::Kind::primary, 36, true}, true, A::done()}));
}

// Each problem gives one card with its own cause, next step and button. The separate Retry main
// button appears only when no card already retries, so an empty list gets just Retry.
TEST(PermissionView, FailedCardsAndRetry) {
  const ButtonModel separateRetry{
      "Retry", {Look::Kind::secondary, 36, true}, true, A::fix(TestFix::retry())};
  struct Case {
    const char* name;
    std::vector<TestProblem> problems;
    std::vector<ButtonModel> cardButtons;
    std::optional<ButtonModel> main;
  };
  const std::vector<Case> cases{
      {"mic not allowed: Settings and the separate Retry",
       {TestProblem::micNotAllowed()},
       {{"Settings",
         {Look::Kind::primary, 28, false},
         true,
         A::fix(TestFix::openSettings(PermissionKind::microphone))}},
       separateRetry},
      {"mic silent: its card retries",
       {TestProblem::micSilent()},
       {{"Retry", {Look::Kind::secondary, 28, false}, true, A::fix(TestFix::retry())}},
       std::nullopt},
      {"empty list: only Retry", {}, {}, separateRetry},
      {"app silent: Switch",
       {TestProblem::appSilent("Player")},
       {{"Switch", {Look::Kind::primary, 28, false}, true, A::fix(TestFix::useAllSystem())}},
       separateRetry},
      {"needs a relaunch",
       {TestProblem::micNoSignal(), TestProblem::systemNeedsRestart()},
       {{"Retry", {Look::Kind::secondary, 28, false}, true, A::fix(TestFix::retry())},
        {"Relaunch", {Look::Kind::primary, 28, false}, true, A::fix(TestFix::relaunch())}},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PermissionScreen s = screen(S::granted, S::unknown, PermissionFlow::Failed{c.problems});
    const auto v = permissionView(s);
    EXPECT_EQ(v.section, Section::failed);
    // A failed screen shows cards in place of meters.
    EXPECT_TRUE(v.meters.empty());
    ASSERT_EQ(v.cards.size(), c.cardButtons.size());
    for (std::size_t i = 0; i < v.cards.size(); ++i) {
      EXPECT_EQ(v.cards[i].cause, c.problems[i].cause());
      EXPECT_EQ(v.cards[i].nextStep, c.problems[i].nextStep());
      EXPECT_EQ(v.cards[i].button, c.cardButtons[i]);
    }
    EXPECT_EQ(v.mainButton, c.main);
  }
}

TEST(PermissionView, Texts) {
  const auto v = permissionView(screen(S::granted, S::unknown));
  EXPECT_EQ(v.title, "Two things to check before recording");
  EXPECT_EQ(v.testHeading, "30 second test recording");
  EXPECT_EQ(v.testInstruction, "Play a video and say a sentence at the same time");
  EXPECT_EQ(v.closeTooltip, "Close");
}

}  // namespace
}  // namespace quill
