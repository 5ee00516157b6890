/*
 * Checks each self-test problem's English cause text, next-step advice and offered fix, including
 * the fix's button label. It also checks that problems and fixes compare by both their case and
 * the value they carry.
 */
#include "recording/TestProblem.h"

#include <gtest/gtest.h>

namespace quill {
namespace {

TEST(TestProblem, EachProblemHasItsCauseNextStepAndFix) {
  struct Case {
    TestProblem problem;
    const char* cause;
    const char* nextStep;
    TestFix fix;
    const char* label;
  };
  // One row per problem kind. appSilent puts the app name into both texts, while didNotStart
  // passes its message through unchanged as the next step, with a format sign such as %@ left in
  // it.
  for (const Case& c : {
           Case{TestProblem::appSilent("Safari"), "Safari made no sound",
                "Play a video in Safari, or switch to all system audio", TestFix::useAllSystem(),
                "Switch"},
           Case{TestProblem::didNotStart("The sound server is not running (%@ 100%)"),
                "The test recording did not start", "The sound server is not running (%@ 100%)",
                TestFix::retry(), "Retry"},
           Case{TestProblem::micNotAllowed(), "Microphone not allowed",
                "Press Settings and choose your microphone as the input device",
                TestFix::openSettings(PermissionKind::microphone), "Settings"},
           Case{TestProblem::micNoSignal(), "No signal from the mic",
                "In the sound settings, check the input device is the right microphone and not muted",
                TestFix::retry(), "Retry"},
           Case{TestProblem::micSilent(), "Mic picks up no voice",
                "Come closer and say another sentence, or pick another input device in the sound "
                "settings",
                TestFix::retry(), "Retry"},
           Case{TestProblem::systemNotAllowed(), "System audio not allowed",
                "Press Settings and check the default output is the device you hear the meeting on",
                TestFix::openSettings(PermissionKind::systemAudio), "Settings"},
           Case{TestProblem::systemNoData(), "No system audio received",
                "Quit Velto, open it again, then retry", TestFix::retry(), "Retry"},
           Case{TestProblem::systemSilent(), "System audio is all silence",
                "Check the video is playing and not muted; if it still fails press Settings and "
                "check the default output is the device you hear it on",
                TestFix::openSettings(PermissionKind::systemAudio), "Settings"},
           Case{TestProblem::systemNeedsRestart(), "Needs a relaunch",
                "Press Relaunch, Velto closes and opens again by itself, then test again",
                TestFix::relaunch(), "Relaunch"},
       }) {
    // Tags each failure with the row's cause, so a broken row can be picked out in the output.
    SCOPED_TRACE(c.cause);
    EXPECT_EQ(c.problem.cause(), c.cause);
    EXPECT_EQ(c.problem.nextStep(), c.nextStep);
    // Compares the whole fix before its label, so an openSettings row also fails if it names the
    // wrong permission.
    EXPECT_EQ(c.problem.fix(), c.fix);
    EXPECT_EQ(c.problem.fix().label(), c.label);
  }
}

TEST(TestProblem, EqualityComparesCaseAndPayload) {
  struct Case {
    const char* name;
    TestProblem a, b;
    bool equal;
  };
  // The third row shows that two cases carrying the same text still differ, and the last row shows
  // that cases without a payload equal themselves.
  for (const Case& c : {
           Case{"same name", TestProblem::appSilent("Music"), TestProblem::appSilent("Music"),
                true},
           Case{"other name", TestProblem::appSilent("Music"), TestProblem::appSilent("Mail"),
                false},
           Case{"other case, same payload", TestProblem::appSilent("x"),
                TestProblem::didNotStart("x"), false},
           Case{"cases without payload", TestProblem::micSilent(), TestProblem::micSilent(), true},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.a == c.b, c.equal);
  }
  EXPECT_NE(TestFix::openSettings(PermissionKind::microphone),
            TestFix::openSettings(PermissionKind::systemAudio));
  // A retry fix built by hand with a permission still equals TestFix::retry(), so for retry the
  // permission field plays no part in equality.
  EXPECT_EQ(TestFix::retry(), (TestFix{TestFix::Kind::retry, PermissionKind::systemAudio}))
      << "only openSettings carries a permission";
}

}  // namespace
}  // namespace quill
