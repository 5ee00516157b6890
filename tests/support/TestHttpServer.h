#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quill::test {

// One request as the server received it.
struct RecordedRequest {
  std::string method;
  std::string path;                                          // without the query
  std::string query;                                         // raw, without "?"
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
  std::string body;

  // First header of that name, compared without letter case.
  std::optional<std::string> header(const std::string& name) const;
  // First query parameter of that name, percent-decoded.
  std::optional<std::string> queryParam(const std::string& name) const;
};

// What the server does with one request.
struct ScriptedReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Wait this long before the answer starts.
  std::chrono::milliseconds delay{0};
  // Wait this long between single bytes of the body (a slow, trickling peer).
  std::chrono::milliseconds trickle{0};
  // Close the connection without answering at all.
  bool drop = false;
  // After the body, send more bytes of it without end and without a length, until the
  // client goes away or the server stops.
  bool endless = false;

  static ScriptedReply json(std::string body, int status = 200);
  static ScriptedReply redirect(std::string location, int status = 302);
  static ScriptedReply dropped();
};

// A small HTTP/1.1 server on 127.0.0.1 with an ephemeral port, answering on
// its own thread, one connection at a time, each closed after its answer.
// Paths without a script answer 404. Waits (delay, trickle) end early when the
// server is destroyed, so a client that gave up never holds a test.
class TestHttpServer {
 public:
  using Handler = std::function<ScriptedReply(const RecordedRequest&)>;

  TestHttpServer();
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string baseUrl() const;  // "http://127.0.0.1:<port>"

  // The same answer for every request to path (without query).
  void on(const std::string& path, ScriptedReply reply);
  // An answer computed per request, called on the server's thread.
  void on(const std::string& path, Handler handler);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requestsTo(const std::string& path) const;
  void clearRequests();

 private:
  void run();
  void serve(int fd);
  bool pause(std::chrono::milliseconds span);  // false once stopping

  int listenFd_ = -1;
  int wakeFds_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  std::map<std::string, Handler> handlers_;
  std::vector<RecordedRequest> requests_;
  std::thread thread_;
};

}  // namespace quill::test
