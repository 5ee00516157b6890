#include "TestHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>

namespace quill::test {
namespace {

using namespace std::chrono_literals;

// One GET; the raw answer, or "" when the connection ended without one.
std::string get(std::uint16_t port, const std::string& path) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n";
    (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char chunk[4096];
    ssize_t n;
    while ((n = ::recv(fd, chunk, sizeof chunk, 0)) > 0) answer.append(chunk, std::size_t(n));
  }
  ::close(fd);
  return answer;
}

TEST(TestHttpServer, AStalledAnswerHoldsNoOtherConnection) {
  auto server = std::make_unique<TestHttpServer>();
  ScriptedReply slow;
  slow.delay = 60s;
  slow.body = "slow";
  server->on("/slow", slow);
  server->on("/fast", ScriptedReply{200, {}, "fast", {}, {}, false});
  const std::uint16_t port = server->port();

  auto stalled = std::async(std::launch::async, [port] { return get(port, "/slow"); });
  // An idle connection that never sends a request holds nothing either.
  const int idle = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(idle, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  const std::string fast = get(port, "/fast");
  EXPECT_NE(fast.find("\r\n\r\nfast"), std::string::npos);
  // Answered while the slow one still waits.
  EXPECT_EQ(stalled.wait_for(0s), std::future_status::timeout);

  // Destroying the server ends the stalled answer and the idle connection at once.
  server.reset();
  EXPECT_EQ(stalled.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(stalled.get(), "");
  ::close(idle);
}

TEST(TestHttpServer, AFixedPortIsTakenAgainAfterARunAndRefusedWhileInUse) {
  std::uint16_t port = 0;
  {
    TestHttpServer first;
    first.on("/", ScriptedReply{200, {}, "first", {}, {}, false});
    port = first.port();
    // A connection leaves the port in TIME_WAIT, as a previous run of a test does.
    EXPECT_NE(get(port, "/").find("first"), std::string::npos);
    try {
      TestHttpServer second(TestHttpServer::Options{.port = port});
      ADD_FAILURE() << "a second server took a port in use";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(
          std::string(error.what()).find("port " + std::to_string(port) + " on 127.0.0.1 is taken"),
          std::string::npos)
          << error.what();
    }
  }
  TestHttpServer again(TestHttpServer::Options{.port = port});
  again.on("/", ScriptedReply{200, {}, "again", {}, {}, false});
  EXPECT_EQ(again.port(), port);
  EXPECT_EQ(again.baseUrl(), "http://127.0.0.1:" + std::to_string(port));
  EXPECT_NE(get(port, "/").find("again"), std::string::npos);
}

}  // namespace
}  // namespace quill::test
