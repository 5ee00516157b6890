#pragma once

#include <memory>

#include "web/HTTPFetcher.h"

namespace velto {

// HTTPFetcher over libcurl's easy interface: blocking, on the caller's thread.
// TLS peers are verified, redirects are never followed (a 3xx comes back as
// its status), only http and https are spoken.
class CurlFetcher final : public HTTPFetcher {
 public:
  HTTPResponse send(const HTTPRequest& request) override;
};

std::unique_ptr<HTTPFetcher> makeCurlFetcher();

}  // namespace velto
