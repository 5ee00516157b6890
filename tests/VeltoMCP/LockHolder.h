// Another process that holds an exclusive flock on a file until told to let go, as a
// second notes server or a user's script would.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

namespace velto::testing {

class LockHolder {
 public:
  explicit LockHolder(const std::filesystem::path& file) {
    int locked[2];
    if (::pipe(locked) != 0 || ::pipe(release_) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      ::close(locked[0]);
      ::close(release_[1]);  // else the holder would keep its own release pipe open
      const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0) _exit(2);
      char byte = 1;
      if (::write(locked[1], &byte, 1) != 1) _exit(3);
      while (::read(release_[0], &byte, 1) < 0) {
      }
      _exit(0);
    }
    ::close(locked[1]);
    ::close(release_[0]);
    char byte = 0;
    const bool ok = ::read(locked[0], &byte, 1) == 1;
    ::close(locked[0]);
    if (!ok) throw std::runtime_error("the lock holder could not lock " + file.string());
  }
  ~LockHolder() { release(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  // Lets go of the lock and waits until the holder has ended.
  void release() {
    if (pid_ <= 0) return;
    ::close(release_[1]);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_[2] = {-1, -1};
};

}  // namespace velto::testing
