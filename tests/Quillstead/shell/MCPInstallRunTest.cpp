// Child processes, the Python choice and the install log.

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>

#include "../TempFolder.h"
#include "FakePython.h"
#include "shell/MCPInstall.h"

namespace quill {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quill::testing::FakePython;
using quill::testing::readText;
using quill::testing::TempFolder;
using quill::testing::writeText;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Splits on '\n'; a final newline adds no empty entry, because `getline` then reads nothing.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The shell prints its own environment from /proc/$$/environ, so the list is exactly what the
// child was given. It contains the six expected variables in that order and nothing from this
// process. `pwd` shows the working folder, and `cat` ends without printing, so the child reads no
// input. The stderr line arrives in the same output, in the order it was written.
TEST(MCPInstallRun, ChildGetsOnlyTheSixVariablesItsFolderAndNoInput) {
  TempFolder temp;
  // Set only around the run, so the child would be the only place it could show up.
  setenv("QUILL_SECRET_SETTING", "must-not-leak", 1);
  const MCPInstall::Run run = MCPInstall::run(
      "/bin/sh",
      {"-c", "tr '\\0' '\\n' < /proc/$$/environ; pwd; cat; echo to-stderr >&2; echo to-stdout"},
      temp.path(), 30s);
  unsetenv("QUILL_SECRET_SETTING");
  ASSERT_EQ(run.status, 0) << run.output;
  // The expected HOME is taken from the account database for the current user, not from this
  // process's environment.
  const passwd* account = ::getpwuid(::getuid());
  ASSERT_NE(account, nullptr);
  EXPECT_THAT(
      lines(run.output),
      ElementsAre("PATH=/usr/bin:/bin:/usr/sbin:/sbin", std::string("HOME=") + account->pw_dir,
                  "LANG=en_US.UTF-8", "PIP_DISABLE_PIP_VERSION_CHECK=1", "PIP_NO_INPUT=1",
                  "PYTHONDONTWRITEBYTECODE=1", temp.path().string(), "to-stderr", "to-stdout"));
}

// Field 5 of /proc/<pid>/stat is the process group id. It equals the shell's own pid, so the child
// leads a group, and it differs from the test's group, so signals sent to that group leave the
// test alone.
TEST(MCPInstallRun, ChildLeadsAProcessGroupOfItsOwn) {
  const MCPInstall::Run run =
      MCPInstall::run("/bin/sh", {"-c", "echo $$; cut -d' ' -f5 /proc/$$/stat"}, std::nullopt, 30s);
  ASSERT_EQ(run.status, 0);
  const auto ids = lines(run.output);
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[0], ids[1]);
  EXPECT_NE(ids[1], std::to_string(::getpgrp()));
}

// `status` holds the exit code, or the signal number when a signal ended the child, or -1 with a
// "could not start" line. Bytes that are not valid UTF-8 become U+FFFD (EF BF BD). A missing
// working folder reports the program's name with the folder's error.
TEST(MCPInstallRun, StatusesAndOutput) {
  struct Case {
    const char* name;
    std::string program;
    std::vector<std::string> arguments;
    std::optional<fs::path> cwd;
    MCPInstall::Run expected;
  };
  for (const Case& c : {
           Case{"exit status", "/bin/sh", {"-c", "echo failing; exit 3"}, {}, {3, "failing\n"}},
           Case{"ended by a signal", "/bin/sh", {"-c", "kill -KILL $$"}, {}, {SIGKILL, ""}},
           Case{"invalid UTF-8 replaced",
                "/bin/sh",
                {"-c", "printf 'a\\377b'"},
                {},
                {0,
                 "a\xEF\xBF\xBD"
                 "b"}},
           Case{"missing program",
                "/nonexistent/python3.13",
                {"-c", "pass"},
                {},
                {-1, "could not start /nonexistent/python3.13: No such file or directory"}},
           Case{"missing working folder",
                "/bin/sh",
                {"-c", "true"},
                fs::path("/nonexistent/dir"),
                {-1, "could not start /bin/sh: No such file or directory"}},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MCPInstall::run(c.program, c.arguments, c.cwd, 30s), c.expected);
  }
}

