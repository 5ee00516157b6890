#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/Result.h"
#include "core/Task.h"

namespace quill {

// One child process, started with an argument vector (never a command text
// built from outside input).
struct SpawnRequest {
  std::vector<std::string> argv;  // argv[0] is the program's path
  // "NAME=value" entries; none inherits this process's environment.
  std::optional<std::vector<std::string>> environment;
  int stdoutFd = -1;  // -1 inherits
  int stderrFd = -1;  // -1 inherits
  bool stdinFromDevNull = true;
  bool newSession = false;
  // A group of its own (its id is the child's pid), so the child and whatever it starts can
  // be signalled together.
  bool ownProcessGroup = false;
  // The child's current folder; none keeps this process's.
  std::optional<std::filesystem::path> workingFolder;
};

// Starts the child; kind "spawn" with the system's text when it cannot start.
Result<pid_t> spawnProcess(const SpawnRequest& request);

// Resumes on the main context once the child has ended and yields its wait
// status (as waitpid gives it). The child is reaped by the main loop; call it
// once per child, right after the spawn.
Task<int> waitForExit(pid_t child);

}  // namespace quill
