/*
 * Runs a scripted WebSocket server. The constructor starts one accepting thread, and each accepted
 * socket gets a worker thread that reads the upgrade request, asks the test's scripter what to do,
 * answers the handshake, then reads client frames until close or disconnect. What a test observes
 * lives in records_, which shares its indexes with connections_ in accept order; mutex_ guards
 * both and scripter_. The destructor shuts every socket down before joining, so blocked workers
 * return and close their own descriptors.
 */
#include "TestWebSocketServer.h"

#include "LoopbackListener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <glib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace quill::test {

namespace {

// Appended to the client's Sec-WebSocket-Key before hashing, as the WebSocket handshake requires.
constexpr const char* kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Builds the Sec-WebSocket-Accept value: the 20-byte SHA-1 of the key joined with kGuid,
// base64-encoded.
std::string acceptKey(const std::string& key) {
  const std::string joined = key + kGuid;
  guint8 digest[20];
  gsize length = sizeof digest;
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA1);
  g_checksum_update(sum, reinterpret_cast<const guchar*>(joined.data()), joined.size());
  g_checksum_get_digest(sum, digest, &length);
  g_checksum_free(sum);
  gchar* encoded = g_base64_encode(digest, length);
  std::string out = encoded;
  g_free(encoded);
  return out;
}

}  // namespace

// Shared by its worker and by test calls to send or drop. Holding writing keeps whole frames from
// interleaving, and fd becomes -1 only under it. open is true only from a completed upgrade until
// the client's close or the worker's end.
struct TestWebSocketServer::Connection {
  int fd = -1;
  std::mutex writing;
  bool open = false;

  bool sendAll(const std::string& bytes) {
    const char* data = bytes.data();
    std::size_t size = bytes.size();
    while (size > 0) {
      // MSG_NOSIGNAL makes a send to a vanished peer return an error instead of raising SIGPIPE.
      const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }
  // Server frames are unmasked and always final (0x80). A 300-byte payload, for example, takes the
  // 16-bit form: 126, 0x01, 0x2C.
  bool sendFrame(int opcode, const std::string& payload) {
    std::string frame;
    frame.push_back(static_cast<char>(0x80 | opcode));
    if (payload.size() < 126) {
      frame.push_back(static_cast<char>(payload.size()));
    } else if (payload.size() < 65536) {
      frame.push_back(126);
      frame.push_back(static_cast<char>(payload.size() >> 8));
      frame.push_back(static_cast<char>(payload.size() & 0xff));
    } else {
      frame.push_back(127);
      for (int shift = 56; shift >= 0; shift -= 8)
        frame.push_back(
            static_cast<char>((static_cast<std::uint64_t>(payload.size()) >> shift) & 0xff));
    }
    frame += payload;
    std::lock_guard lock(writing);
    return fd >= 0 && sendAll(frame);
  }
  // Exactly `n` bytes; false when the peer went away.
  bool read(std::size_t n, std::string& out) {
    out.resize(n);
    std::size_t got = 0;
    while (got < n) {
      const ssize_t r = ::recv(fd, out.data() + got, n - got, 0);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      got += static_cast<std::size_t>(r);
    }
    return true;
  }
};

TestWebSocketServer::TestWebSocketServer() : listener_(std::make_unique<LoopbackListener>(64)) {
  thread_ = std::thread([this] { run(); });
}

// Shutting the sockets first makes workers blocked in recv return, so the joins finish; the
// accepting thread is joined first so workers_ stops growing before it is walked.
TestWebSocketServer::~TestWebSocketServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (auto& connection : connections_)
      if (connection->fd >= 0) ::shutdown(connection->fd, SHUT_RDWR);
  }
  // Connection threads close their own sockets.
  listener_->stop();
  thread_.join();
  for (auto& worker : workers_) worker.join();
}

std::string TestWebSocketServer::url(const std::string& path) const {
  return "ws://127.0.0.1:" + std::to_string(listener_->port) + path;
}

void TestWebSocketServer::setScript(Scripter scripter) {
  std::lock_guard lock(mutex_);
  scripter_ = std::move(scripter);
}

std::size_t TestWebSocketServer::connections() const {
  std::lock_guard lock(mutex_);
  return records_.size();
}

std::vector<TestWebSocketServer::Record> TestWebSocketServer::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

bool TestWebSocketServer::send(std::size_t index, const std::string& text) {
  std::shared_ptr<Connection> connection;
  {
    std::lock_guard lock(mutex_);
    if (index >= connections_.size()) return false;
    connection = connections_[index];
  }
  // The shared_ptr copied under mutex_ keeps the connection alive while the send runs without that
  // lock.
  return connection->open && connection->sendFrame(0x1, text);
}

// Only shuts the socket down; the worker's next read fails, and the worker then marks the record
// ended and closes the descriptor.
void TestWebSocketServer::drop(std::size_t index) {
  std::lock_guard lock(mutex_);
  if (index < connections_.size() && connections_[index]->fd >= 0)
    ::shutdown(connections_[index]->fd, SHUT_RDWR);
}

