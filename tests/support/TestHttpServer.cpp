/*
 * Serves scripted HTTP answers. The listener thread accepts through LoopbackListener and starts
 * one worker thread per socket. Each worker may first complete a TLS handshake, then reads one
 * request: its head, then a Content-Length or chunked body streamed through BodySink. It records
 * the request, picks a handler and writes one reply shaped by the ScriptedReply fields. mutex_
 * guards the scripts, recorded requests, gates, open sockets and stopping_. stopped_ wakes gate
 * waits and pauses when a gate opens or the destructor sets stopping_.
 */
#include "TestHttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "LoopbackListener.h"
#include "SelfSignedCertificate.h"

namespace quill::test {
namespace {

// The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values, which
// the C library does not accept.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Strips only spaces and tabs, so " 12\t" gives "12". A value made only of blanks gives an empty
// string.
std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// "a%41b+c" gives "aAb c". A '%' not followed by two hex digits is copied as it is.
std::string percentDecode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() &&
        std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else if (text[i] == '+') {
      out.push_back(' ');
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Statuses without an entry get the generic phrase "Status"; clients go by the number.
const char* reasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// Built once, on the first call; static initialisation is thread-safe, so concurrent first calls
// parse the PEM only once.
GTlsCertificate* certificate() {
  static GTlsCertificate* cert = [] {
    GError* error = nullptr;
    GTlsCertificate* made = g_tls_certificate_new_from_pem(kSelfSignedPem, -1, &error);
    if (!made) throw std::runtime_error(std::string("test server: ") + error->message);
    return made;
  }();
  return cert;
}

}  // namespace

// One accepted socket, plain or wrapped in TLS. Lives on its connection's thread.
struct TestHttpServer::Connection {
  int fd = -1;
  // Owned reference. When set, every read and write goes through it instead of fd.
  GIOStream* tls = nullptr;
  std::string buffer;  // read but not yet used

  ~Connection() {
    if (tls) g_object_unref(tls);
  }

  // The GSocket takes ownership of the descriptor it is given, so it gets a dup. The worker still
  // closes the original fd itself. The handshake blocks, and any failure gives false.
  bool startTls() {
    GError* error = nullptr;
    GSocket* socket = g_socket_new_from_fd(::dup(fd), &error);
    if (!socket) {
      g_clear_error(&error);
      return false;
    }
    GSocketConnection* base = g_socket_connection_factory_create_connection(socket);
    g_object_unref(socket);
    tls = G_IO_STREAM(g_tls_server_connection_new(G_IO_STREAM(base), certificate(), &error));
    g_object_unref(base);
    if (!tls || !g_tls_connection_handshake(G_TLS_CONNECTION(tls), nullptr, &error)) {
      g_clear_error(&error);
      return false;
    }
    return true;
  }

  // More bytes into `buffer`; false when the peer closed or failed.
  bool fill() {
    char chunk[65536];
    for (;;) {
      ssize_t n;
      // A GLib read returns -1 on error and 0 at the end of the stream. Only plain recv is retried
      // after EINTR. Each call appends one read's worth of bytes.
      if (tls) {
        n = g_input_stream_read(g_io_stream_get_input_stream(tls), chunk, sizeof chunk, nullptr,
                                nullptr);
      } else {
        n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
      }
      if (n <= 0) return false;
      buffer.append(chunk, static_cast<size_t>(n));
      return true;
    }
  }

