#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace velto {

// One HTTP request of the notes server. Every request it sends carries a
// secret (a connection key or a token), so no implementation follows a
// redirect and plain http is only used towards this machine.
struct HTTPRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::string body;
  // No byte received for this long ends the request.
  std::chrono::milliseconds idleTimeout{std::chrono::seconds(10)};
  // The whole exchange may not take longer than this, however slowly the
  // peer trickles bytes; it keeps a slow server from stalling the one thread.
  std::chrono::milliseconds totalTimeout{std::chrono::seconds(30)};
  // A longer answer ends the request with an HTTPTransportError, so that a peer sending
  // without end cannot fill memory. Far above the largest real answer.
  size_t maxBodyBytes = size_t{256} << 20;
  // When given and set, from any thread, the request ends soon with an HTTPTransportError.
  const std::atomic<bool>* cancel = nullptr;
};

struct HTTPResponse {
  int status = 0;  // 0 when the answer was not HTTP
  std::string body;
};

// No HTTP answer at all: refused, unreachable, timed out, dropped, or a URL
// that may not carry a secret. what() is the description shown to people.
class HTTPTransportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One of the request's time limits ran out before its answer was complete.
class HTTPTimedOut : public HTTPTransportError {
 public:
  enum class Limit {
    Total,  // the whole exchange took its totalTimeout
    Idle,   // no connection, or no byte, for its idleTimeout
  };
  HTTPTimedOut(const std::string& what, Limit limit) : HTTPTransportError(what), limit_(limit) {}
  Limit limit() const { return limit_; }

 private:
  Limit limit_;
};

// The answer was longer than the request's maxBodyBytes; nothing of it is kept.
class HTTPAnswerTooLong : public HTTPTransportError {
 public:
  using HTTPTransportError::HTTPTransportError;
};

// An answer came, but its body could not be decoded from the Content-Encoding it was sent
// in (a damaged compressed body, or an encoding that was not offered); nothing of it is kept.
class HTTPAnswerUndecodable : public HTTPTransportError {
 public:
  using HTTPTransportError::HTTPTransportError;
};

class HTTPFetcher {
 public:
  virtual ~HTTPFetcher() = default;
  // Sends one request of any method and blocks until its answer, its body decoded from
  // any Content-Encoding; throws HTTPTransportError, HTTPTimedOut when a time limit ran out.
  virtual HTTPResponse send(const HTTPRequest& request) = 0;
};

// Which schemes besides https may carry a secret, and only to a loopback host
// (localhost, 127.0.0.0/8, ::1).
enum class SecretSchemes {
  Http,  // plain http: what the fetcher speaks
  Any,   // a base whose requests the fetcher checks again with Http
};

// The one rule for URLs that carry a secret: https to any host, other schemes (see
// SecretSchemes) only to this machine. Returns the reason when the URL may not.
std::optional<std::string> refuseSecretURL(const std::string& url,
                                           SecretSchemes schemes = SecretSchemes::Http);

}  // namespace velto
