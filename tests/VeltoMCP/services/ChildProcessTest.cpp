/*
 * Tests the ChildProcess helpers against real child processes. spawnDetached starts a program in
 * its own session with a given working folder, environment and log file. processStamp tells one
 * run of a pid from another, and runBounded runs a helper under a time limit and hands back its
 * output and status. SetUp makes a fresh folder for each test from the pid and the test name, and
 * TearDown removes it. Each test reaps the children it starts with waitpid.
 */
#include "services/ChildProcess.h"

#include "../TestFiles.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

// The process's own environment array, read by currentEnvironment so that a spawned child can be
// given the same variables as the test.
extern char** environ;

namespace velto {
namespace {

namespace fs = std::filesystem;

using velto::testing::readFile;

// Copies each entry of environ until the null pointer that ends it, so the result can be passed as
// a child's complete environment.
std::vector<std::string> currentEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  return env;
}

class ChildProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The name joins the pid and the test name, so concurrent runs and separate tests get separate
    // folders; any leftover from an earlier run is removed first.
    dir_ = fs::temp_directory_path() /
           ("velto-child-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    // "work" is the child's working folder; the log file lives beside it in dir_.
    fs::create_directories(dir_ / "work");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Blocks until the child ends and returns its raw wait status; the EXPECT reports a waitpid that
  // returns anything else, such as -1 for a pid that is not a child of the test.
  static int waitFor(std::int32_t pid) {
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    return status;
  }

  fs::path dir_;
};

// The log is opened for appending, so its earlier line must stay first, followed by everything the
// child wrote to stdout and stderr.
TEST_F(ChildProcessTest, DetachedChildHasItsOwnSessionFolderAndLog) {
  const fs::path log = dir_ / "job.log";
  { std::ofstream(log) << "earlier line\n"; }
  // The script reports whether it leads its own session and process group, its working folder,
  // what stdin gives, one variable from the passed environment, and a line on stderr; -u stops
  // Python buffering, so the lines reach the log in the order written.
  const std::string script =
      "import os, sys\n"
      "print('sid', os.getsid(0) == os.getpid(), 'pgid', os.getpgid(0) == os.getpid())\n"
      "print('cwd', os.getcwd())\n"
      "print('stdin', repr(sys.stdin.read()))\n"
      "print('env', os.environ.get('VELTO_CHILD_MARK'))\n"
      "print('to stderr', file=sys.stderr)\n";
  // This list replaces the test's own environment, so VELTO_CHILD_MARK reaching the child shows
  // that the list is what gets used.
  std::vector<std::string> env = {"VELTO_CHILD_MARK=seen", "PATH=/usr/bin:/bin"};
  SpawnOutcome out =
      spawnDetached({"/usr/bin/python3", "-u", "-c", script}, dir_ / "work", log, env);
  // error carries an errno value and is 0 on success; the pid must be a real process above init.
  ASSERT_EQ(out.error, 0);
  ASSERT_GT(out.pid, 1);
  int status = waitFor(out.pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  const std::string text = readFile(log);
  EXPECT_EQ(text,
            "earlier line\n"
            "sid True pgid True\n"
            "cwd " +
                (dir_ / "work").string() +
                "\n"
                "stdin ''\n"
                "env seen\n"
                "to stderr\n");
  // Masking with perms::all drops the setuid, setgid and sticky bits, so only rw-r--r-- (0644) is
  // compared.
  EXPECT_EQ(fs::status(log).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
}

// Each case must give its errno and a zero pid rather than a started process; an empty argv counts
// as EINVAL.
TEST_F(ChildProcessTest, SpawnReportsTheErrorOfAProgramThatCannotStart) {
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    int error;
  };
  for (const Case& c : {Case{"missing program", {(dir_ / "nothing-here").string()}, ENOENT},
                        Case{"not searched along PATH", {"python3", "-c", "pass"}, ENOENT},
                        Case{"empty command line", {}, EINVAL}}) {
    SCOPED_TRACE(c.name);
    SpawnOutcome out = spawnDetached(c.argv, dir_ / "work", dir_ / "job.log", currentEnvironment());
    EXPECT_EQ(out.error, c.error);
    EXPECT_EQ(out.pid, 0);
  }
}

// A running process gets an equal stamp on every call; a reaped child, pid 0 and a negative pid
// get none.
TEST_F(ChildProcessTest, StampNamesOneRunOfAProcess) {
  std::optional<ProcessStamp> self = processStamp(::getpid());
  ASSERT_TRUE(self);
  EXPECT_EQ(processStamp(::getpid()), self);
  EXPECT_FALSE(self->bootID.empty());

  SpawnOutcome child =
      spawnDetached({"/bin/true"}, dir_ / "work", dir_ / "job.log", currentEnvironment());
  ASSERT_EQ(child.error, 0);
  // Once waitpid has collected the child, its pid names no process, so no stamp is found for it.
  waitFor(child.pid);
  EXPECT_FALSE(processStamp(child.pid)) << "a collected child has no stamp";
  EXPECT_FALSE(processStamp(0));
  EXPECT_FALSE(processStamp(-1));
}

// runBounded returns an empty optional when the program cannot start or outlives its limit;
// otherwise it gives stdout and the exit status, and the stderr text stays out of out.
TEST_F(ChildProcessTest, BoundedRunGivesOutputAndStatusOrGivesUp) {
  using namespace std::chrono_literals;
  std::optional<BoundedOutput> ok =
      runBounded({"/bin/sh", "-c", "printf ' tok\\n'; echo x >&2"}, 10s);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->exitStatus, 0);
  // The leading space and the trailing newline survive, so out is not trimmed.
  EXPECT_EQ(ok->out, " tok\n");

  std::optional<BoundedOutput> failed = runBounded({"/bin/sh", "-c", "echo no; exit 1"}, 10s);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->exitStatus, 1);

  EXPECT_FALSE(runBounded({(dir_ / "nothing-here").string()}, 10s));

  // A helper that never answers (a locked store waiting for a prompt) is killed at the limit;
  // the marker file shows it never got past its sleep.
  const fs::path marker = dir_ / "finished";
  // 200ms is far below the 30s sleep, so the call returns without waiting for the child to finish.
  EXPECT_FALSE(runBounded({"/bin/sh", "-c", "sleep 30; touch '" + marker.string() + "'"}, 200ms));
  // One that closed its output but keeps running is bounded too.
  EXPECT_FALSE(runBounded({"/bin/sh", "-c", "exec >/dev/null; sleep 30"}, 200ms));
  EXPECT_FALSE(fs::exists(marker));
}

}  // namespace
}  // namespace velto