  // A plain send may write only part of the data, hence the loop. MSG_NOSIGNAL makes a closed peer
  // return an error instead of raising SIGPIPE.
  bool sendAll(const char* data, size_t size) {
    if (tls) {
      gsize written = 0;
      return g_output_stream_write_all(g_io_stream_get_output_stream(tls), data, size, &written,
                                       nullptr, nullptr);
    }
    while (size > 0) {
      const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }

  // Up to `max` bytes of body, from the buffer first; false at a premature end.
  bool take(size_t max, std::string& out) {
    if (buffer.empty() && !fill()) return false;
    const size_t n = std::min(max, buffer.size());
    out.assign(buffer, 0, n);
    buffer.erase(0, n);
    return true;
  }

  // Returns the text before the next CRLF and consumes the CRLF too. Gives nullopt if the peer
  // ends before a CRLF arrives.
  std::optional<std::string> line() {
    size_t end;
    while ((end = buffer.find("\r\n")) == std::string::npos)
      if (!fill()) return std::nullopt;
    std::string text = buffer.substr(0, end);
    buffer.erase(0, end + 2);
    return text;
  }
};

namespace {

// Counts, hashes and keeps the first bytes of a body as it streams in.
struct BodySink {
  RecordedRequest& request;
  size_t keep;
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  ~BodySink() { g_checksum_free(sum); }
  void add(const std::string& piece) {
    request.bodySize += piece.size();
    g_checksum_update(sum, reinterpret_cast<const guchar*>(piece.data()), piece.size());
    if (request.body.size() < keep)
      request.body.append(piece, 0, std::min(piece.size(), keep - request.body.size()));
  }
  void finish() { request.bodySha256 = g_checksum_get_string(sum); }
};

// The connection is taken as auto& because this function cannot name the private nested Connection
// type, though it may use it.
std::optional<RecordedRequest> readRequest(TestHttpServer::Options options,
                                           auto& connection) {
  size_t headerEnd;
  // Bytes after the blank line stay in buffer as the start of the body.
  while ((headerEnd = connection.buffer.find("\r\n\r\n")) == std::string::npos)
    if (!connection.fill()) return std::nullopt;
  const std::string head = connection.buffer.substr(0, headerEnd);
  connection.buffer.erase(0, headerEnd + 4);

  RecordedRequest request;
  size_t lineEnd = head.find("\r\n");
  const std::string requestLine = head.substr(0, lineEnd);
  const auto sp1 = requestLine.find(' ');
  const auto sp2 = requestLine.rfind(' ');
  // A request line needs two distinct spaces. "GET /a HTTP/1.1" gives method GET and target "/a".
  if (sp1 == std::string::npos || sp2 == sp1) return std::nullopt;
  request.method = requestLine.substr(0, sp1);
  const std::string target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
  const auto question = target.find('?');
  request.path = target.substr(0, question);
  if (question != std::string::npos) request.query = target.substr(question + 1);

  size_t contentLength = 0;
  bool chunked = false;
  // A head with no CRLF holds only the request line and has no header lines.
  size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
  while (pos < head.size()) {
    size_t end = head.find("\r\n", pos);
    if (end == std::string::npos) end = head.size();
    const std::string line = head.substr(pos, end - pos);
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      std::string value = trim(line.substr(colon + 1));
      if (lower(name) == "content-length") contentLength = std::stoull(value);
      if (lower(name) == "transfer-encoding" && lower(value).find("chunked") != std::string::npos)
        chunked = true;
      request.headers.emplace_back(std::move(name), std::move(value));
    }
    pos = end + 2;
  }
  // The 100 Continue goes out before any body is read, because such a client holds its body back
  // until it arrives.
  if (auto expect = request.header("Expect"); expect && lower(*expect) == "100-continue") {
    const std::string goOn = "HTTP/1.1 100 Continue\r\n\r\n";
    if (!connection.sendAll(goOn.data(), goOn.size())) return std::nullopt;
  }

