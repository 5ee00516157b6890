/*
 * Tests relaunching a program once it has exited. waiterArguments builds a /bin/sh command that
 * polls the old pid and then execs the program, with the arguments passed as positional
 * parameters. The end-to-end tests spawn the QUILL_RELAUNCH_PROBE binary, which relaunches itself
 * and logs JSON lines. Probe runs it with its own log and home, reaps it, then polls the log until
 * the expected lines appear.
 */
#include "permissions/AppRelaunch.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "../TempFolder.h"
#include "core/Runtime.h"
#include "core/Subprocess.h"

namespace quill {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using testing::TempFolder;

// Only the pid is spliced into the script; the program and arguments follow as $0 and "$@".
// Spaces, quotes and $(c) therefore reach exec as literal words and are never parsed as shell
// text.
TEST(AppRelaunch, TheScriptHoldsOnlyThePid) {
  AppRelaunch::Setup setup;
  setup.program = "/opt/Quill stead/bin/quillstead";
  setup.arguments = {"--x", "a \"b\" $(c)"};
  EXPECT_EQ(
      AppRelaunch::waiterArguments(4242, setup),
      (std::vector<std::string>{
          "/bin/sh", "-c", "while kill -0 4242 2>/dev/null; do sleep 0.2; done; exec \"$0\" \"$@\"",
          "/opt/Quill stead/bin/quillstead", "--x", "a \"b\" $(c)"}));
}

// Parses each nonblank line with exceptions off, so a bad line becomes a discarded value instead
// of throwing.
std::vector<Json> readLines(const fs::path& file) {
  std::vector<Json> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(Json::parse(line, nullptr, false));
  return lines;
}

struct Probe {
  TempFolder dir;
  // The log lives inside the probe's own temp folder, so tests never share it.
  fs::path log = dir / "probe.log";
  int exitCode = -1;

  void run(const std::vector<std::string>& args, std::optional<std::string> shell = {}) {
    SpawnRequest request;
    request.argv = {QUILL_RELAUNCH_PROBE};
    request.argv.insert(request.argv.end(), args.begin(), args.end());
    // The probe reads its log path and home from these variables; PATH is fixed so the waiter's
    // sleep and kill resolve.
    std::vector<std::string> env{"QUILL_PROBE_LOG=" + log.string(),
                                 "QUILL_PROBE_HOME=" + dir.path().string(), "PATH=/usr/bin:/bin"};
    // Lets a test point the waiter at a missing shell to make its spawn fail.
    if (shell) env.push_back("QUILL_PROBE_SHELL=" + *shell);
    request.environment = env;
    auto pid = spawnProcess(request);
    ASSERT_TRUE(pid) << pid.error().message;
    int status = 0;
    ASSERT_EQ(::waitpid(*pid, &status, 0), *pid);  // reaped: its pid is gone for the waiter
    // A probe killed by a signal reads as -1, which fails the exit-code checks.
    exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Waits (without measuring anything) until the log has `n` lines.
  bool waitForLines(std::size_t n) {
    // 300 polls of 50 ms give up after about 15 seconds.
    for (int i = 0; i < 300; ++i) {
      if (readLines(log).size() >= n) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
};

TEST(AppRelaunch, AProgramRelaunchesItselfWithEqualArgumentsAfterItIsGone) {
  Probe probe;
  const fs::path pwned = probe.dir / "pwned";
  // Holds shell metacharacters whose expansion would create the pwned file, plus an empty string
  // and a glob. An equal argv on relaunch shows there was no word splitting, quoting or expansion.
  const std::vector<std::string> args{"plain",
                                      "two words",
                                      "quo\"te 'single'",
                                      "$(touch " + pwned.string() + ")",
                                      "`touch " + pwned.string() + "`",
                                      "back\\slash",
                                      "",
                                      "--flag=*"};
  probe.run(args);
  EXPECT_EQ(probe.exitCode, 0) << "it quit through its normal path";
  // The relaunched instance writes its line after the first probe has exited, so the test must
  // wait for the third line.
  ASSERT_TRUE(probe.waitForLines(3));
  const auto lines = readLines(probe.log);
  ASSERT_EQ(lines.size(), 3u);
  const Json& first = lines[0];
  const Json& quit = lines[1];
  const Json& second = lines[2];
  EXPECT_EQ(first["argv"], Json(args));
  // The recording was finished before the waiter started and the quit was asked.
  EXPECT_EQ(quit["quit"], true);
  EXPECT_EQ(quit["idle"], true);
  EXPECT_EQ(quit["finished"], true);
  EXPECT_EQ(second["argv"], Json(args));
  // A new pid together with previousGone shows the second instance started only after the first
  // had exited.
  EXPECT_NE(second["pid"], first["pid"]);
  EXPECT_EQ(second["previousGone"], true);
  EXPECT_FALSE(fs::exists(pwned)) << "no argument ever ran as shell text";
}

TEST(AppRelaunch, AFailedSpawnStillQuits) {
  Probe probe;
  // With the shell missing the waiter cannot start, yet the probe still quits normally with just
  // its own two lines.
  probe.run({"once"}, "/nonexistent/sh");
  EXPECT_EQ(probe.exitCode, 0);
  const auto lines = readLines(probe.log);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1]["quit"], true);
  EXPECT_EQ(lines[1]["finished"], true);
}

}  // namespace
}  // namespace quill
