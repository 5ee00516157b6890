#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "core/Subprocess.h"

namespace quill::testing {

// A process that stands for a processing run: a shell that waits, with the given arguments after
// its own (a script and a meeting folder, as the app or the notes server pass them). Its group
// is killed and reaped at the end of the scope.
class FolderRun {
 public:
  // `cwd` empty: this process's. `newSession`: started as the notes server starts its runs.
  explicit FolderRun(const std::vector<std::string>& args, const std::filesystem::path& cwd = {},
                     bool newSession = false) {
    SpawnRequest request;
    request.argv = {"/bin/sh", "-c", "sleep 600; true", "sh"};
    request.argv.insert(request.argv.end(), args.begin(), args.end());
    request.newSession = newSession;
    request.ownProcessGroup = !newSession;
    if (!cwd.empty()) request.workingFolder = cwd;
    auto pid = spawnProcess(request);
    pid_ = pid ? *pid : -1;
    // The spawn returns once the new program replaced this one's copy, a moment before the
    // kernel shows its arguments.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (pid_ > 0 && read("cmdline").find("sleep 600; true") == std::string::npos &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FolderRun() { end(); }
  FolderRun(const FolderRun&) = delete;
  FolderRun& operator=(const FolderRun&) = delete;

  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0; }

  // Ends the run and collects it: the process is gone from the table.
  void end() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // Ends the run without collecting it: a zombie until the scope ends. True once the kernel
  // shows it so.
  bool endAsZombie() {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      const std::string stat = read("stat");
      const auto close = stat.rfind(')');
      if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z')
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  std::string read(const char* file) const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/" + file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  pid_t pid_ = -1;
};

}  // namespace quill::testing
