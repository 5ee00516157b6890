#include "web/CurlFetcher.h"

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

#include "web/CurlHandles.h"
#include "web/CurlLibrary.h"

namespace velto {
namespace {

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct BodySink {
  std::string* body;
  size_t limit;
  bool overLimit = false;
};

size_t appendBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  if (size * count > sink->limit - sink->body->size()) {
    sink->overLimit = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  sink->body->append(data, size * count);
  return size * count;
}

// Called by libcurl about once a second while a transfer waits, and on every progress.
int stopWhenCancelled(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(user)->load() ? 1 : 0;
}

long wholeSecondsAtLeastOne(std::chrono::milliseconds ms) {
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(ms).count();
  return seconds < 1 ? 1 : static_cast<long>(seconds);
}

// Which limit ended a request that libcurl reports as timed out. Neither idle limit (no
// connection, no byte) ends it sooner than idleTimeout, so a total limit no longer than that
// is the one. Otherwise the total is the one when the request ran about that long: `spent`
// began before libcurl's own start, but libcurl counts whole milliseconds on a clock of its
// own, so it may stop up to a millisecond, and that clock's drift, short of the total here.
HTTPTimedOut::Limit limitThatRanOut(const HTTPRequest& request,
                                    std::chrono::steady_clock::duration spent) {
  if (request.totalTimeout <= request.idleTimeout) return HTTPTimedOut::Limit::Total;
  const auto slack = std::chrono::milliseconds(1) + request.totalTimeout / 1000;
  return spent + slack >= request.totalTimeout ? HTTPTimedOut::Limit::Total
                                               : HTTPTimedOut::Limit::Idle;
}

}  // namespace

HTTPResponse CurlFetcher::send(const HTTPRequest& request) {
  if (auto missing = curl::loadError()) throw HTTPTransportError(*missing);
  if (auto reason = refuseSecretURL(request.url))
    throw HTTPTransportError("refused to send the request: " + *reason);
  initCurlOnce();
  curl::EasyPtr easy(curl_easy_init());
  if (!easy) throw HTTPTransportError("could not start an HTTP request");

  curl::HeaderListPtr headers;
  for (const auto& [name, value] : request.headers) {
    const std::string line = name + ": " + value;
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown == nullptr) throw HTTPTransportError("could not start an HTTP request");
    (void)headers.release();
    headers.reset(grown);
  }
  // libcurl would add "Expect: 100-continue" to larger bodies; the peers never want it.
  if (!request.body.empty()) {
    curl_slist* grown = curl_slist_append(headers.get(), "Expect:");
    if (grown == nullptr) throw HTTPTransportError("could not start an HTTP request");
    (void)headers.release();
    headers.reset(grown);
  }

  HTTPResponse response;
  char errorText[CURL_ERROR_SIZE] = {0};
  CURL* h = easy.get();
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (request.method == "HEAD") curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  if (!request.body.empty() || request.method == "POST" || request.method == "PUT") {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // Signals would interrupt the server's own thread; timeouts still apply.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.idleTimeout.count()));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, wholeSecondsAtLeastOne(request.idleTimeout));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.totalTimeout.count()));
  // Offers every encoding this libcurl decodes, and decodes what comes: a compressed body
  // must never reach a reader as bytes. The size limit counts the decoded bytes.
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &appendBody);
  BodySink sink{&response.body, request.maxBodyBytes};
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxBodyBytes));
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
  if (request.cancel != nullptr) {
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &stopWhenCancelled);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(request.cancel));
  }

  const auto started = std::chrono::steady_clock::now();
  const CURLcode code = curl_easy_perform(h);
  if (sink.overLimit || code == CURLE_FILESIZE_EXCEEDED) {
    response.body.clear();
    response.body.shrink_to_fit();
    throw HTTPAnswerTooLong("the answer was longer than " + std::to_string(request.maxBodyBytes) +
                            " bytes; it was not read");
  }
  if (code == CURLE_BAD_CONTENT_ENCODING) {
    response.body.clear();
    throw HTTPAnswerUndecodable(errorText[0] != '\0' ? errorText : curl_easy_strerror(code));
  }
  if (code != CURLE_OK) {
    const std::string detail = errorText[0] != '\0' ? errorText : curl_easy_strerror(code);
    if (code == CURLE_OPERATION_TIMEDOUT)
      throw HTTPTimedOut(detail,
                         limitThatRanOut(request, std::chrono::steady_clock::now() - started));
    throw HTTPTransportError(detail);
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  response.status = static_cast<int>(status);
  return response;
}

std::unique_ptr<HTTPFetcher> makeCurlFetcher() { return std::make_unique<CurlFetcher>(); }

}  // namespace velto
