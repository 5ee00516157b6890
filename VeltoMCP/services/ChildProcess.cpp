/*
 * Starts helper programs through posix_spawn without a shell, and reads process identity from
 * /proc. spawnDetached launches a long-running job in its own session with its output going to a
 * log. runBounded runs a short helper and reads its standard output through a pipe, polling
 * against one steady-clock deadline; past that deadline it kills and reaps the child. processStamp
 * pairs the boot id with a process's start time, so a stored pid can later be checked for reuse.
 * isZombie reads the state field from the same stat line.
 */
#include "services/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <thread>

// runBounded passes the server's own environment to its children unchanged.
extern char** environ;

namespace velto {
namespace {

// A posix_spawn attribute or file-action object, initialised and destroyed with its owner.
template <class T, int (*Init)(T*), int (*Destroy)(T*)>
class SpawnObject {
 public:
  // Init's return value is ignored; get hands the object's address to the posix_spawn calls.
  SpawnObject() { Init(&object_); }
  ~SpawnObject() { Destroy(&object_); }
  SpawnObject(const SpawnObject&) = delete;
  SpawnObject& operator=(const SpawnObject&) = delete;
  T* get() { return &object_; }

 private:
  T object_;
};

using SpawnAttributes =
    SpawnObject<posix_spawnattr_t, posix_spawnattr_init, posix_spawnattr_destroy>;
using SpawnFileActions = SpawnObject<posix_spawn_file_actions_t, posix_spawn_file_actions_init,
                                     posix_spawn_file_actions_destroy>;

// Owns one descriptor and closes it on destruction or reset; -1 means none, so calling reset twice
// closes only once.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() { reset(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// argv/envp arrays for posix_spawn; the strings stay owned by the caller's vectors.
std::vector<char*> cArray(const std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  // posix_spawn takes char* arrays, hence the const_cast. The pointers stay valid only while the
  // source strings live unchanged, and the trailing nullptr ends the array.
  for (const std::string& t : texts) out.push_back(const_cast<char*>(t.c_str()));
  out.push_back(nullptr);
  return out;
}

std::optional<std::string> bootID() {
  std::ifstream in("/proc/sys/kernel/random/boot_id");
  std::string id;
  // Takes the first whitespace-delimited token; an unreadable file gives none.
  if (!(in >> id)) return std::nullopt;
  return id;
}

// The fields of /proc/<pid>/stat after the command name (field 2), which is in
// parentheses and may itself hold blanks and ')'.
std::optional<std::string> statFieldsAfterName(std::int32_t pid) {
  // 0 and negative ids are rejected before any /proc path is built.
  if (pid <= 0) return std::nullopt;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  // rfind finds the last ')', so a name like "a) b" cannot cut the line early. Example: "12 (a) b)
  // S 1" leaves " S 1".
  std::size_t close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  return line.substr(close + 1);
}

}  // namespace

bool isZombie(std::int32_t pid) {
  std::optional<std::string> fields = statFieldsAfterName(pid);
  if (!fields) return false;
  std::istringstream rest(*fields);
  std::string state;
  // The state is the first field after the name. "Z" and "X" both count as ended; a process that
  // is gone reads as not a zombie.
  return (rest >> state) && (state == "Z" || state == "X");
}

std::optional<ProcessStamp> processStamp(std::int32_t pid) {
  std::optional<std::string> fields = statFieldsAfterName(pid);
  if (!fields) return std::nullopt;
  std::istringstream rest(*fields);
  std::string field;
  // Fields 3..21 come before the start time.
  for (int i = 3; i <= 21; ++i) {
    if (!(rest >> field)) return std::nullopt;
  }
  std::uint64_t ticks = 0;
  if (!(rest >> ticks)) return std::nullopt;
  std::optional<std::string> boot = bootID();
  if (!boot) return std::nullopt;
  return ProcessStamp{*boot, ticks};
}

SpawnOutcome spawnDetached(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                           const std::filesystem::path& log, const std::vector<std::string>& env) {
  // An empty argv returns pid 0 with EINVAL, without calling posix_spawn.
  if (argv.empty()) return {0, EINVAL};
  SpawnAttributes attr;
  sigset_t none;
  sigemptyset(&none);
  // An empty mask keeps the child from inheriting signals the server blocks; POSIX_SPAWN_SETSID
  // makes it lead a new session, outside the server's process group.
  posix_spawnattr_setsigmask(attr.get(), &none);
  posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);