  BodySink sink{request, options.keepBody};
  std::string piece;
  if (chunked) {
    for (;;) {
      auto sizeLine = connection.line();
      if (!sizeLine) return std::nullopt;
      // The size is hex, and parsing stops at a ';' extension, so "1a;x=1" gives 26.
      size_t left = std::stoull(*sizeLine, nullptr, 16);
      if (left == 0) {
        // Trailer lines are consumed up to the empty line but not recorded.
        while (auto trailer = connection.line())
          if (trailer->empty()) break;
        break;
      }
      while (left > 0) {
        if (!connection.take(left, piece)) return std::nullopt;
        sink.add(piece);
        left -= piece.size();
      }
      // Consumes the CRLF that ends each chunk's data.
      if (!connection.line()) return std::nullopt;
    }
  } else {
    size_t left = contentLength;
    while (left > 0) {
      if (!connection.take(left, piece)) return std::nullopt;
      sink.add(piece);
      left -= piece.size();
    }
  }
  sink.finish();
  return request;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers)
    if (lower(key) == lower(name)) return value;
  return std::nullopt;
}

// Because pos <= size, an empty query still tests one empty pair. A key without '=' gives an empty
// string. For "a=1&b=x%20y", "b" gives "x y".
std::optional<std::string> RecordedRequest::queryParam(const std::string& name) const {
  size_t pos = 0;
  while (pos <= query.size()) {
    size_t end = query.find('&', pos);
    if (end == std::string::npos) end = query.size();
    const std::string pair = query.substr(pos, end - pos);
    const auto eq = pair.find('=');
    if (percentDecode(pair.substr(0, eq)) == name)
      return eq == std::string::npos ? std::string() : percentDecode(pair.substr(eq + 1));
    pos = end + 1;
  }
  return std::nullopt;
}

ScriptedReply ScriptedReply::json(std::string body, int status) {
  ScriptedReply reply;
  reply.status = status;
  reply.headers = {{"Content-Type", "application/json"}};
  reply.body = std::move(body);
  return reply;
}

// No body is set, so the answer announces Content-Length 0.
ScriptedReply ScriptedReply::redirect(std::string location, int status) {
  ScriptedReply reply;
  reply.status = status;
  reply.headers = {{"Location", std::move(location)}};
  return reply;
}

ScriptedReply ScriptedReply::dropped() {
  ScriptedReply reply;
  reply.drop = true;
  return reply;
}

TestHttpServer::TestHttpServer() : TestHttpServer(Options{}) {}

TestHttpServer::TestHttpServer(Options options)
    : options_(options), listener_(std::make_unique<LoopbackListener>(128, options.port)) {
  // Building the certificate here makes a bad PEM throw from the constructor instead of on a
  // worker thread.
  if (options_.tls) certificate();
  // The thread starts last, after every member it reads has been set.
  thread_ = std::thread([this] { run(); });
}

// Setting stopping_ under the lock makes the accept loop close any late connection. shutdown ends
// blocked reads and writes, notify_all ends gate waits and pauses, and stop ends the poll. The
// accept thread is joined before the workers because only it adds to workers_.
TestHttpServer::~TestHttpServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Wakes every connection thread that waits for its peer.
    for (int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
  }
  stopped_.notify_all();
  listener_->stop();
  thread_.join();
  for (auto& worker : workers_) worker.join();
}

std::string TestHttpServer::baseUrl() const {
  return std::string(options_.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port());
}

std::uint16_t TestHttpServer::port() const {
  return static_cast<std::uint16_t>(listener_->port);
}

void TestHttpServer::on(const std::string& path, ScriptedReply reply) {
  // The reply is captured by value, and each request gets its own copy.
  on(path, Handler([reply](const RecordedRequest&) { return reply; }));
}

void TestHttpServer::on(const std::string& path, Handler handler) {
  std::lock_guard lock(mutex_);
  handlers_[path] = std::move(handler);
}

void TestHttpServer::onPrefix(const std::string& prefix, Handler handler) {
  std::lock_guard lock(mutex_);
  prefixHandlers_[prefix] = std::move(handler);
}

// Callers hold mutex_. An exact script wins. Otherwise the longest matching prefix wins, so for
// "/api/v1/x" the prefix "/api/v1" beats "/api". With no match, an empty Handler is returned.
TestHttpServer::Handler TestHttpServer::handlerFor(const std::string& path) const {
  if (auto found = handlers_.find(path); found != handlers_.end()) return found->second;
  const Handler* best = nullptr;
  size_t bestLength = 0;
  for (const auto& [prefix, handler] : prefixHandlers_) {
    if (path.compare(0, prefix.size(), prefix) == 0 && prefix.size() >= bestLength) {
      best = &handler;
      bestLength = prefix.size();
    }
  }
  return best ? *best : Handler();
}

std::vector<RecordedRequest> TestHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  // Returns a copy, so the caller reads it without the lock.
  return requests_;
}

