#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>

namespace quill::test {

// The listening half of the local test servers: a TCP socket on 127.0.0.1 with an ephemeral
// port (or a fixed one, for a peer built to know it), and a pipe whose write end wakes the
// accepting thread when the server stops.
struct LoopbackListener {
  int fd = -1;
  int port = 0;
  int wake[2] = {-1, -1};

  // `fixedPort` 0: any free port.
  explicit LoopbackListener(int backlog, int fixedPort = 0) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("test server: socket failed");
    // A fixed port that the previous run's connections left in TIME_WAIT is free to take again
    // (Linux wants the flag on the sockets of both runs).
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(fixedPort));
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      const int error = errno;
      ::close(fd);
      throw std::runtime_error(fixedPort != 0
                                   ? "test server: port " + std::to_string(fixedPort) +
                                         " on 127.0.0.1 is taken (" + std::strerror(error) +
                                         "); stop whatever listens there"
                                   : std::string("test server: ") + std::strerror(error));
    }
    if (::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(wake, O_CLOEXEC) != 0) {
      ::close(fd);
      throw std::runtime_error(std::string("test server: ") + std::strerror(errno));
    }
    port = ntohs(address.sin_port);
  }
  ~LoopbackListener() {
    ::close(fd);
    ::close(wake[0]);
    ::close(wake[1]);
  }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  // Ends a wait in accept().
  void stop() {
    const char byte = 0;
    (void)!::write(wake[1], &byte, 1);
  }
  // The next connection, -2 for a spurious wake, or -1 once the server stops.
  int accept() {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) return errno == EINTR ? -2 : -1;
    if (fds[1].revents != 0) return -1;
    if ((fds[0].revents & POLLIN) == 0) return -2;
    const int connection = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    return connection < 0 ? -2 : connection;
  }
  // The accepting thread's loop: hands each connection to `take` with `mutex` held, until the
  // server stops or `stopping` (guarded by `mutex`) turns true.
  template <class Take>
  void acceptUntilStopped(std::mutex& mutex, const bool& stopping, Take take) {
    for (;;) {
      const int connection = accept();
      if (connection == -1) return;
      if (connection < 0) continue;
      std::lock_guard lock(mutex);
      if (stopping) {
        ::close(connection);
        return;
      }
      take(connection);
    }
  }
};

}  // namespace quill::test
