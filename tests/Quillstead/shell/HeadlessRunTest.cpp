/*
 * Tests the headless test runs: the argument helpers, a timed recording, a processing test with a
 * rerun, and the report file. Each run uses a Rig that wires a test clock and fake recorders,
 * permissions and processing into a RecordingSession and a HeadlessRuns. The Rig counts quit calls
 * and collects the folders offered for upload. Runs are spawned as tasks and driven by draining
 * the main context or by runUntil. Their results are read back from last-run.txt in the temporary
 * home.
 */
#include "shell/HeadlessRun.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>

#include "../RunTask.h"
#include "../TempFolder.h"
#include "../recording/SessionFakes.h"

namespace quill {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing::readText;
using testing::TempFolder;
using testing::writeText;

// The table fixes what requestedSeconds accepts. The whole value after the first exact "--record"
// must parse as a finite number, so hexadecimal and exponent forms pass. Surrounding whitespace, a
// unit, a following flag, inf, nan, overflow past a double and values too large to sleep all give
// nullopt. For example, "--record 1 --record 9" gives 1.
TEST(HeadlessRun, ReadsTheArguments) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::optional<double> seconds;
  };
  // Puts a program path in front, so each case tests only the arguments after it.
  auto args = [](std::vector<std::string> rest) {
    rest.insert(rest.begin(), "/usr/bin/quillstead");
    return rest;
  };
  for (const Case& c : {
           Case{"two", args({"--record", "2"}), 2.0},
           Case{"two and a half", args({"--record", "2.5"}), 2.5},
           Case{"zero", args({"--record", "0"}), 0.0},
           Case{"negative", args({"--record", "-3"}), -3.0},
           Case{"hexadecimal", args({"--record", "0x10"}), 16.0},
           Case{"exponent", args({"--record", "1e2"}), 100.0},
           Case{"first occurrence", args({"--record", "1", "--record", "9"}), 1.0},
           Case{"leading space", args({"--record", " 2"}), std::nullopt},
           Case{"leading tab", args({"--record", "\t2"}), std::nullopt},
           Case{"unit attached", args({"--record", "5s"}), std::nullopt},
           Case{"trailing space", args({"--record", "5 "}), std::nullopt},
           Case{"no value", args({"--record"}), std::nullopt},
           Case{"empty value", args({"--record", ""}), std::nullopt},
           Case{"another flag", args({"--record", "--stub-upload"}), std::nullopt},
           Case{"infinity", args({"--record", "inf"}), std::nullopt},
           Case{"not a number", args({"--record", "nan"}), std::nullopt},
           Case{"past any double", args({"--record", "1e400"}), std::nullopt},
           Case{"too long to sleep", args({"--record", "1e300"}), std::nullopt},
           Case{"capital flag", args({"--Record", "2"}), std::nullopt},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HeadlessRun::requestedSeconds(c.args), c.seconds);
  }

  // anyFlag sees "--record" even though its value "5s" is no number.
  EXPECT_TRUE(HeadlessRun::anyFlag(args({"--record", "5s"})));
  EXPECT_TRUE(HeadlessRun::anyFlag({"--ask-anyway"}));  // the program path counts too
  // Flag matching is exact and case-sensitive, so "--recording" and "--STUB-UPLOAD" count as no
  // flag.
  EXPECT_FALSE(HeadlessRun::anyFlag(args({"--recording", "--STUB-UPLOAD"})));
  // "--phantom-press" alone turns on stub mode; "--offer-upload" with a folder does not.
  EXPECT_TRUE(HeadlessRun::stubMode(args({"--phantom-press"})));
  EXPECT_FALSE(HeadlessRun::stubMode(args({"--offer-upload", "x"})));
  // A relative folder after the flag is joined onto the base ("m/2026" under "/w"), an absolute
  // one is kept as given, and a flag with no value gives nullopt.
  EXPECT_EQ(HeadlessRun::folderAfter(args({"--reprocess-test", "m/2026"}), "--reprocess-test", "/w"),
            fs::path("/w/m/2026"));
  EXPECT_EQ(HeadlessRun::folderAfter(args({"--offer-upload", "/abs"}), "--offer-upload", "/w"),
            fs::path("/abs"));
  EXPECT_EQ(HeadlessRun::folderAfter(args({"--offer-upload"}), "--offer-upload", "/w"),
            std::nullopt);
}

// Members are declared in order of use: session and runs take the clock, fakes and home that are
// initialized above them.
struct Rig {
  TestClock clock{*parseISO8601("2026-12-10T20:51:50Z")};
  testing::FakeRecorders recorders;
  testing::FakePermissions permissions;
  testing::FakeProcessing processing;
  TempFolder home;
  RecordingSession session{{clock, recorders, permissions, processing, home / "recordings"}};
  int quits = 0;
  std::vector<fs::path> offered;
  // The quit callback only counts, so tests check quits instead of the process exiting.
  HeadlessRuns runs{HeadlessHost{clock, home.path(), [this] { ++quits; },
                                 [this](fs::path folder) { return offer(this, folder); },
                                 [] { return false; }, "Processing"}};

  // Static and taking the rig pointer so the capturing lambda can return a Task; it only records
  // the folder.
  static Task<void> offer(Rig* rig, fs::path folder) {
    rig->offered.push_back(folder);
    co_return;
  }
  // Reads the report that each run writes into the home folder.
  std::string lastRun() { return readText(home / "last-run.txt"); }
};

