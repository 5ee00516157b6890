/*
 * Tests LaunchPlan::from, which turns the arguments, a data home and whether the app is installed
 * into the chores a launch does and the test runs it asks for. Also tests
 * permissionWindowOpensAtLaunch, which decides from the permission statuses whether the window
 * opens, and CommandLine::informationAsked, which gives the help or version text before anything
 * starts.
 */
#include "shell/LaunchPlan.h"
#include "shell/CommandLine.h"

#include <gtest/gtest.h>

namespace quill {
namespace {

// An installed launch does every chore, while a build tree only opens the notes window. Any known
// test flag turns all chores off and makes a test run, even one with a bad value ("5s"), with no
// folder, or standing as the program path itself; "--ask-anyway" and "--stub-upload" also give
// stub cloud.
TEST(LaunchPlan, ChoresFollowTheLaunchKind) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool installed;
    bool testRun, stub, notes, updates, notices, install;
  };
  for (const Case& c : {
           Case{"installed", {"/usr/bin/quillstead"}, true, false, false, true, true, true, true},
           Case{"build tree", {"build/quillstead"}, false, false, false, true, false, false, false},
           Case{"a test run", {"/usr/bin/quillstead", "--record", "5s"}, true, true, false, false,
                false, false, false},
           Case{"ask anyway alone", {"q", "--ask-anyway"}, true, true, true, false, false, false,
                false},
           Case{"a switch as the program path", {"--stub-upload"}, false, true, true, false, false,
                false, false},
           Case{"offer-upload last", {"q", "--offer-upload"}, true, true, false, false, false, false,
                false},
       }) {
    SCOPED_TRACE(c.name);
    // "/home/u" is the base that relative folders are joined onto.
    auto plan = LaunchPlan::from(c.args, "/home/u", c.installed);
    EXPECT_EQ(plan.testRun, c.testRun);
    EXPECT_EQ(plan.stubCloud, c.stub);
    EXPECT_EQ(plan.openNotesWindow, c.notes);
    EXPECT_EQ(plan.startUpdateCheck, c.updates);
    EXPECT_EQ(plan.registerNotices, c.notices);
    EXPECT_EQ(plan.installServer, c.install);
  }

  // All test flags at once; the installed flag is false here because these fields do not depend on
  // it.
  auto runs = LaunchPlan::from({"q", "--record", "2", "--reprocess-test", "m", "--offer-upload",
                                "/r/x", "--phantom-press", "--show-login"},
                               "/home/u", false);
  EXPECT_EQ(runs.recordSeconds, 2.0);
  // The relative "m" is joined onto the home, while the absolute "/r/x" is kept as given.
  EXPECT_EQ(runs.reprocessFolder, std::filesystem::path("/home/u/m"));
  EXPECT_EQ(runs.offerFolder, std::filesystem::path("/r/x"));
  EXPECT_TRUE(runs.phantomPress);
  EXPECT_FALSE(runs.askAnyway);
  EXPECT_TRUE(runs.showLogin);
  // stubCloud is on without "--stub-upload", because "--phantom-press" implies stub mode.
  EXPECT_TRUE(runs.stubCloud);
}

TEST(LaunchPlan, PermissionWindowOpensWhenSomethingIsMissing) {
  using S = PermissionStatus;
  struct Case {
    bool passed;
    S mic, system;
    bool opens;
  };
  for (const Case& c : {
           // The window stays shut only when the first check passed, the microphone is granted and
           // system audio is granted or unknown. Any not-asked or denied status, or a failed
           // check, opens it.
           Case{true, S::granted, S::unknown, false},
           Case{true, S::granted, S::granted, false},
           Case{true, S::granted, S::notAsked, true},
           Case{true, S::granted, S::denied, true},
           Case{true, S::denied, S::unknown, true},
           Case{true, S::notAsked, S::granted, true},
           Case{false, S::granted, S::unknown, true},
       }) {
    SCOPED_TRACE(::testing::Message() << c.passed << int(c.mic) << int(c.system));
    EXPECT_EQ(permissionWindowOpensAtLaunch(c.passed, c.mic, c.system), c.opens);
  }
}

TEST(CommandLine, HelpAndVersionAreAnsweredWithoutStartingAndOtherArgumentsKeepTheirMeaning) {
  enum Answer { none, help, version };
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Answer answer;
  };
  // Only arguments after the program path count. A value taken by --record, --offer-upload or
  // --reprocess-test is never read as a request. The first of --help, -h and --version wins, and
  // matching is exact case.
  for (const Case& c : {
           Case{"no arguments", {"quillstead"}, none},
           Case{"help", {"quillstead", "--help"}, help},
           Case{"short help", {"quillstead", "-h"}, help},
           Case{"version", {"quillstead", "--version"}, version},
           Case{"the first request wins", {"quillstead", "--version", "--help"}, version},
           Case{"help beside a test run", {"quillstead", "--record", "5", "--help"}, help},
           Case{"a flag's value is the flag's", {"quillstead", "--record", "--help"}, none},
           Case{"a folder called --version", {"q", "--offer-upload", "--version"}, none},
           Case{"a folder called -h", {"q", "--reprocess-test", "-h"}, none},
           Case{"the program path is no request", {"--help"}, none},
           Case{"exact case only", {"q", "--HELP", "--Version", "-help"}, none},
           Case{"a test run alone", {"q", "--record", "5", "--stub-upload"}, none},
       }) {
    SCOPED_TRACE(c.name);
    auto text = CommandLine::informationAsked(c.args, "1.2.3");
    switch (c.answer) {
      case none: EXPECT_EQ(text, std::nullopt); break;
      // The version answer is the program name, a space, the given version string and a newline.
      case version: EXPECT_EQ(text, "quillstead 1.2.3\n"); break;
      case help:
        ASSERT_TRUE(text.has_value());
        EXPECT_TRUE(text->starts_with("Usage: quillstead [OPTION...]\n"));
        // Every option the program reads, each with what it does.
        for (const char* option : {"--help", "--version", "--record SECONDS",
                                   "--reprocess-test FOLDER", "--show-login",
                                   "--offer-upload FOLDER", "--stub-upload", "--phantom-press",
                                   "--ask-anyway"})
          EXPECT_NE(text->find(option), std::string::npos) << option;
        // The help text ends with a newline, like the version line.
        EXPECT_TRUE(text->ends_with("\n"));
        break;
    }
  }
}

}  // namespace
}  // namespace quill
