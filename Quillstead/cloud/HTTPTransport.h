#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/Result.h"
#include "core/Task.h"

namespace quill {

using HTTPHeaders = std::vector<std::pair<std::string, std::string>>;

struct HTTPRequest {
  std::string method = "GET";
  std::string url;
  HTTPHeaders headers;
  // Sent as it stands; ignored by the file-streaming send.
  std::string body;
  // The request fails when the peer sends or takes nothing for this long (not a total limit).
  std::chrono::seconds idleTimeout{60};

  // First header of that name, compared without letter case.
  std::optional<std::string> header(std::string_view name) const;
  // Carries a bearer token or the backend's key.
  bool carriesSecret() const;
};

struct HTTPResponse {
  // 0 when the answer was no HTTP response.
  int status = 0;
  HTTPHeaders headers;
  std::string body;

  std::optional<std::string> header(std::string_view name) const;
};

// The app's one seam for HTTP. Both sends run on the main context and resume there; several
// may be in flight at once. Neither retries nor reads the status. A request that carries a
// secret follows no redirect and goes over plain http only to a loopback address; otherwise it
// fails as a transport error (kind "network", `message` the transport's own words, never the
// request's secrets).
class HTTPTransport {
 public:
  virtual ~HTTPTransport() = default;
  // The body is streamed from `file`, never read whole.
  virtual Task<Result<HTTPResponse>> send(HTTPRequest request, std::filesystem::path file) = 0;
  virtual Task<Result<HTTPResponse>> send(HTTPRequest request) = 0;
};

// Whether a request carrying a secret may go to `url`: https anywhere, http only to a loopback
// host (127.0.0.0/8, ::1, localhost).
bool secretsMayGoTo(std::string_view url);

// "https://host/path" of `url`: no user, query or fragment, so it may be logged.
std::string loggableURL(std::string_view url);

}  // namespace quill
