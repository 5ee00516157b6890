/*
 * Starts child processes with posix_spawn and lets a Task wait for their exit on the main context.
 * spawnProcess turns a SpawnRequest into file actions and spawn attributes. The file actions cover
 * stdin from /dev/null, dup2 of stdout and stderr, and the working folder. The attributes reset
 * signals to default, clear the mask, and optionally set a new session or process group. It then
 * passes argv and environment as null-terminated char* arrays that borrow the request's strings.
 * waitForExit suspends on a ChildExitAwaiter, whose GLib child watch stores the wait status and
 * resumes the waiting coroutine.
 */
#include "core/Subprocess.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <coroutine>
#include <cstring>

#include <glib.h>

// The process's own environment, which posix_spawn receives when the request carries none.
extern char** environ;

namespace quill {

namespace {

// posix_spawn's C arrays over our strings; the strings must outlive them.
std::vector<char*> cArray(const std::vector<std::string>& items) {
  std::vector<char*> out;
  out.reserve(items.size() + 1);
  for (const std::string& s : items) out.push_back(const_cast<char*>(s.c_str()));
  // The terminating null that posix_spawn needs; reserve counted it as the extra slot.
  out.push_back(nullptr);
  return out;
}

// Resumes the awaiting task from the main context's child watch, which also
// reaps the child.
class ChildExitAwaiter {
 public:
  explicit ChildExitAwaiter(pid_t child) : child_(child) {}
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> awaiting) {
    awaiting_ = awaiting;
    GSource* source = g_child_watch_source_new(child_);
    // exited has the child-watch callback shape, so it is cast through a plain function pointer to
    // the GSourceFunc type this call takes; the context keeps its own reference after the unref
    // below.
    g_source_set_callback(source,
                          reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(&exited)),
                          this, nullptr);
    g_source_attach(source, mainContext());
    g_source_unref(source);
  }
  int await_resume() const noexcept { return status_; }

 private:
  static void exited(GPid, gint status, gpointer self) {
    auto* awaiter = static_cast<ChildExitAwaiter*>(self);
    awaiter->status_ = status;
    awaiter->awaiting_.resume();  // may end the awaiting frame; touch nothing after
  }
  pid_t child_;
  int status_ = 0;
  std::coroutine_handle<> awaiting_;
};

}  // namespace

Task<int> waitForExit(pid_t child) {
  // The awaiter lives in this coroutine's frame, so the `this` handed to GLib stays valid for as
  // long as the coroutine is suspended.
  ChildExitAwaiter exit(child);
  co_return co_await exit;
}

Result<pid_t> spawnProcess(const SpawnRequest& request) {
  // Returned before any posix_spawn object is initialised, so nothing needs destroying on this
  // path.
  if (request.argv.empty()) return fail("spawn", "no program to start");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (request.stdinFromDevNull)
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // Any negative descriptor leaves the stream inherited from this process.
  if (request.stdoutFd >= 0)
    posix_spawn_file_actions_adddup2(&actions, request.stdoutFd, STDOUT_FILENO);
  if (request.stderrFd >= 0)
    posix_spawn_file_actions_adddup2(&actions, request.stderrFd, STDERR_FILENO);
  if (request.workingFolder)
    posix_spawn_file_actions_addchdir_np(&actions, request.workingFolder->c_str());
  // The child starts with default signal handling whatever the app changed.
  sigset_t all;
  sigfillset(&all);
  sigset_t none;
  sigemptyset(&none);
  // Every signal goes back to its default action and none is blocked; the two attribute settings
  // take effect only with the matching flags set below.
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (request.newSession) flags |= POSIX_SPAWN_SETSID;
  if (request.ownProcessGroup) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // Group id 0 makes the child's own pid its process group id.
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  posix_spawnattr_setflags(&attributes, flags);

  std::vector<char*> argv = cArray(request.argv);
  std::vector<char*> envp;
  // envp borrows the request's strings, which live through the call because the request is held by
  // reference.
  if (request.environment) envp = cArray(*request.environment);
  pid_t pid = -1;
  // posix_spawn does no PATH search, so argv[0] must be a path; it reports failure through its
  // return value rather than errno, hence strerror(rc).
  const int rc = posix_spawn(&pid, request.argv.front().c_str(), &actions, &attributes, argv.data(),
                             request.environment ? envp.data() : environ);
  // Destroyed on both outcomes, once the spawn has read them.
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0)
    return fail("spawn", std::strerror(rc), "starting " + request.argv.front() + " failed");
  return pid;
}

}  // namespace quill
