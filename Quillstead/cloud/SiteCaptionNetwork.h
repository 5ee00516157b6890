#pragma once

#include <functional>
#include <memory>
#include <string>

#include "cloud/HTTPTransport.h"
#include "recording/CaptionNetwork.h"

namespace quill {

// Live captions' outside world for the app: the speech-to-text token from the web service's
// "api/stt-token" through the app's HTTP transport, and the socket from `openSocket` (libsoup in
// the app, a fake in tests). Main thread only.
class SiteCaptionNetwork final : public CaptionNetwork {
 public:
  using OpenSocket =
      std::function<std::shared_ptr<CaptionSocket>(std::string url, CaptionSocketListener)>;

  static constexpr std::chrono::seconds tokenTimeout{10};

  SiteCaptionNetwork(HTTPTransport& http, std::string site, OpenSocket openSocket);

  Task<Result<CaptionTokenAnswer>> requestToken(std::string accessToken) override;
  std::shared_ptr<CaptionSocket> open(std::string url, CaptionSocketListener listener) override;

  // The token request: POST, the bearer token, no body.
  static HTTPRequest tokenRequest(const std::string& site, const std::string& accessToken);

 private:
  HTTPTransport& http_;
  std::string site_;
  OpenSocket openSocket_;
};

}  // namespace quill
