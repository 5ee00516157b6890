// Runs once per language, with VELTO_LANG set to it: every text of the self-test's
// problems comes from that language's table, except a message passed through as it came.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/L10n.h"
#include "recording/TestProblem.h"

namespace quill {
namespace {

// The suite is named after the language, so each run is its own test.
TEST(TRANSLATED_SUITE, EveryTextIsLookedUpButTheStartMessage) {
  // The language comes from the environment, so a run without VELTO_LANG stops here instead of
  // silently checking English.
  const char* lang = std::getenv("VELTO_LANG");
  ASSERT_TRUE(lang);
  // The checks below only make sense when a non-English table is active, and L10n::tag() reporting
  // the requested language shows that it is.
  ASSERT_EQ(L10n::tag(), lang) << "the language folder was found";

  struct Case {
    TestProblem problem;
    const char* cause;     // in English
    const char* nextStep;  // in English
  };
  // The English texts are what each translated text must differ from. didNotStart is left out
  // because its next step is the passed message, which is never translated.
  for (const Case& c : {
           Case{TestProblem::appSilent("Firefox"), "Firefox made no sound",
                "Play a video in Firefox, or switch to all system audio"},
           Case{TestProblem::micNotAllowed(), "Microphone not allowed",
                "Press Settings and choose your microphone as the input device"},
           Case{TestProblem::micNoSignal(), "No signal from the mic",
                "In the sound settings, check the input device is the right microphone and not muted"},
           Case{TestProblem::micSilent(), "Mic picks up no voice",
                "Come closer and say another sentence, or pick another input device in the sound "
                "settings"},
           Case{TestProblem::systemNotAllowed(), "System audio not allowed",
                "Press Settings and check the default output is the device you hear the meeting on"},
           Case{TestProblem::systemNoData(), "No system audio received",
                "Quit Velto, open it again, then retry"},
           Case{TestProblem::systemSilent(), "System audio is all silence",
                "Check the video is playing and not muted; if it still fails press Settings and "
                "check the default output is the device you hear it on"},
           Case{TestProblem::systemNeedsRestart(), "Needs a relaunch",
                "Press Relaunch, Velto closes and opens again by itself, then test again"},
       }) {
    SCOPED_TRACE(c.cause);
    // Differing from English and being non-empty together show the text was looked up in the
    // language's table, rather than staying English or coming back empty.
    EXPECT_NE(c.problem.cause(), c.cause);
    EXPECT_NE(c.problem.nextStep(), c.nextStep);
    EXPECT_FALSE(c.problem.cause().empty());
    EXPECT_FALSE(c.problem.nextStep().empty());
  }
  // The app name must still appear in both translated texts.
  const TestProblem app = TestProblem::appSilent("Firefox");
  EXPECT_NE(app.cause().find("Firefox"), std::string::npos);
  EXPECT_NE(app.nextStep().find("Firefox"), std::string::npos);

  // A French message with a %@ sign checks that the message is neither translated nor formatted,
  // while the cause beside it still is.
  const std::string message = "Le serveur de son ne répond pas (%@)";
  const TestProblem start = TestProblem::didNotStart(message);
  EXPECT_NE(start.cause(), "The test recording did not start");
  EXPECT_EQ(start.nextStep(), message) << "shown as it came, in every language";

  struct Label {
    TestFix fix;
    const char* english;
  };
  // The button labels of the fix kinds used by the problems must be translated as well.
  for (const Label& l : {Label{TestFix::openSettings(PermissionKind::systemAudio), "Settings"},
                         Label{TestFix::retry(), "Retry"}, Label{TestFix::useAllSystem(), "Switch"},
                         Label{TestFix::relaunch(), "Relaunch"}}) {
    SCOPED_TRACE(l.english);
    EXPECT_NE(l.fix.label(), l.english);
    EXPECT_FALSE(l.fix.label().empty());
  }
}

}  // namespace
}  // namespace quill
