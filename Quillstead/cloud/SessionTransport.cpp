/*
 * Sends each request either straight to the inner transport or through the backend client's
 * authorized send. The choice is made per request, from its Authorization header and the liveness
 * flag.
 */
#include "cloud/SessionTransport.h"

namespace quill {

namespace {

// The transport is a shared pointer parameter, so the coroutine frame keeps it alive until the
// send completes.
Task<Result<HTTPResponse>> sendThrough(std::shared_ptr<HTTPTransport> inner, BackendClient* client,
                                       HTTPRequest request,
                                       std::optional<std::filesystem::path> file) {
  auto sending = client->sendAuthorized(*inner, std::move(request), std::move(file));
  co_return co_await sending;
}

}  // namespace

SessionTransport::SessionTransport(std::shared_ptr<HTTPTransport> inner, BackendClient& client,
                                   std::weak_ptr<bool> alive)
    : inner_(std::move(inner)), client_(client), alive_(std::move(alive)) {}

bool SessionTransport::carriesSessionToken(const HTTPRequest& request) const {
  auto held = alive_.lock();
  // A liveness flag that has expired, or that is set to false, means the client may no longer be
  // used, so the request is treated as carrying no session token.
  if (!held || !*held) return false;
  const auto authorization = request.header("Authorization");
  // A bearer value equal to the client's key is the public key, not a session token: "Bearer abc"
  // with key "abc" goes straight through.
  return authorization && authorization->rfind("Bearer ", 0) == 0 &&
         authorization->substr(7) != client_.key();
}

Task<Result<HTTPResponse>> SessionTransport::send(HTTPRequest request, std::filesystem::path file) {
  if (!carriesSessionToken(request)) return inner_->send(std::move(request), std::move(file));
  return sendThrough(inner_, &client_, std::move(request), std::move(file));
}

Task<Result<HTTPResponse>> SessionTransport::send(HTTPRequest request) {
  if (!carriesSessionToken(request)) return inner_->send(std::move(request));
  return sendThrough(inner_, &client_, std::move(request), std::nullopt);
}

}  // namespace quill
