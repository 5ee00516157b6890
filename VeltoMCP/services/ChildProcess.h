#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velto {

// Identifies one run of a process: a process id alone can name another program once the
// first one has ended and the kernel hands the number out again.
struct ProcessStamp {
  std::string bootID;        // /proc/sys/kernel/random/boot_id
  std::uint64_t startTicks;  // field 22 of /proc/<pid>/stat: clock ticks after boot

  bool operator==(const ProcessStamp&) const = default;
};

// The stamp of a running (or finished but uncollected) process; none when it is gone.
std::optional<ProcessStamp> processStamp(std::int32_t pid);

// Whether the process has ended and waits to be collected by its parent.
bool isZombie(std::int32_t pid);

// Outcome of a spawn: the child's id, or the error number of the failed start.
struct SpawnOutcome {
  std::int32_t pid = 0;
  int error = 0;
};

// Starts `argv[0]` (a path; no PATH search, no shell) in a new session with an empty signal
// mask, standard input on /dev/null, standard output appended to `log` (created 0644) and
// standard error joined to it, in the folder `cwd`, with `env` ("NAME=value" strings) as its
// environment. The caller never has to wait for it.
SpawnOutcome spawnDetached(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                           const std::filesystem::path& log, const std::vector<std::string>& env);

// What a bounded run of a helper program gave.
struct BoundedOutput {
  int exitStatus = -1;  // the exit code; -1 when the program ended by a signal
  std::string out;      // its standard output, at most 64 KiB
};

// Runs `argv[0]` with standard input and error on /dev/null and returns its standard output
// and exit status; none when it cannot start or has not finished within `limit`, in which
// case it is killed and collected. Blocks the calling thread for at most `limit`.
std::optional<BoundedOutput> runBounded(const std::vector<std::string>& argv,
                                        std::chrono::milliseconds limit);

}  // namespace velto
