#include "platform/pulse/PulseDefaultSourceWatch.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "TestServices.h"
#include "core/Runtime.h"
#include "core/Subprocess.h"
#include "permissions/PermissionCenter.h"
#include "permissions/SystemPermissions.h"

namespace quill {
namespace {

using namespace std::chrono_literals;

int pactl(const std::vector<std::string>& args) {
  SpawnRequest request;
  request.argv = {"/usr/bin/pactl"};
  request.argv.insert(request.argv.end(), args.begin(), args.end());
  auto pid = spawnProcess(request);
  if (!pid) return -1;
  int status = 0;
  ::waitpid(*pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The private daemon's pid, beside its socket (scripts/start-pulse.sh).
pid_t daemonPid() {
  std::string server = std::getenv("PULSE_SERVER");
  if (server.starts_with("unix:")) server.erase(0, 5);
  std::ifstream in(std::filesystem::path(server).parent_path() / "pid");
  pid_t pid = 0;
  in >> pid;
  return pid;
}

// Restores the server however the test ends.
struct ServerGuard {
  pid_t stopped = 0;
  ~ServerGuard() {
    if (stopped > 0) ::kill(stopped, SIGCONT);
    pactl({"set-default-source", "quill_mic"});
  }
};

TEST(PulseDefaultSourceWatch, TheMicrophoneFollowsTheDefaultSourceFromMemory) {
  QUILL_SKIP_WITHOUT(testing::haveSoundServer(), "no private sound server");
  ServerGuard guard;
  SystemPermissions permissions(makePulseDefaultSourceWatch("Quillstead permission test"));
  PermissionCenter center(permissions);
  ASSERT_EQ(*center.microphone, PermissionStatus::granted) << "quill_mic is a real input";
  EXPECT_EQ(*center.systemAudio, PermissionStatus::unknown);

  // A sink's monitor would let the speakers pass for a microphone.
  const auto becomes = [&](PermissionStatus status) {
    return runUntil(
        [&] {
          center.refresh();
          return *center.microphone == status;
        },
        10s);
  };
  ASSERT_EQ(pactl({"set-default-source", "quill_sink.monitor"}), 0);
  EXPECT_TRUE(becomes(PermissionStatus::denied));
  // Back to the input: the same objects follow the server's event.
  ASSERT_EQ(pactl({"set-default-source", "quill_mic"}), 0);
  EXPECT_TRUE(becomes(PermissionStatus::granted));

  // A stalled server: every read comes from memory. (A read that asked the server would never
  // come back; the limit below only keeps a broken build from hanging the suite.)
  const pid_t daemon = daemonPid();
  ASSERT_GT(daemon, 0);
  ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
  guard.stopped = daemon;
  auto reads = std::async(std::launch::async, [&] {
    center.refresh();
    return permissions.status(PermissionKind::microphone);
  });
  ASSERT_EQ(reads.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(reads.get(), PermissionStatus::granted);
}

// Nobody refreshes the centre here: the server's events reach it through the watch. Without a
// server the microphone is unknown, not denied.
TEST(PulseDefaultSourceWatch, TheCentreFollowsTheServerByItselfAndKnowsNothingWithoutOne) {
  const char* server = std::getenv("PULSE_SERVER");
  if (!server) {
    if (std::getenv("CI")) FAIL() << "PULSE_SERVER is not set: no private sound server";
    GTEST_SKIP() << "PULSE_SERVER is not set: no private sound server (scripts/test-services.sh)";
  }
  const std::string real = server;
  ::setenv("PULSE_SERVER", "unix:/nonexistent/quill-no-server", 1);
  {
    SystemPermissions nowhere(makePulseDefaultSourceWatch("Quillstead permission test"));
    EXPECT_EQ(nowhere.status(PermissionKind::microphone), PermissionStatus::unknown);
  }
  ::setenv("PULSE_SERVER", real.c_str(), 1);

  ServerGuard guard;
  SystemPermissions permissions(makePulseDefaultSourceWatch("Quillstead permission test"));
  PermissionCenter center(permissions);
  ASSERT_EQ(*center.microphone, PermissionStatus::granted) << "quill_mic is a real input";
  ASSERT_EQ(pactl({"set-default-source", "quill_sink.monitor"}), 0);
  EXPECT_TRUE(runUntil([&] { return *center.microphone == PermissionStatus::denied; }, 10s));
  ASSERT_EQ(pactl({"set-default-source", "quill_mic"}), 0);
  EXPECT_TRUE(runUntil([&] { return *center.microphone == PermissionStatus::granted; }, 10s));
}

}  // namespace
}  // namespace quill