void TestWebSocketServer::run() {
  listener_->acceptUntilStopped(mutex_, stopping_, [this](int fd) {
    auto connection = std::make_shared<Connection>();
    connection->fd = fd;
    // The accept order is the index; records_ gets its entry at the same position, so the worker
    // and the test both address it by that number.
    const std::size_t index = connections_.size();
    connections_.push_back(connection);
    records_.emplace_back();
    workers_.emplace_back([this, connection, index] {
      serve(connection, index);
      std::lock_guard lock(mutex_);
      records_[index].ended = true;
      connection->open = false;
      // Waits for any frame a test is still sending before the descriptor is closed.
      std::lock_guard writing(connection->writing);
      ::shutdown(connection->fd, SHUT_RDWR);
      ::close(connection->fd);
      connection->fd = -1;
    });
  });
}

void TestWebSocketServer::serve(std::shared_ptr<Connection> connection, std::size_t index) {
  // The handshake request.
  std::string head, byte;
  // One byte at a time so nothing past the blank line is consumed; the client's first frames may
  // follow the request directly.
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (!connection->read(1, byte)) return;
    head += byte;
  }
  Record request;
  const auto lineEnd = head.find("\r\n");
  const std::string line = head.substr(0, lineEnd);
  const auto sp1 = line.find(' '), sp2 = line.rfind(' ');
  if (sp1 != std::string::npos && sp2 > sp1) request.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::size_t at = lineEnd + 2;
  while (at < head.size()) {
    const auto end = head.find("\r\n", at);
    const std::string header = head.substr(at, end - at);
    const auto colon = header.find(':');
    if (colon != std::string::npos) {
      std::string value = header.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      // Names are lower-cased and leading spaces dropped from values; a repeated header keeps its
      // last value.
      request.headers[lower(header.substr(0, colon))] = value;
    }
    at = end + 2;
  }
  Script script;
  {
    std::lock_guard lock(mutex_);
    records_[index].target = request.target;
    records_[index].headers = request.headers;
    // Without a scripter the Script stays default, so the connection is upgraded with no greeting.
    if (scripter_) script = scripter_(index, request);
  }
  const auto key = request.headers.find("sec-websocket-key");
  // A request lacking the key is refused too, with 400 unless the script names a status.
  if (script.refuseWith || key == request.headers.end()) {
    const int status = script.refuseWith.value_or(400);
    connection->sendAll("HTTP/1.1 " + std::to_string(status) +
                        " Refused\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  if (!connection->sendAll("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                           "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
                           acceptKey(key->second) + "\r\n\r\n"))
    return;
  {
    std::lock_guard lock(mutex_);
    records_[index].upgraded = true;
    connection->open = true;
  }
  for (const std::string& text : script.greet) connection->sendFrame(0x1, text);
  // Returning here lets the worker tear TCP down without a close frame.
  if (script.dropAfterGreet) return;

  // Frames from the client, always masked.
  std::string frame;
  std::string message;
  for (;;) {
    if (!connection->read(2, frame)) return;
    const bool fin = (frame[0] & 0x80) != 0;
    const int opcode = frame[0] & 0x0f;
    // A second byte of 0xFE, for example, means masked with length 126, so two more bytes carry
    // the real length.
    std::uint64_t length = static_cast<unsigned char>(frame[1]) & 0x7f;
    const bool masked = (frame[1] & 0x80) != 0;
    if (length == 126 || length == 127) {
      const std::size_t bytes = length == 126 ? 2 : 8;
      if (!connection->read(bytes, frame)) return;
      length = 0;
      for (char c : frame) length = (length << 8) | static_cast<unsigned char>(c);
    }
    std::string mask(4, '\0');
    if (masked && !connection->read(4, mask)) return;
    std::string payload;
    if (!connection->read(static_cast<std::size_t>(length), payload)) return;
    // Payload byte i is XORed with mask byte i mod 4.
    for (std::size_t i = 0; masked && i < payload.size(); ++i) payload[i] ^= mask[i % 4];

    if (opcode == 0x8) {
      std::optional<int> code;
      if (payload.size() >= 2)
        code =
            (static_cast<unsigned char>(payload[0]) << 8) | static_cast<unsigned char>(payload[1]);
      {
        std::lock_guard lock(mutex_);
        records_[index].closeCode = code;
        connection->open = false;
      }
      // Echoes just the close code and ends; a close without a code echoes an empty payload.
      connection->sendFrame(0x8, payload.substr(0, 2));
      return;
    }
    if (opcode == 0x9) {
      connection->sendFrame(0xA, payload);
      continue;
    }
    // Continuation frames append until one has FIN set; binary messages are recorded like text.
    // Other opcodes, such as pongs, are read and dropped.
    if (opcode == 0x1 || opcode == 0x2 || opcode == 0x0) {
      message += payload;
      if (!fin) continue;
      std::lock_guard lock(mutex_);
      records_[index].received.push_back(std::move(message));
      message.clear();
    }
  }
}

}  // namespace quill::test
