#pragma once

#include <memory>

#include "cloud/BackendClient.h"
#include "cloud/HTTPTransport.h"

namespace quill {

// A transport whose requests that carry a bearer token (other than the backend's public key) go
// through the backend client's session path, which renews the token when it has expired or is
// refused (`BackendClient::sendAuthorized`). Any other request goes straight to `inner`. Once
// `alive` is gone, so is the client: every request then goes straight to `inner`.
class SessionTransport final : public HTTPTransport {
 public:
  SessionTransport(std::shared_ptr<HTTPTransport> inner, BackendClient& client,
                   std::weak_ptr<bool> alive);
  Task<Result<HTTPResponse>> send(HTTPRequest request, std::filesystem::path file) override;
  Task<Result<HTTPResponse>> send(HTTPRequest request) override;

 private:
  bool carriesSessionToken(const HTTPRequest& request) const;

  std::shared_ptr<HTTPTransport> inner_;
  BackendClient& client_;
  std::weak_ptr<bool> alive_;
};

}  // namespace quill