TEST(HeadlessRun, TimedRecordingReportsItsFolder) {
  Rig rig;
  // Draining lets the session reach Recording before the clock moves.
  spawn(rig.runs.timedRecording(rig.session, 2.5));
  drainMainContext();
  ASSERT_TRUE(std::holds_alternative<RecordingSession::Recording>(rig.session.state.get()));
  // 2400 ms is short of 2.5 s, so there is no quit yet; the next 100 ms reaches 2500 ms, and
  // draining runs the stop and the quit.
  rig.clock.advance(std::chrono::milliseconds(2400));
  EXPECT_EQ(rig.quits, 0);
  rig.clock.advance(std::chrono::milliseconds(100));
  drainMainContext();
  EXPECT_EQ(rig.quits, 1);
  // The folder is named after the rig clock's time when recording started, and it holds
  // session.json once the recording stops.
  auto folder = rig.home / "recordings" / "2026-12-10-205150";
  EXPECT_EQ(rig.lastRun(), "RECORD_DONE " + folder.string() + "\n");
  EXPECT_TRUE(fs::exists(folder / "session.json"));

  // Zero or less stops as soon as the recording has started.
  Rig now;
  // With -1 seconds no clock advance is needed: runUntil alone reaches the quit.
  spawn(now.runs.timedRecording(now.session, -1));
  ASSERT_TRUE(runUntil([&] { return now.quits == 1; }));
  EXPECT_TRUE(now.lastRun().starts_with("RECORD_DONE " + (now.home / "recordings").string()));
}

TEST(HeadlessRun, TimedRecordingThatCannotStart) {
  Rig rig;
  // The scripted microphone failure stops the start, so the report carries the failure text and
  // the run still quits once.
  rig.recorders.script.micFailure = "no microphone input available";
  spawn(rig.runs.timedRecording(rig.session, 2));
  ASSERT_TRUE(runUntil([&] { return rig.quits == 1; }));
  EXPECT_TRUE(rig.lastRun().starts_with("RECORD_FAILED "));
  EXPECT_NE(rig.lastRun().find("no microphone input available"), std::string::npos);
}

TEST(HeadlessRun, ProcessingTestFailsFirstThenRerunsWithTheKey) {
  Rig rig;
  rig.processing.local = true;
  ::setenv("ELEVENLABS_API_KEY", "test-key", 1);
  auto folder = rig.home / "recordings" / "2026-12-10-205150";
  // The plan makes the fake processing fail unless the key variable is set. The first run's line
  // reports it unset and the rerun succeeds; the variable is removed after the quit.
  writeText(folder / "plan.json", Json{{"steps", {"transcribe", "notes"}},
                                       {"fail_unless_env", "ELEVENLABS_API_KEY"}}
                                      .dump());
  spawn(rig.runs.processingTest(rig.session, folder));
  // Allows up to 60 seconds, since both runs go through the whole plan.
  ASSERT_TRUE(runUntil([&] { return rig.quits == 1; }, std::chrono::seconds(60)));
  ::unsetenv("ELEVENLABS_API_KEY");

  std::string text = rig.lastRun();
  std::vector<std::string> lines;
  // Splits on newlines; a last piece without a newline would be dropped, so all four lines must
  // end with one.
  for (std::size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(text.substr(at, nl - at));
  ASSERT_EQ(lines.size(), 4u) << text;
  EXPECT_TRUE(lines[0].starts_with("FIRST_RUN processingFailed folder=2026-12-10-205150 message="))
      << lines[0];
  EXPECT_NE(lines[0].find("ELEVENLABS_API_KEY is not set"), std::string::npos) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("RERUN_DONE " + folder.string())) << lines[1];
  EXPECT_TRUE(lines[2].starts_with("MENU_STEPS ")) << lines[2];
  // The upload offer is made once, for the rerun's folder.
  EXPECT_EQ(lines[3], "UPLOAD_OFFER_CALLED true (cloud configured: false)");
  EXPECT_EQ(rig.offered, std::vector<fs::path>{folder});
}

TEST(HeadlessRun, AFirstRunThatWorksIsNoWorkingRerun) {
  Rig rig;
  rig.processing.local = true;
  auto folder = rig.home / "recordings" / "2026-12-10-205150";
  // This plan needs no key, so the first run succeeds and leaves the session idle. Its line
  // reports an unexpected idle state, the rerun then reports failure with empty menu steps, and
  // nothing is offered.
  writeText(folder / "plan.json", Json{{"steps", {"notes"}}}.dump());
  spawn(rig.runs.processingTest(rig.session, folder));
  ASSERT_TRUE(runUntil([&] { return rig.quits == 1; }, std::chrono::seconds(60)));
  std::string text = rig.lastRun();
  EXPECT_NE(text.find("\nRERUN_FAILED idle\nMENU_STEPS \nUPLOAD_OFFER_CALLED false (cloud "
                      "configured: false)\n"),
            std::string::npos)
      << text;
  EXPECT_TRUE(text.starts_with("FIRST_RUN unexpected state idle\n")) << text;
  EXPECT_TRUE(rig.offered.empty());
}

TEST(HeadlessRun, AFailedReportRemovesTheOlderResult) {
  Rig rig;
  // An older result is in place, to show that a failed write does not leave it behind.
  writeText(rig.home / "last-run.txt", "RECORD_DONE /an/older/run\n");
  // Writes past 16 bytes fail (EFBIG), as on a full disk.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  small.rlim_cur = 16;
  // Only the soft limit is lowered, so the saved limits can be restored right after the report.
  setrlimit(RLIMIT_FSIZE, &small);
  // The 64 x's plus the prefix go far past 16 bytes, so the write fails.
  rig.runs.report("RECORD_DONE " + std::string(64, 'x'));
  setrlimit(RLIMIT_FSIZE, &old);
  // A failed report removes the file instead of keeping the older line, and it still quits exactly
  // once.
  EXPECT_FALSE(fs::exists(rig.home / "last-run.txt"));
  EXPECT_EQ(rig.quits, 1);
}

}  // namespace
}  // namespace quill