// A timeout gives status -2 and keeps the output printed so far, followed by a blank line and
// "TIMEOUT after N s". "finished" never appears, so the child was ended.
TEST(MCPInstallRun, HungChildEndsWithTheTimeoutLine) {
  const MCPInstall::Run run =
      MCPInstall::run("/bin/sh", {"-c", "echo started; sleep 60; echo finished"}, std::nullopt, 2s);
  EXPECT_EQ(run.status, -2);
  EXPECT_EQ(run.output, "started\n\nTIMEOUT after 2 s");
}

TEST(MCPInstallRun, ChildIgnoringTerminateIsKilled) {
  // The ignored SIGTERM is inherited by sleep too, so only the later SIGKILL ends the group.
  const MCPInstall::Run run = MCPInstall::run(
      "/bin/sh", {"-c", "trap '' TERM; echo stubborn; sleep 60; echo finished"}, std::nullopt, 3s);
  // The status is the same -2 as a plain timeout, even though ending the child needed the later
  // SIGKILL.
  EXPECT_EQ(run.status, -2);
  EXPECT_EQ(run.output, "stubborn\n\nTIMEOUT after 3 s");
}

// The shell exits with 4 while a background sleep still holds the output pipe open; the step
// returns with that status instead of waiting out the 120 s timeout.
TEST(MCPInstallRun, GrandchildHoldingThePipeDoesNotHoldTheStep) {
  TempFolder temp;
  const fs::path pidFile = temp / "grandchild.pid";
  const MCPInstall::Run run = MCPInstall::run(
      "/bin/sh", {"-c", "echo parent; sleep 60 & echo $! > '" + pidFile.string() + "'; exit 4"},
      std::nullopt, 120s);
  // The pipe never reached its end within 5 s of the exit: the output is not used.
  EXPECT_EQ(run, (MCPInstall::Run{4, ""}));
  // The pid file is written before the shell exits, so it is complete by the time `run` returns.
  const pid_t grandchild = std::stoi(readText(pidFile));
  EXPECT_EQ(::kill(grandchild, 0), 0) << "the grandchild outlives a step that did not time out";
  ::kill(grandchild, SIGKILL);
}

