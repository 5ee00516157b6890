// The one client of the web service: where it is, which URLs may carry a secret to it, and
// how a request to it is sent. Each caller keeps its own texts for what went wrong; this
// client only sends. Blocks the calling thread for at most the request's time limits.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/HomeFolder.h"
#include "web/HTTPFetcher.h"

namespace velto {

// The web service's own origin, used when no setting names another.
inline constexpr std::string_view kDefaultWebBase = "https://velto.kelmorand.ai";
inline constexpr std::string_view kWebUserAgent = "velto-mcp/0.2 (cpp)";

// The base URL of the web service without trailing slashes: VELTO_API_BASE when set and
// not empty, else `configured` when given, else the service's own origin.
std::string webServiceBase(const Environment& env,
                           const std::optional<std::string>& configured = std::nullopt);

// Query members in their order; a member without a value is sent as its name alone.
using QueryItems = std::vector<std::pair<std::string, std::optional<std::string>>>;
using HeaderItems = std::vector<std::pair<std::string, std::string>>;

// One GET to the web service with a bearer secret (a connection key or the admin token).
struct WebServiceCall {
  std::string path;  // from the base, starting with "/"
  QueryItems query;  // percent-encoded
  std::string secret;
  HeaderItems headers;  // sent after Authorization, in this order
  std::chrono::milliseconds idleTimeout{std::chrono::seconds(10)};
  std::chrono::milliseconds totalTimeout{std::chrono::seconds(30)};
  size_t maxBodyBytes = HTTPRequest().maxBodyBytes;
  const std::atomic<bool>* cancel = nullptr;  // see HTTPRequest
};

class WebServiceClient {
 public:
  WebServiceClient(std::string base, std::shared_ptr<HTTPFetcher> fetcher);

  const std::string& base() const { return base_; }
  // Why the base may not carry a secret (refuseSecretURL), or none.
  std::optional<std::string> baseRefusal(SecretSchemes schemes) const;
  // Sends the call; throws HTTPTransportError (HTTPAnswerTooLong for an answer over the limit).
  HTTPResponse get(const WebServiceCall& call) const;

 private:
  std::string base_;
  std::shared_ptr<HTTPFetcher> fetcher_;
};

}  // namespace velto
