/*
 * Builds the permission window's view model from one snapshot and nothing else. It fills the
 * header texts and one row per permission. Then the flow's phase picks a section: countdown and
 * meters while testing, one card per problem on failure, a result on a pass, otherwise the Test
 * button. A row's button for a not-yet-asked status is primary, as is a card whose fix is not a
 * retry; the rest are secondary.
 */
#include "permissions/PermissionScreen.h"

#include <algorithm>
#include <cmath>

#include "core/L10n.h"
#include "core/Paths.h"

namespace quill {

namespace {

using Look = VeltoButtonStyle;
using Action = PermissionWindowAction;

PermissionRowModel row(PermissionKind kind, PermissionStatus status) {
  PermissionRowModel model{kind,   kindTitle(kind), kindDetail(kind),
                           status, label(status),   std::nullopt};
  const PermissionAction act = action(status);
  // A row gets a button only where its status's action has a label; otherwise `button` stays
  // empty.
  if (const auto text = label(act)) {
    const Look::Kind look =
        status == PermissionStatus::notAsked ? Look::Kind::primary : Look::Kind::secondary;
    model.button = ButtonModel{*text, {look, 28, false}, true, Action::forPermission(kind, act)};
  }
  return model;
}

std::vector<MeterRowModel> meters(const PermissionScreen& s, bool showPassed) {
  // A meter shows as passed only when the caller asks for it and the track meets the flow's own
  // `proven` rule, so the window and the test agree.
  return {{tr("Mic"), s.mic.level, showPassed && PermissionFlow::proven(s.mic)},
          {tr("System"), s.system.level, showPassed && PermissionFlow::proven(s.system)}};
}

ProblemCardModel card(const TestProblem& problem) {
  const TestFix fix = problem.fix();
  const Look::Kind look =
      fix.kind == TestFix::Kind::retry ? Look::Kind::secondary : Look::Kind::primary;
  return {problem.cause(), problem.nextStep(),
          ButtonModel{fix.label(), {look, 28, false}, true, Action::fix(fix)}};
}

// Rounds up and stops at zero. For example, 12.3 s elapsed gives ceil(30 − 12.3) = 18, and past 30
// s the result stays 0.
std::int64_t secondsLeft(WallTime startedAt, WallTime now) {
  const double elapsed = std::chrono::duration<double>(now - startedAt).count();
  return std::max<std::int64_t>(
      0, static_cast<std::int64_t>(std::ceil(PermissionFlow::longest - elapsed)));
}

}  // namespace

PermissionViewModel permissionView(const PermissionScreen& s) {
  PermissionViewModel v;
  v.product = tr("Velto");
  v.closeTooltip = tr("Close");
  v.title = tr("Two things to check before recording");
  v.subtitle =
      tr("Velto records what you say and what the others in the meeting say at the same time, both "
         "need to be allowed");
  v.rows = {row(PermissionKind::microphone, s.microphone),
            row(PermissionKind::systemAudio, s.systemAudio)};
  v.testHeading = tr("30 second test recording");
  v.testInstruction = tr("Play a video and say a sentence at the same time");

  // The countdown comes from the test's start and the snapshot's `now`, so it changes only when a
  // new snapshot is built.
  if (const auto* testing = std::get_if<PermissionFlow::Testing>(&s.phase)) {
    v.section = PermissionViewModel::Section::testing;
    v.meters = meters(s, true);
    v.secondsLeft = secondsLeft(testing->startedAt, s.now);
    v.countdown = tr("Testing, %lld s left", Count{*v.secondsLeft});
    v.mainButton =
        ButtonModel{tr("Stop"), {Look::Kind::secondary, 36, true}, true, Action::stopTest()};
  } else if (const auto* failed = std::get_if<PermissionFlow::Failed>(&s.phase)) {
    v.section = PermissionViewModel::Section::failed;
    // Tracks whether any card already offers Retry, so the main Retry button is added only when
    // none does. An empty problem list gets that button alone.
    bool cardRetries = false;
    for (const TestProblem& problem : failed->problems) {
      v.cards.push_back(card(problem));
      cardRetries = cardRetries || problem.fix().kind == TestFix::Kind::retry;
    }
    if (!cardRetries)
      v.mainButton = ButtonModel{TestFix::retry().label(),
                                 {Look::Kind::secondary, 36, true},
                                 true,
                                 Action::fix(TestFix::retry())};
  } else if (std::holds_alternative<PermissionFlow::Passed>(s.phase)) {
    v.section = PermissionViewModel::Section::passed;
    v.resultTitle = tr("Both tracks have sound");
    if (s.waitingForSetup) {
      // Nothing will write it up until a configuration or the script is in place: no promise,
      // but where it stays and what it waits for. That takes the meters' room in the fixed
      // window; the title already says both tracks were heard.
      v.resultDetail = tr("No notes yet: this test recording stays in %@ until a web service "
                          "configuration or the processing script is in place",
                          paths::shown(s.waitingForSetup->folder));
    } else {
      v.meters = meters(s, true);
      v.resultDetail =
          tr("This test recording is written up like any meeting and opens when it is ready");
    }
    v.mainButton = ButtonModel{tr("Done"), {Look::Kind::primary, 36, true}, true, Action::done()};
  } else {
    v.section = PermissionViewModel::Section::ready;
    // Ready shows live levels but never marks a meter as passed.
    v.meters = meters(s, false);
    const bool micDenied = s.microphone == PermissionStatus::denied;
    // Test is disabled while another recording runs or while the microphone is denied. Not asked
    // and unknown still allow it.
    v.mainButton = ButtonModel{tr("Test"),
                               {Look::Kind::primary, 36, true},
                               !s.recordingElsewhere && !micDenied,
                               Action::startTest()};
    // When both apply, the recording-elsewhere hint wins over the denied one.
    if (s.recordingElsewhere)
      v.hint = tr("No test while recording, come back after you stop");
    else if (micDenied)
      v.hint = tr("Press Settings on the microphone row first");
  }
  return v;
}

}  // namespace quill
