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
#include <initializer_list>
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

// A turn on one of a few fixed loopback ports, for a test that cannot pick a free one (a port
// compiled into the program it runs): runs side by side (both sound servers' passes, another
// checkout's run) each take a port no other run holds, by a lock file named for the port, and
// wait for the first when all are held, instead of failing to bind one. The turn lasts as long
// as the object; the lock is not inherited by the processes the test starts.
class PortTurn {
 public:
  explicit PortTurn(std::initializer_list<int> ports) {
    for (int flags : {LOCK_EX | LOCK_NB, LOCK_EX}) {
      for (int port : ports) {
        if (take(port, flags)) return;
        if (flags == LOCK_EX) break;  // all held: wait for the first
      }
    }
    port_ = *ports.begin();  // no lock file: a taken port then fails the bind, saying so
  }
  ~PortTurn() {
    if (fd_ >= 0) ::close(fd_);
  }
  PortTurn(const PortTurn&) = delete;
  PortTurn& operator=(const PortTurn&) = delete;

  int port() const { return port_; }

 private:
  bool take(int port, int flags) {
    const std::string path = "/tmp/quillstead-test-port-" + std::to_string(port) + ".lock";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    int taken;
    while ((taken = ::flock(fd, flags)) != 0 && errno == EINTR) {
    }
    if (taken != 0) {
      ::close(fd);
      return false;
    }
    fd_ = fd;
    port_ = port;
    return true;
  }

  int fd_ = -1;
  int port_ = 0;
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