std::vector<RecordedRequest> TestHttpServer::requestsTo(const std::string& path) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedRequest> matching;
  for (const auto& request : requests_)
    if (request.path == path) matching.push_back(request);
  return matching;
}

void TestHttpServer::clearRequests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

std::size_t TestHttpServer::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

void TestHttpServer::openGate(const std::string& name) {
  {
    std::lock_guard lock(mutex_);
    openGates_.insert(name);
  }
  stopped_.notify_all();
}

bool TestHttpServer::pause(std::chrono::milliseconds span) {
  std::unique_lock lock(mutex_);
  // The predicate form returns true once stopping_ holds, so the result is true only after the
  // full span has passed.
  return !stopped_.wait_for(lock, span, [this] { return stopping_; });
}

void TestHttpServer::run() {
  // acceptUntilStopped runs this with mutex_ held, which covers connections_, openFds_ and
  // workers_.
  listener_->acceptUntilStopped(mutex_, stopping_, [this](int fd) {
    ++connections_;
    openFds_.insert(fd);
    workers_.emplace_back([this, fd] {
      {
        // The inner scope releases the TLS stream before fd is closed. fd is erased and closed
        // under the lock, so the destructor never shuts down a closed or reused descriptor number.
        Connection connection;
        connection.fd = fd;
        if (!options_.tls || connection.startTls()) serve(connection);
      }
      std::lock_guard lock(mutex_);
      openFds_.erase(fd);
      ::close(fd);
    });
  });
}

void TestHttpServer::serve(Connection& connection) {
  std::optional<RecordedRequest> request = readRequest(options_, connection);
  if (!request) return;
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(*request);
    // The handler is copied out so that it runs without the lock, and several can run at once.
    handler = handlerFor(request->path);
  }
  ScriptedReply reply;
  if (handler) {
    reply = handler(*request);
  } else {
    reply.status = 404;
    reply.body = "no script for " + request->path;
  }
  if (reply.drop) return;
  if (!reply.heldBy.empty()) {
    std::unique_lock lock(mutex_);
    // Wakes on openGate or destruction. Gates stay open, so later replies held by the same name
    // pass at once.
    stopped_.wait(lock, [&] { return stopping_ || openGates_.count(reply.heldBy) > 0; });
    if (stopping_) return;
  }
  // A false pause means the server is stopping, and the connection closes without an answer.
  if (reply.delay.count() > 0 && !pause(reply.delay)) return;

  std::string head =
      "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonPhrase(reply.status) + "\r\n";
  for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
  // An endless body has no length; the end of the connection marks its end.
  if (!reply.endless) head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  head += "Connection: close\r\n\r\n";
  if (!connection.sendAll(head.data(), head.size()) || reply.dropAfterHeaders) return;
  if (reply.endless) {
    // Repeats the body, or 64 KiB of spaces when it is empty. stopping_ is checked before each
    // chunk, and a client going away ends the loop through sendAll.
    const std::string chunk = reply.body.empty() ? std::string(65536, ' ') : reply.body;
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
      }
      if (!connection.sendAll(chunk.data(), chunk.size())) return;
    }
  }
  // With a 10-byte body and cutAfter 4, the head announces 10 and 4 bytes follow. A cutAfter
  // larger than the body is clamped to the body's size.
  const size_t length = std::min(reply.body.size(), reply.cutAfter.value_or(reply.body.size()));
  if (reply.trickle.count() == 0) {
    connection.sendAll(reply.body.data(), length);
    return;
  }
  // One byte per send with a pause after each, so 5 bytes at 100 ms take about half a second. The
  // loop stops early on failure or shutdown.
  for (size_t i = 0; i < length; ++i) {
    if (!connection.sendAll(&reply.body[i], 1) || !pause(reply.trickle)) return;
  }
}

}  // namespace quill::test
