/*
 * Fetches the update manifest with one GET over its own libsoup session, awaiting the exchange
 * through SoupSend. Every outcome comes back as a Reply rather than an error: either a text with
 * status 0, or the HTTP status and body.
 */
#include "platform/net/SoupManifestFetcher.h"

#include <libsoup/soup.h>

#include <utility>

#include "core/CallDeleter.h"
#include "platform/net/SoupSend.h"

namespace quill::net {

namespace {

using SessionPtr = std::unique_ptr<SoupSession, Call<g_object_unref>>;

class SoupManifestFetcher final : public ManifestFetcher {
 public:
  explicit SoupManifestFetcher(unsigned timeout)
      : session_(soup_session_new_with_options("timeout", timeout, nullptr)) {}

  Task<Reply> get(std::string url, std::string userAgent) override {
    std::unique_ptr<SoupMessage, Call<g_object_unref>> message(soup_message_new("GET", url.c_str()));
    // An address libsoup cannot parse ends here, before any request is sent.
    if (!message) co_return Reply{std::string("not a valid address"), 0, {}};
    SoupMessageHeaders* headers = soup_message_get_request_headers(message.get());
    soup_message_headers_replace(headers, "User-Agent", userAgent.c_str());
    SoupSend sending(session_.get(), message.get());
    SoupSent sent = co_await sending;
    if (sent.failure) co_return Reply{*sent.failure, 0, {}};
    // Any status, 404 included, is returned with its body; judging it is left to the caller.
    co_return Reply{std::nullopt, int(soup_message_get_status(message.get())), std::move(sent.body)};
  }

 private:
  SessionPtr session_;
};

}  // namespace

std::unique_ptr<ManifestFetcher> makeSoupManifestFetcher(unsigned timeoutSeconds) {
  return std::make_unique<SoupManifestFetcher>(timeoutSeconds);
}

}  // namespace quill::net
