#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quill::test {

struct LoopbackListener;

// One request as the server received it.
struct RecordedRequest {
  std::string method;
  std::string path;                                          // without the query
  std::string query;                                         // raw, without "?"
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
  // The body, or its first `TestHttpServer::Options::keepBody` bytes when it is longer.
  std::string body;
  // The whole body as it arrived, counted and hashed without holding it.
  std::uint64_t bodySize = 0;
  std::string bodySha256;  // lower-case hex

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
  // Send the status line and headers, then close.
  bool dropAfterHeaders = false;
  // Announce the whole body, send only its first bytes, then close.
  std::optional<std::size_t> cutAfter{};
  // Hold the answer until the test opens the gate of this name (openGate).
  std::string heldBy{};

  static ScriptedReply json(std::string body, int status = 200);
  static ScriptedReply redirect(std::string location, int status = 302);
  static ScriptedReply dropped();
};

// A small HTTP/1.1 server on 127.0.0.1 with an ephemeral port. Each connection is served on
// its own thread and closed after its answer, so many clients can be in flight at once. Request
// bodies are read in pieces (Content-Length or chunked), counted and hashed; only the first
// `keepBody` bytes are kept. Paths without a script answer 404. Waits (delay, trickle) end
// early when the server is destroyed, so a client that gave up never holds a test. With `tls`
// it speaks HTTPS with a self-signed certificate that no checking client accepts.
class TestHttpServer {
 public:
  using Handler = std::function<ScriptedReply(const RecordedRequest&)>;

  struct Options {
    bool tls = false;
    std::size_t keepBody = 8u << 20;
    // Listen on this port instead of a free one; the constructor throws when it is taken.
    std::uint16_t port = 0;
  };

  TestHttpServer();
  explicit TestHttpServer(Options options);
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  std::uint16_t port() const;
  std::string baseUrl() const;  // "http://127.0.0.1:<port>" ("https://" with tls)

  // The same answer for every request to path (without query).
  void on(const std::string& path, ScriptedReply reply);
  // An answer computed per request, called on the connection's thread (several may run at once).
  void on(const std::string& path, Handler handler);
  // For every path that begins with `prefix` and has no exact script; the longest prefix wins.
  void onPrefix(const std::string& prefix, Handler handler);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requestsTo(const std::string& path) const;
  void clearRequests();
  // Connections accepted so far, answered or not (a failed TLS handshake counts).
  std::size_t connections() const;

  // Sleeps up to `span`; false once the server is stopping. For handlers that wait.
  bool pause(std::chrono::milliseconds span);
  // Lets the answers held by gate `name` go, now and later.
  void openGate(const std::string& name);

 private:
  struct Connection;
  void run();
  void serve(Connection& connection);
  Handler handlerFor(const std::string& path) const;

  Options options_;
  std::unique_ptr<LoopbackListener> listener_;
  mutable std::mutex mutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  std::set<std::string> openGates_;
  std::map<std::string, Handler> handlers_;
  std::map<std::string, Handler> prefixHandlers_;
  std::vector<RecordedRequest> requests_;
  std::size_t connections_ = 0;
  std::set<int> openFds_;
  std::vector<std::thread> workers_;
  std::thread thread_;
};

}  // namespace quill::test