// `versionOK` ignores whitespace around the text and accepts only major 3 with minor 11 to 14,
// with or without a patch part; text after the numbers, such as "rc1", is accepted. Text that
// starts with a word, such as "Python 3.13.1", and a bare "3" are rejected.
TEST(MCPInstallPython, VersionTextsInsideThreeElevenToThreeFourteen) {
  struct Case {
    const char* text;
    bool ok;
  };
  for (const Case& c :
       {Case{"3.13.1", true}, Case{"3.11.2\n", true}, Case{"  3.14.0rc1 ", true},
        Case{"3.12", true}, Case{"3.10.12", false}, Case{"3.15.0", false}, Case{"2.7.18", false},
        Case{"3", false}, Case{"", false}, Case{"Python 3.13.1", false}, Case{"3..13", true},
        Case{"3.x.13", true}, Case{"+3.+12.0", true}, Case{"4.11", false}, Case{"3.013", true}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(MCPInstall::versionOK(c.text), c.ok);
  }
}

// `candidates` takes the existence check as a parameter, so the test decides which paths exist.
// The order goes by minor version 13, 12, 11, then 14 last, and within each version by the `brew`
// prefix, then /usr/local/bin, then /usr/bin. An unversioned python3 is never listed.
TEST(MCPInstallPython, CandidatesInPreferenceOrderFromFixedFoldersOnly) {
  struct Case {
    const char* name;
    std::set<std::string> existing;
    std::vector<std::string> expected;
  };
  const std::string brew = "/home/linuxbrew/.linuxbrew/bin/python3.";
  for (const Case& c : {
           Case{"none", {}, {}},
           Case{"only 3.10 and 3.15", {"/usr/bin/python3.10", "/usr/bin/python3.15"}, {}},
           Case{"Debian's 3.11",
                {"/usr/bin/python3.11", "/usr/bin/python3"},
                {"/usr/bin/python3.11"}},
           Case{"3.13 wins over 3.12, 3.14 comes last",
                {"/usr/bin/python3.14", "/usr/local/bin/python3.12", brew + "13"},
                {brew + "13", "/usr/local/bin/python3.12", "/usr/bin/python3.14"}},
           Case{"all twelve",
                {brew + "11", brew + "12", brew + "13", brew + "14", "/usr/local/bin/python3.11",
                 "/usr/local/bin/python3.12", "/usr/local/bin/python3.13",
                 "/usr/local/bin/python3.14", "/usr/bin/python3.11", "/usr/bin/python3.12",
                 "/usr/bin/python3.13", "/usr/bin/python3.14"},
                {brew + "13", "/usr/local/bin/python3.13", "/usr/bin/python3.13", brew + "12",
                 "/usr/local/bin/python3.12", "/usr/bin/python3.12", brew + "11",
                 "/usr/local/bin/python3.11", "/usr/bin/python3.11", brew + "14",
                 "/usr/local/bin/python3.14", "/usr/bin/python3.14"}},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MCPInstall::candidates([&](const std::string& p) { return c.existing.count(p) > 0; }),
              c.expected);
  }
}

// `pick` probes candidates in order, logs each rejection with its reason, and stops at the first
// one that runs and reports a version in range, so `later` is never run. The broken candidate's
// message is cut to 120 characters: the 20-character "Fatal Python error: " plus 100 of the 200
// x's.
TEST(MCPInstallPython, PicksTheFirstThatRunsAndLogsTheRejected) {
  TempFolder temp;
  FakePython broken(temp.path(), "broken");
  broken.answer("version", 1, "Fatal Python error: " + std::string(200, 'x'));
  FakePython old(temp.path(), "old");
  old.answer("version", 0, "3.10.12\n");
  FakePython good(temp.path(), "good");
  FakePython later(temp.path(), "later");
  const fs::path logDir = temp / "home";

  EXPECT_EQ(
      MCPInstall::pick(logDir, {broken.program(), old.program(), good.program(), later.program()}),
      good.program());
  EXPECT_TRUE(later.calls().empty());
  const std::string log = readText(logDir / "mcp-install.log");
  EXPECT_THAT(
      log, HasSubstr(" skipping " + broken.program() +
                     ": did not run (Fatal Python error: " + std::string(120 - 20, 'x') + ")\n"));
  EXPECT_THAT(
      log, HasSubstr(" skipping " + old.program() + ": version 3.10.12 is outside 3.11 to 3.14\n"));
  const auto probe = good.calls().at(0);
  EXPECT_EQ(probe.step, "version");
  EXPECT_EQ(probe.arguments, (std::vector<std::string>{
                                 "-c", "import sys; print('%d.%d.%d' % sys.version_info[:3])"}));

  // With no candidates, there is nothing to pick.
  EXPECT_EQ(MCPInstall::pick(logDir, {}), std::nullopt);
}

// `log` creates missing folders, and each entry is a UTC time stamp, a space and the message.
// Appending keeps the line added by hand between the two entries.
TEST(MCPInstallLog, AppendsTimeStampedEntriesAndNeverReplaces) {
  TempFolder temp;
  const fs::path folder = temp / "new" / "home";
  MCPInstall::log("first", folder);
  const fs::path file = folder / "mcp-install.log";
  writeText(file, readText(file) + "kept by hand\n");
  MCPInstall::log("second line", folder);
  const auto entries = lines(readText(file));
  ASSERT_EQ(entries.size(), 3u);
  const std::string stamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ )";
  EXPECT_TRUE(std::regex_match(entries[0], std::regex(stamp + "first")));
  EXPECT_EQ(entries[1], "kept by hand");
  EXPECT_TRUE(std::regex_match(entries[2], std::regex(stamp + "second line")));
}

// A folder sitting at the log's path makes logging fail quietly: no exception, and the folder is
// left in place.
TEST(MCPInstallLog, UnwritableLogIsIgnored) {
  TempFolder temp;
  fs::create_directories(temp / "home" / "mcp-install.log");  // a folder where the file goes
  MCPInstall::log("still fine", temp / "home");
  EXPECT_TRUE(fs::is_directory(temp / "home" / "mcp-install.log"));
}

}  // namespace
}  // namespace quill
