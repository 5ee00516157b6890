#pragma once

// What a test needs from its surroundings (a display, the private sound server, the session
// bus) and what happens without it: a person without them gets a skip with the reason; under
// CI=true nothing skips, and the test fails with the reason instead.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace quill::testing {

inline bool inCI() {
  const char* ci = std::getenv("CI");
  return ci && (std::strcmp(ci, "true") == 0 || std::strcmp(ci, "1") == 0);
}

// Records that the test cannot reach a service: a failure under CI, nothing otherwise (the
// caller then skips with the same reason). A failure recorded before a skip keeps the test
// failed, so call sites that only skip still fail under CI.
inline void cannotReach(const std::string& why) {
  if (inCI()) ADD_FAILURE() << why << " (CI=true: a test that cannot reach what it needs fails)";
}

inline bool haveSoundServer() {
  const char* server = std::getenv("PULSE_SERVER");
  if (server && *server) return true;
  cannotReach("PULSE_SERVER is not set: no private sound server (scripts/test-services.sh)");
  return false;
}

inline bool haveDisplay() {
  const char* display = std::getenv("DISPLAY");
  if (display && *display) return true;
  cannotReach("DISPLAY is not set: no X server (scripts/test-services.sh)");
  return false;
}

inline bool haveSessionBus() {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (bus && *bus) return true;
  cannotReach("DBUS_SESSION_BUS_ADDRESS is not set: no session bus (scripts/test-services.sh)");
  return false;
}

// A turn on a fixed loopback port, for a test that cannot pick a free one (a port compiled into
// the program it runs): runs side by side (both sound servers' passes, another checkout's run)
// wait for each other on a lock file named for the port instead of failing to bind it. The turn
// lasts as long as the object; the lock is not inherited by the processes the test starts.
class PortTurn {
 public:
  explicit PortTurn(int port) {
    const std::string path = "/tmp/quillstead-test-port-" + std::to_string(port) + ".lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) return;  // no turn to wait for: a taken port then fails the bind, saying so
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~PortTurn() {
    if (fd_ >= 0) ::close(fd_);
  }
  PortTurn(const PortTurn&) = delete;
  PortTurn& operator=(const PortTurn&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace quill::testing

// Skips the test for want of something, with the reason; under CI=true fails it instead.
// For SetUp and test bodies.
#define QUILL_SKIP_WITHOUT(available, reason)  \
  do {                                         \
    if (!(available)) {                        \
      ::quill::testing::cannotReach(reason);   \
      GTEST_SKIP() << (reason);                \
    }                                          \
  } while (0)
