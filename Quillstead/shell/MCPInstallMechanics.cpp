// The install's mechanics: child processes, the Python choice, the folder swap and the log.

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/AtomicFile.h"
#include "core/Log.h"
#include "core/Subprocess.h"
#include "core/Time.h"
#include "cloud/UserText.h"
#include "shell/MCPInstall.h"

namespace quill {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// One logger under the "MCP" category, built on first use and shared by every function here.
const Logger& logger() {
  static const Logger instance("MCP");
  return instance;
}

// The child being run, so that quitting can end its group. Guarded by `mutex`.
struct RunningChild {
  std::mutex mutex;
  // Zero when no child is recorded; otherwise the child's pid, which is also its process group id,
  // since each child gets a group of its own.
  pid_t group = 0;
  // Once set it stays set, and run refuses every later spawn.
  bool quitting = false;
};

RunningChild& runningChild() {
  static RunningChild instance;
  return instance;
}

std::string startError(const std::string& program, const std::string& reason) {
  return "could not start " + program + ": " + reason;
}

// Exit code for a normal exit, signal number for a signalled end, and the raw wait status in any
// other case.
std::int32_t terminationStatus(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return WTERMSIG(waitStatus);
  return waitStatus;
}

// Swift-like whole-number reading: an optional sign, then digits only.
std::optional<long long> wholeNumber(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Only one leading plus is taken off, so "++5" is rejected here; a minus is left for from_chars
  // to read.
  if (text.empty() || text.front() == '+') return std::nullopt;
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Trailing characters, as in "12rc1", or a value out of range make the whole piece unreadable.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The home placed in every child's environment; "/" when neither the account record nor HOME gives
// a non-empty path.
std::string userHome() {
  // The account's home as the system records it, not a $HOME the app was started with.
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  return "/";
}

}  // namespace

// Every child gets only these entries, so nothing of the app's own environment reaches the
// installer or Python.
std::vector<std::string> MCPInstall::childEnvironment() {
  return {"PATH=/usr/bin:/bin:/usr/sbin:/sbin", "HOME=" + userHome(), "LANG=en_US.UTF-8",
          "PIP_DISABLE_PIP_VERSION_CHECK=1",    "PIP_NO_INPUT=1",     "PYTHONDONTWRITEBYTECODE=1"};
}

MCPInstall::Run MCPInstall::run(const std::string& program,
                                const std::vector<std::string>& arguments,
                                const std::optional<fs::path>& cwd, std::chrono::seconds timeout) {
  int pipeFds[2];
  // The pipe is close-on-exec so its ends do not leak into children through exec; its write end
  // becomes both the child's stdout and its stderr.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return {-1, startError(program, std::strerror(errno))};
  SpawnRequest request;
  request.argv.push_back(program);
  request.argv.insert(request.argv.end(), arguments.begin(), arguments.end());
  request.environment = childEnvironment();
  request.stdoutFd = pipeFds[1];
  request.stderrFd = pipeFds[1];
  request.stdinFromDevNull = true;
  request.ownProcessGroup = true;
  request.workingFolder = cwd;

  RunningChild& running = runningChild();
  pid_t child = -1;
  {
    // Checking the quitting flag and recording the group under one lock means endRunningChild
    // either stops this spawn or sees the group and kills it; it cannot fall between the two.
    std::lock_guard lock(running.mutex);
    Result<pid_t> spawned = running.quitting
                                ? Result<pid_t>(fail("spawn", std::strerror(ECANCELED)))
                                : spawnProcess(request);
    if (!spawned) {
      ::close(pipeFds[0]);
      ::close(pipeFds[1]);
      return {-1, startError(program, spawned.error().message)};
    }
    child = *spawned;
    running.group = child;
  }
  ::close(pipeFds[1]);
  // The parent's write end is closed just before, so reading hits end of file once the child and
  // every descendant holding the pipe have closed it; non-blocking lets each turn drain what is
  // there without stalling.
  const int reader = pipeFds[0];
  ::fcntl(reader, F_SETFL, ::fcntl(reader, F_GETFL) | O_NONBLOCK);

  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + timeout;
  Clock::time_point exitedAt;
  Clock::time_point terminatedAt;
  std::string bytes;
  bool atEnd = false;
  bool exited = false;
  bool timedOut = false;
  bool killed = false;
  bool readerFinished = true;
  std::int32_t status = 0;
  for (;;) {
    if (!exited) {
      // Look without reaping first, so the group id is forgotten before the pid can be reused.
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == child) {
        {
          std::lock_guard lock(running.mutex);
          running.group = 0;
        }
        int waitStatus = 0;
        // Retried on EINTR; the reap cannot wait long, because waitid has already seen the exit.
        while (::waitpid(child, &waitStatus, 0) < 0 && errno == EINTR) {
        }
        status = terminationStatus(waitStatus);
        exited = true;
        exitedAt = Clock::now();
      }
    }
    const Clock::time_point now = Clock::now();
    // Example with a 20 s time-out: SIGTERM goes to the group at 20 s, then SIGKILL at 25 s unless
    // by then the child has exited and the pipe has closed; the result is -2.
    if (!exited && !timedOut && now >= deadline) {
      ::killpg(child, SIGTERM);
      timedOut = true;
      terminatedAt = now;
    }
    // A timed-out step's whole group goes, also what outlives the child and holds the pipe.
    if (timedOut && !killed && now - terminatedAt >= 5s && !(exited && atEnd)) {
      ::killpg(child, SIGKILL);
      killed = true;
    }
    if (exited && atEnd) break;
    // A descendant that keeps the pipe open after the child exits would hold this loop for ever,
    // so 5 s after the exit the loop gives up and the output is dropped.
    if (exited && now - exitedAt >= 5s) {
      readerFinished = false;
      break;
    }
    // With the pipe at its end but the child still running there is nothing to poll, so the loop
    // only waits for the exit.
    if (atEnd) {
      std::this_thread::sleep_for(100ms);
      continue;
    }
    // Waits at most 100 ms for data, so the exit, deadline and kill checks run at least that
    // often.
    pollfd watch{reader, POLLIN, 0};
    ::poll(&watch, 1, 100);
    char buffer[16384];
    for (;;) {
      const ssize_t n = ::read(reader, buffer, sizeof buffer);
      if (n > 0) {
        bytes.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      // Zero means every writer has closed; an error other than EAGAIN or EINTR is also taken as
      // the end, so the loop cannot spin on a broken descriptor.
      if (n == 0 || (errno != EAGAIN && errno != EINTR)) atEnd = true;
      break;
    }
  }
  ::close(reader);
  // Output that did not reach its end within 5 s of the exit is not used.
  std::string output = readerFinished ? decodeUTF8(bytes) : std::string();
  // A timed-out run reports -2 whatever exit status was reaped, and its note follows whatever
  // output was kept.
  if (timedOut) {
    output += "\nTIMEOUT after " + std::to_string(timeout.count()) + " s";
    return {-2, output};
  }
  return {status, output};
}

// Sets the flag first, so a run that has not yet spawned will refuse; a child already recorded has
// its whole group killed at once, without a SIGTERM first.
void MCPInstall::endRunningChild() {
  RunningChild& running = runningChild();
  std::lock_guard lock(running.mutex);
  running.quitting = true;
  if (running.group > 0) ::killpg(running.group, SIGKILL);
}

std::vector<std::string> MCPInstall::candidates(
    const std::function<bool(const std::string&)>& exists) {
  std::vector<std::string> out;
  // Ordered by minor version first, then by folder: with only /usr/local/bin/python3.13 and
  // /usr/bin/python3.12 present, the list is those two in that order.
  for (const char* minor : {"13", "12", "11", "14"}) {
    for (const char* folder : {"/home/linuxbrew/.linuxbrew/bin/", "/usr/local/bin/", "/usr/bin/"}) {
      std::string path = std::string(folder) + "python3." + minor;
      if (exists(path)) out.push_back(std::move(path));
    }
  }
  return out;
}

bool MCPInstall::versionOK(const std::string& text) {
  const std::string version = trimWhiteSpace(text);
  std::vector<long long> numbers;
  std::size_t start = 0;
  // Splits on every dot; "<=" lets the piece after the last dot be read. Pieces that are not whole
  // numbers are skipped rather than kept as gaps, so "Python 3.12" yields only 12 and fails.
  while (start <= version.size()) {
    std::size_t dot = version.find('.', start);
    if (dot == std::string::npos) dot = version.size();
    if (auto number = wholeNumber(std::string_view(version).substr(start, dot - start)))
      numbers.push_back(*number);
    start = dot + 1;
  }
  // Example: "3.12.4\n" trims to "3.12.4", gives 3, 12 and 4, and passes; "3.10.1" fails on 10;
  // empty text gives no numbers and fails.
  return numbers.size() >= 2 && numbers[0] == 3 && numbers[1] >= 11 && numbers[1] <= 14;
}

std::optional<std::string> MCPInstall::pick(const fs::path& logDir,
                                            const std::vector<std::string>& candidates) {
  for (const std::string& candidate : candidates) {
    // The probe prints only the version's three numbers; its output also carries stderr, since run
    // merges the two streams.
    const Run probe = run(candidate, {"-c", "import sys; print('%d.%d.%d' % sys.version_info[:3])"},
                          std::nullopt, 20s);
    // A status of -1 (could not start) or -2 (timed out) also lands here, with at most 120
    // graphemes of the output in the log line.
    if (probe.status != 0) {
      log("skipping " + candidate + ": did not run (" + graphemePrefix(probe.output, 120) + ")",
          logDir);
      continue;
    }
    if (versionOK(probe.output)) return candidate;
    log("skipping " + candidate + ": version " + trimWhiteSpace(probe.output) +
            " is outside 3.11 to 3.14",
        logDir);
  }
  return std::nullopt;
}

std::optional<std::string> MCPInstall::pick(const fs::path& logDir) {
  return pick(logDir, candidates());
}

MCPInstall::SwapSteps MCPInstall::SwapSteps::system() {
  SwapSteps steps;
  // renameat2 with RENAME_EXCHANGE swaps both names in one step; the errno it reports is what
  // replace uses to choose the two-move path.
  steps.exchange = [](const fs::path& a, const fs::path& b) {
    return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
  };
  steps.move = [](const fs::path& from, const fs::path& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  };
  return steps;
}

namespace {

// Builds the failed Result from an errno value and a description of the step that hit it.
tl::unexpected<Error> swapError(int code, const std::string& what) {
  return fail("io", std::strerror(code), what + ": " + std::strerror(code));
}

// Writes into the prepared folder, so after the swap the note sits inside the new install. A link
// that cannot be read is written as "?", and a failed write is only logged; it never stops the
// swap.
void writeLinkNote(const fs::path& target, const fs::path& prepared) {
  std::error_code ec;
  const fs::path destination = fs::read_symlink(target, ec);
  const std::string note = formatISO8601(std::chrono::system_clock::now()) + " " + target.string() +
                           " was a symlink to " + (ec ? std::string("?") : destination.string()) +
                           "; replaced by the app's own install\n";
  if (auto written = writeFileAtomically(prepared / MCPInstall::linkNote, note); !written)
    logger().notice("could not leave ", MCPInstall::linkNote, " in ", prepared.string(), ": ",
                    written.error().message);
}

}  // namespace

Result<void> MCPInstall::replace(const fs::path& target, const fs::path& prepared,
                                 const SwapSteps& steps) {
  const fs::path old = target.parent_path() / oldName;
  std::error_code ignored;
  // Anything already at mcp.old is removed first, so the fallback's first move has a free name;
  // errors here are ignored.
  fs::remove_all(old, ignored);

  struct stat info {};
  // lstat rather than stat, so a symlinked target is seen as the link itself. When nothing is
  // there, one move puts the prepared folder in place.
  if (::lstat(target.c_str(), &info) != 0) {
    if (const int code = steps.move(prepared, target); code != 0)
      return swapError(code, "moving " + prepared.string() + " to " + target.string());
    return {};
  }
  const bool wasLink = S_ISLNK(info.st_mode);
  if (wasLink) writeLinkNote(target, prepared);

  // One exchange: the target holds the old or the new install at every moment. What comes out
  // (the old folder, or the link itself) sits at the prepared path and is removed there; a
  // linked folder is never entered.
  const int exchanged = steps.exchange(prepared, target);
  if (exchanged == 0) {
    // After the exchange the prepared path holds what was the target; remove_all deletes a symlink
    // itself without following it.
    fs::remove_all(prepared, ignored);
    return {};
  }
  // Only these three codes mean the exchange is unsupported; any other failure returns at once
  // without trying the moves.
  if (exchanged != EINVAL && exchanged != ENOSYS && exchanged != ENOTSUP)
    return swapError(exchanged, "exchanging " + prepared.string() + " with " + target.string());

  // The file system cannot exchange: two moves, and the old install back when the second fails.
  if (const int code = steps.move(target, old); code != 0)
    return swapError(code, "moving " + target.string() + " aside");
  // Between the two moves nothing is at the target path. If the second move fails, the old install
  // is moved back; a failure of that is only logged, and the second move's error is what is
  // returned.
  if (const int code = steps.move(prepared, target); code != 0) {
    if (const int back = steps.move(old, target); back != 0)
      logger().error("could not move ", old.string(), " back to ", target.string(), ": ",
                     std::strerror(back));
    return swapError(code, "moving " + prepared.string() + " to " + target.string());
  }
  fs::remove_all(old, ignored);
  return {};
}

void MCPInstall::log(const std::string& line, const fs::path& folder) {
  logger().notice(line);
  std::error_code ignored;
  // Creates the folder so that the first log line in a fresh data home can open its file.
  fs::create_directories(folder, ignored);
  const std::string entry = formatISO8601(std::chrono::system_clock::now()) + " " + line + "\n";
  // Appended in one write, never replacing what earlier launches wrote.
  const int fd =
      ::open((folder / logName).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  // A log file that cannot be opened is passed over silently; the line has already gone to the
  // logger.
  if (fd < 0) return;
  if (::write(fd, entry.data(), entry.size()) != static_cast<ssize_t>(entry.size()))
    logger().debug("could not append to ", (folder / logName).string(), ": ", std::strerror(errno));
  ::close(fd);
}

}  // namespace quill
