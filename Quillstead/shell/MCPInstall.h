#pragma once
// The notes server's start command, recorded for AI clients, and the optional install of its
// Python version into the data home.
//
// Threads: every function blocks its caller and touches no main-loop object, except
// `installSetting`, which reads the settings store on the main loop. The composition root reads
// the gate there, then runs `installIfNeeded` on a worker thread 8 s after launch and ignores its
// result; at quit it calls `endRunningChild` from the main loop.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/Result.h"

namespace quill {

class UserDefaults;

struct MCPInstall {
  static constexpr const char* folderName = "mcp";
  static constexpr const char* stagingName = "mcp.installing";
  static constexpr const char* oldName = "mcp.old";
  static constexpr const char* installedFile = "installed.json";
  static constexpr const char* commandFile = "mcp-command.txt";
  static constexpr const char* logName = "mcp-install.log";
  static constexpr const char* linkNote = "mcp.link-was.txt";
  // Outcome tag of the command record of the native notes server.
  static constexpr const char* recordTag = "MCP_NATIVE";
  // Settings key of the gate.
  static constexpr const char* settingKey = "VELTO_MCP_INSTALL";

  // The Python server's files, in copy order; the bundle may lack any of them.
  static const std::vector<std::string>& items();

  // One child process's end: its exit status (or the number of the signal that ended it), -1
  // when it could not start, -2 when it ran past its time-out; and everything it wrote to
  // stdout and stderr, interleaved, as UTF-8.
  struct Run {
    std::int32_t status = 0;
    std::string output;
    bool operator==(const Run&) const = default;
  };

  // The file-system calls of the swap, each returning 0 or an errno value. Tests replace them to
  // force a failure, or a stop, at one step.
  struct SwapSteps {
    // Exchanges two paths in one step; EINVAL or ENOSYS when the file system cannot.
    std::function<int(const std::filesystem::path&, const std::filesystem::path&)> exchange;
    std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)> move;
    static SwapSteps system();
  };

  // What the chore takes from the machine rather than from its arguments.
  struct Host {
    std::vector<std::string> pythonCandidates;
    // APP_SANDBOX_CONTAINER_ID or FLATPAK_ID is set: no Python may be started.
    bool sandboxed = false;
    SwapSteps swap = SwapSteps::system();
    static Host current();
  };

  // <data home>/mcp.
  static std::filesystem::path target();
  // <resource folder>/mcp.
  static std::optional<std::filesystem::path> defaultBundle();
  // The velto-mcp beside this program, when it is executable.
  static std::optional<std::filesystem::path> defaultServerBinary();
  // Main loop only. The gate: the setting's Boolean reading, none when it is unset.
  static std::optional<bool> installSetting(const UserDefaults& defaults);

  // The whole chore; returns its outcome line, which is also the install log's last line.
  // `target`'s parent is the data home, where the command record and the log go.
  static std::string installIfNeeded(const std::optional<std::filesystem::path>& bundle,
                                     const std::filesystem::path& target,
                                     std::optional<bool> installSetting,
                                     const std::optional<std::filesystem::path>& serverBinary,
                                     const Host& host = Host::current());
  // The same with the app's own bundle, target and server.
  static std::string installIfNeeded(std::optional<bool> installSetting);

  // Writes mcp-command.txt into `supportDir`; returns the record's outcome line.
  static std::string recordServerCommand(const std::filesystem::path& binary,
                                         const std::filesystem::path& supportDir);
  // The argument vector with which an AI client starts the notes server in `app` (the folder
  // that holds the programs).
  static std::vector<std::string> serverCommand(const std::string& client,
                                                const std::filesystem::path& app);
  // The same as one line to paste into a shell.
  static std::string serverCommandLine(const std::string& client, const std::filesystem::path& app);

  // Whether `target` holds this build and its environment imports the server; `runs` is given
  // the target's .venv/bin/python and says whether the import probe succeeds.
  static bool upToDate(const std::filesystem::path& target, const std::string& manifestSHA,
                       const std::function<bool(const std::filesystem::path&)>& runs);
  static bool upToDate(const std::filesystem::path& target, const std::string& manifestSHA);

  // The sandboxed install: the files only, and the command that finishes it. `log` writes the
  // outcome line to the install log and gives it back; its result is returned.
  static std::string copyFilesOnly(const std::filesystem::path& bundle,
                                   const std::filesystem::path& target, const std::string& sha,
                                   const std::function<std::string(const std::string&)>& log,
                                   const SwapSteps& swap = SwapSteps::system());

  // Python 3.13, 3.12, 3.11, then 3.14, each from the fixed folders; `exists` says whether a
  // path is an executable file.
  static std::vector<std::string> candidates(const std::function<bool(const std::string&)>& exists);
  static std::vector<std::string> candidates();
  // Whether a version probe's text names Python 3.11 to 3.14.
  static bool versionOK(const std::string& text);
  // The first candidate that runs and passes `versionOK`; each rejected one is logged.
  static std::optional<std::string> pick(const std::filesystem::path& logDir,
                                         const std::vector<std::string>& candidates);
  static std::optional<std::string> pick(const std::filesystem::path& logDir);

  // Runs one child with the fixed environment, stdin from /dev/null and a process group of its
  // own; past `timeout` the group gets SIGTERM, then SIGKILL 5 s later.
  static Run run(const std::string& program, const std::vector<std::string>& arguments,
                 const std::optional<std::filesystem::path>& cwd, std::chrono::seconds timeout);
  // The six "NAME=value" entries that make up every child's whole environment.
  static std::vector<std::string> childEnvironment();
  // Any thread, for quitting: kills the running child's group and starts no further child.
  static void endRunningChild();

  // Puts `prepared` in the place of `target`, so that `target` holds a whole install at every
  // moment where the file system can exchange two paths; fails with the file system's error.
  static Result<void> replace(const std::filesystem::path& target,
                              const std::filesystem::path& prepared,
                              const SwapSteps& steps = SwapSteps::system());

  // Writes the line to the log (category "MCP") and appends it, time-stamped, to mcp-install.log
  // in `folder`. Never fails.
  static void log(const std::string& line, const std::filesystem::path& folder);
};

}  // namespace quill
