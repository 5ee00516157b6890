// Runs the built velto-mcp as a child with pipes, feeding stdin from a thread.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

// The process environment, copied into the child by environmentWith.
extern char** environ;

namespace velto::testing {

// Outcome of one server run, filled in by ServerProcess::finish.
struct ProcessResult {
  int status = -1;  // exit status, or -1 when killed by a signal
  std::string out;
  std::string err;
};

// Copies the current environment into a map, lets `extra` override or add keys, and returns sorted
// "KEY=VALUE" strings. Entries without '=' are dropped. For example, an inherited PATH and an
// extra QUILLSTEAD_HOME come back as two entries, in key order.
inline std::vector<std::string> environmentWith(const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string s(*e);
    size_t eq = s.find('=');
    if (eq != std::string::npos) env[s.substr(0, eq)] = s.substr(eq + 1);
  }
  for (const auto& [k, v] : extra) env[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

// Spawns the server with three pipes. write and readLine may be used while it runs; finish then
// closes input, drains both outputs and reaps the child. If finish was not called, the destructor
// closes input and waits.
class ServerProcess {
 public:
  ServerProcess(const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env) {
    signal(SIGPIPE, SIG_IGN);  // a server that exits early must not kill the test
    int in[2], out[2], err[2];
    // O_CLOEXEC keeps these pipe ends out of the child, which gets only its dup2 copies. On
    // failure the object keeps no pipes and pid_ stays -1.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    // argv[0] is the built server's path, followed by the test's arguments.
    std::vector<std::string> argv = {VELTO_MCP_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    // Kept as a member so the strings that cenv points to stay alive through posix_spawn.
    envStrings_ = environmentWith(env);
    std::vector<char*> cenv;
    for (auto& e : envStrings_) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    // A new session has no controlling terminal, as when a client app starts the server.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    posix_spawn(&pid_, VELTO_MCP_PATH, &fa, &attr, cargv.data(), cenv.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    // The parent closes the child's ends, so each side sees end of file once the other closes.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    stderr_ = err[0];
  }
  // Closing input first lets a server waiting on stdin see end of file and exit before waitpid.
  ~ServerProcess() {
    closeInput();
    if (stdout_ >= 0) close(stdout_);
    if (stderr_ >= 0) close(stderr_);
    if (pid_ > 0 && !reaped_) waitpid(pid_, nullptr, 0);
  }

  pid_t pid() const { return pid_; }

  // Loops over partial writes. Returns false on any error, such as a server that has closed its
  // input; SIGPIPE is ignored, so this cannot kill the test.
  bool write(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(stdin_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  // Safe to call twice: the fd is set to -1 after closing.
  void closeInput() {
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
  }
  // One line of standard output without its line feed; empty at end of output.
  std::string readLine() {
    // Bytes past the returned line stay in outBuf_, where a later readLine or finish picks them
    // up.
    for (;;) {
      size_t nl = outBuf_.find('\n');
      if (nl != std::string::npos) {
        std::string line = outBuf_.substr(0, nl);
        outBuf_.erase(0, nl + 1);
        return line;
      }
      char buf[4096];
      ssize_t n = ::read(stdout_, buf, sizeof buf);
      // An unterminated tail is kept in outBuf_.
      if (n <= 0) return "";
      outBuf_.append(buf, static_cast<size_t>(n));
    }
  }
  // Feeds `input` (from a thread, so a chatty server cannot deadlock), closes stdin,
  // collects both outputs and waits for the exit.
  ProcessResult finish(const std::string& input = "") {
    // `input` is copied into the thread, and stdin is closed once it is written.
    std::thread feeder([this, input] {
      write(input);
      closeInput();
    });
    ProcessResult r;
    // Starts with whatever readLine had buffered but not yet returned.
    r.out = outBuf_;
    pollfd fds[2] = {{stdout_, POLLIN, 0}, {stderr_, POLLIN, 0}};
    int open = 2;
    while (open > 0) {
      // Waits with no timeout until either output has data or is closed.
      poll(fds, 2, -1);
      for (pollfd& f : fds) {
        if (f.fd < 0 || !(f.revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buf[65536];
        ssize_t n = ::read(f.fd, buf, sizeof buf);
        // End of file or a read error retires that stream.
        if (n <= 0) {
          f.fd = -1;
          --open;
        } else {
          (f.fd == stdout_ ? r.out : r.err).append(buf, static_cast<size_t>(n));
        }
      }
    }
    feeder.join();
    int status = 0;
    waitpid(pid_, &status, 0);
    reaped_ = true;
    // A child killed by a signal reports -1.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  // All three fds are -1 when not open.
  int stdin_ = -1, stdout_ = -1, stderr_ = -1;
  std::string outBuf_;
  std::vector<std::string> envStrings_;
};

// A final line feed does not add an empty line: "a\n\nb\n" gives "a", "", "b", and an empty text
// gives none.
inline std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

}  // namespace velto::testing
