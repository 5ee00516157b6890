#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quill {

// This user's running processes as the kernel lists them at one moment, with their arguments.
// A run of the processing script names its meeting folder among its arguments, whoever started
// it: this app, an earlier run of the app that was quit or killed meanwhile, the notes server, or
// a person at a terminal. That tells a live run from a status file its dead writer left behind
// without a record of pids, which the kernel hands out again.
class ProcessTable {
 public:
  // Reads `proc` once. Processes of other users and ended ones (zombies, whose parent has not
  // collected them yet) are left out; a process that ends while it is read is left out too.
  static ProcessTable read(const std::filesystem::path& proc = "/proc");

  // Whether a process names `folder` as one of its arguments: the same folder on disk, spelled
  // as the process spelled it (relative to its own current folder, through a link, with a
  // trailing slash). False when `folder` does not exist.
  bool names(const std::filesystem::path& folder) const;

 private:
  struct Process {
    std::filesystem::path cwd;
    std::vector<std::string> args;
  };
  std::vector<Process> processes_;
};

}  // namespace quill
