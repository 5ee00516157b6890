#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "RunTask.h"
#include "TestServices.h"
#include "core/Subprocess.h"

namespace quill::testing {

// Stopping and starting again the private sound server of scripts/test-services.sh,
// whose start script (start-pulse.sh or start-pipewire.sh) says how. Only a server
// started that way is ever killed.

inline bool canRestartSoundServer() {
  if (std::getenv("QUILL_SOUND_SERVER_PIDS") && std::getenv("QUILL_SOUND_SERVER_START") &&
      std::getenv("QUILL_SOUND_SERVER_DIR"))
    return true;
  cannotReach("QUILL_SOUND_SERVER_PIDS is not set: no sound server of scripts/test-services.sh");
  return false;
}

// Kills the server's daemons by pid, as a crash would, and waits until they are gone.
inline void killSoundServer() {
  const char* list = std::getenv("QUILL_SOUND_SERVER_PIDS");
  ASSERT_TRUE(list) << "QUILL_SOUND_SERVER_PIDS is not set (scripts/test-services.sh)";
  std::ifstream in(list);
  std::vector<pid_t> pids;
  for (pid_t pid = 0; in >> pid;) pids.push_back(pid);
  ASSERT_FALSE(pids.empty()) << "no pid in " << list;
  for (pid_t pid : pids) ASSERT_EQ(::kill(pid, SIGKILL), 0) << "pid " << pid;
  // Gone once the process is reaped, or only a zombie is left of it.
  const auto gone = [](pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto paren = line.rfind(')');
    return paren != std::string::npos && line.compare(paren + 2, 1, "Z") == 0;
  };
  for (pid_t pid : pids) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!gone(pid) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(gone(pid)) << "pid " << pid;
  }
}

// Starts the server again with its start script, which returns once the server answers.
inline void startSoundServer() {
  const char* script = std::getenv("QUILL_SOUND_SERVER_START");
  const char* dir = std::getenv("QUILL_SOUND_SERVER_DIR");
  ASSERT_TRUE(script && dir) << "QUILL_SOUND_SERVER_START is not set (scripts/test-services.sh)";
  SpawnRequest request;
  request.argv = {"/bin/bash", script, dir};
  auto pid = spawnProcess(request);
  ASSERT_TRUE(pid) << pid.error().message;
  // Three daemons and the session manager's policy may take a while on a loaded machine;
  // the script bounds its own wait for them.
  const int status = runTask(waitForExit(*pid), std::chrono::minutes(4));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

}  // namespace quill::testing
