/*
 * Asks the site for caption tokens over the shared HTTP transport and opens caption sockets
 * through the injected factory. It holds only a reference to the transport, so the transport must
 * outlive it.
 */
#include "cloud/SiteCaptionNetwork.h"

#include "cloud/CloudAPI.h"

namespace quill {

SiteCaptionNetwork::SiteCaptionNetwork(HTTPTransport& http, std::string site, OpenSocket openSocket)
    : http_(http), site_(std::move(site)), openSocket_(std::move(openSocket)) {}

HTTPRequest SiteCaptionNetwork::tokenRequest(const std::string& site,
                                             const std::string& accessToken) {
  HTTPRequest request;
  request.method = "POST";
  request.url = joinURL(site, "api/stt-token");
  request.headers = {{"Authorization", "Bearer " + accessToken}};
  request.idleTimeout = tokenTimeout;
  return request;
}

Task<Result<CaptionTokenAnswer>> SiteCaptionNetwork::requestToken(std::string accessToken) {
  auto sending = http_.send(tokenRequest(site_, accessToken));
  Result<HTTPResponse> response = co_await std::move(sending);
  if (!response) co_return fail(response.error());
  // Any HTTP status, an error status included, comes back as an answer with its body; only a
  // transport failure becomes a failed result.
  co_return CaptionTokenAnswer{response->status, std::move(response->body)};
}

std::shared_ptr<CaptionSocket> SiteCaptionNetwork::open(std::string url,
                                                        CaptionSocketListener listener) {
  return openSocket_(std::move(url), std::move(listener));
}

}  // namespace quill