  SpawnFileActions actions;
  // These actions run in order: fd 1 is opened on the log before it is duplicated onto fd 2.
  posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(actions.get(), 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  posix_spawn_file_actions_adddup2(actions.get(), 1, 2);
  // The server's other descriptors (its client's pipes among them, when not close-on-exec)
  // must not be held open by a job that outlives the request.
  posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
  // chdir runs after the log open, so a relative log path is resolved against the server's folder,
  // not cwd.
  posix_spawn_file_actions_addchdir_np(actions.get(), cwd.c_str());

  std::vector<char*> args = cArray(argv);
  std::vector<char*> envp = cArray(env);
  pid_t pid = 0;
  // Without the "p" variant there is no PATH search. A nonzero rc is returned as the error, with
  // pid 0.
  int rc =
      posix_spawn(&pid, argv.front().c_str(), actions.get(), attr.get(), args.data(), envp.data());
  if (rc != 0) return {0, rc};
  return {static_cast<std::int32_t>(pid), 0};
}

std::optional<BoundedOutput> runBounded(const std::vector<std::string>& argv,
                                        std::chrono::milliseconds limit) {
  // One deadline covers both reading the output and waiting for the exit.
  if (argv.empty()) return std::nullopt;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + limit;
  auto remainingMs = [&]() -> int {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Clamped to 0, so poll returns at once when the deadline has passed.
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
  };

  int fds[2];
  // Both ends are close-on-exec. dup2 gives the child a plain fd 1, so the child holds no other
  // copy of either end.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  FileDescriptor readEnd(fds[0]);
  FileDescriptor writeEnd(fds[1]);

  SpawnFileActions actions;
  posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), 1);
  posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args = cArray(argv);
  pid_t pid = 0;
  // On a failed start, the two FileDescriptors close both ends.
  if (posix_spawn(&pid, argv.front().c_str(), actions.get(), nullptr, args.data(), environ) != 0) {
    return std::nullopt;
  }
  // The parent's write end must be closed, or read would never see end of file while the child is
  // still running.
  writeEnd.reset();

  // Always reaps the killed child, so no zombie is left, and returns none.
  auto killAndCollect = [pid]() -> std::optional<BoundedOutput> {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return std::nullopt;
  };

  constexpr std::size_t kMaxOutput = 64 * 1024;
  BoundedOutput result;
  char buffer[4096];
  for (;;) {
    pollfd p{readEnd.get(), POLLIN, 0};
    int ready = ::poll(&p, 1, remainingMs());
    if (ready < 0 && errno == EINTR) continue;
    // A timeout (0) or a poll error ends the run through killAndCollect.
    if (ready <= 0) return killAndCollect();
    ssize_t n = ::read(readEnd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // End of file (0) or a read error stops reading and moves on to waiting for the exit.
    if (n <= 0) break;
    // Output past 64 KiB is still read and thrown away, so the child never blocks on a full pipe.
    if (result.out.size() < kMaxOutput) {
      result.out.append(buffer, std::min<std::size_t>(static_cast<std::size_t>(n),
                                                      kMaxOutput - result.out.size()));
    }
  }

  // Output closed; the program normally exits right after, but it may linger.
  int status = 0;
  // Checks for the exit every 5 ms until the same deadline runs out.
  for (;;) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    // A waitpid error other than EINTR gives none without killing the child.
    if (done < 0 && errno != EINTR) return std::nullopt;
    if (remainingMs() == 0) return killAndCollect();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // An end by a signal gives -1.
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace velto
