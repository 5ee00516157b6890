/*
 * Carries the app's HTTP requests over libsoup. Both send overloads go to run(). It refuses
 * secret-bearing requests to places secretsMayGoTo rejects, builds the message, and awaits it
 * through SoupSend on a session chosen by the request's idle time-out. It then turns the answer
 * into an HTTPResponse. Transport failures, refused requests and answers shorter than their
 * Content-Length come back as network errors.
 */
#include "platform/net/SoupTransport.h"

#include <libsoup/soup.h>

#include <map>
#include <system_error>

#include "core/CallDeleter.h"
#include "core/L10n.h"
#include "core/Log.h"
#include "platform/net/SoupSend.h"

namespace quill {

namespace {

using SessionPtr = std::unique_ptr<SoupSession, Call<g_object_unref>>;
using MessagePtr = std::unique_ptr<SoupMessage, Call<g_object_unref>>;
using StreamPtr = std::unique_ptr<GInputStream, Call<g_object_unref>>;
using FilePtr = std::unique_ptr<GFile, Call<g_object_unref>>;
using ErrorPtr = std::unique_ptr<GError, Call<g_error_free>>;

const Logger& logger() {
  static const Logger log("Cloud");
  return log;
}

Error transportError(std::string message, std::string detail) {
  return Error{"network", std::move(message), std::move(detail)};
}

class SoupTransport final : public HTTPTransport {
 public:
  Task<Result<HTTPResponse>> send(HTTPRequest request, std::filesystem::path file) override {
    GError* error = nullptr;
    FilePtr handle(g_file_new_for_path(file.c_str()));
    // The file is streamed as the body rather than read into memory.
    StreamPtr stream(G_INPUT_STREAM(g_file_read(handle.get(), nullptr, &error)));
    if (!stream) {
      ErrorPtr owned(error);
      co_return tl::unexpected(
          transportError(owned->message, "open " + file.string() + ": " + owned->message));
    }
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    // A size that cannot be read is passed as -1, which libsoup takes as an unknown length.
    auto exchange = run(std::move(request), std::move(stream), ec ? -1 : goffset(size));
    co_return co_await exchange;
  }

  Task<Result<HTTPResponse>> send(HTTPRequest request) override {
    auto exchange = run(std::move(request), nullptr, 0);
    co_return co_await exchange;
  }

 private:
  SoupSession* session(std::chrono::seconds idle) {
    // Sessions are kept per idle time-out in seconds. Requests with 30 s and 300 s limits use two
    // sessions, which live as long as the transport.
    auto& slot = sessions_[idle.count()];
    if (!slot) {
      // "timeout" is libsoup's idle limit on each read and write, connecting included.
      // libsoup's default of two connections a host would queue a third upload behind two
      // long processing answers.
      slot.reset(soup_session_new_with_options("timeout", guint(idle.count()),
                                               "max-conns-per-host", 16, "max-conns", 64,
                                               nullptr));
    }
    return slot.get();
  }

  Task<Result<HTTPResponse>> run(HTTPRequest request, StreamPtr fileBody, goffset fileSize) {
    const std::string where = request.method + " " + loggableURL(request.url);
    // Checked before any message exists, so a refused request never reaches the network.
    if (request.carriesSecret() && !secretsMayGoTo(request.url)) {
      logger().error(where, " refused: a signed-in request goes only over https");
      co_return tl::unexpected(transportError(
          tr("The connection is not secure (plain http), so nothing was sent"), where));
    }
    MessagePtr message(soup_message_new(request.method.c_str(), request.url.c_str()));
    if (!message) {
      co_return tl::unexpected(transportError(tr("The address is not valid"), where));
    }
    // Secret-bearing requests do not follow redirects, so their credentials go only to the address
    // checked above.
    if (request.carriesSecret()) soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);

    SoupMessageHeaders* headers = soup_message_get_request_headers(message.get());
    std::optional<std::string> contentType = request.header("Content-Type");
    // Content-Type is skipped here because the body calls below set it.
    for (const auto& [name, value] : request.headers)
      if (g_ascii_strcasecmp(name.c_str(), "Content-Type") != 0)
        soup_message_headers_replace(headers, name.c_str(), value.c_str());
    const char* type = contentType ? contentType->c_str() : nullptr;
    if (fileBody) {
      soup_message_set_request_body(message.get(), type, fileBody.get(), fileSize);
    } else if (!request.body.empty() || contentType) {
      GBytes* bytes = g_bytes_new(request.body.data(), request.body.size());
      soup_message_set_request_body_from_bytes(message.get(), type, bytes);
      g_bytes_unref(bytes);
    }

    logger().debug(where, " sending");
    net::SoupSend sending(session(request.idleTimeout), message.get());
    net::SoupSent sent = co_await sending;
    if (sent.failure) {
      logger().notice(where, " failed: ", *sent.failure);
      co_return tl::unexpected(transportError(*sent.failure, where + ": " + *sent.failure));
    }
    HTTPResponse response;
    response.status = int(soup_message_get_status(message.get()));
    // Every response header is copied in libsoup's order, repeated names included.
    soup_message_headers_foreach(
        soup_message_get_response_headers(message.get()),
        [](const char* name, const char* value, gpointer out) {
          static_cast<HTTPHeaders*>(out)->emplace_back(name, value);
        },
        &response.headers);
    response.body = std::move(sent.body);
    // libsoup takes a close right after the headers for an empty body; the announced length
    // tells a cut answer from a whole one.
    auto announced = response.header("Content-Length");
    // Skipped for encoded answers, whose decoded body differs in length from the announced one.
    // For example, Content-Length 1024 with 800 bytes read fails, and 1024 bytes passes.
    if (announced && !response.header("Content-Encoding") &&
        std::to_string(response.body.size()) != *announced) {
      logger().notice(where, " answer cut at ", response.body.size(), " of ", *announced, " B");
      co_return tl::unexpected(transportError(
          tr("The connection closed before the whole answer arrived"), where + ": cut answer"));
    }
    logger().debug(where, " answered ", response.status, " (", response.body.size(), " B)");
    co_return response;
  }

  // Keyed by idle seconds; session() fills it when first needed.
  std::map<long, SessionPtr> sessions_;
};

}  // namespace

std::shared_ptr<HTTPTransport> makeSoupTransport() { return std::make_shared<SoupTransport>(); }

}  // namespace quill
