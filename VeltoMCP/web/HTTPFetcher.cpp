/*
 * Decides whether a URL may carry a secret, parsing it with libcurl's URL parser so that scheme
 * and host are read as the fetcher reads them when it sends.
 */
#include "web/HTTPFetcher.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <memory>

#include "base/TextNorm.h"
#include "web/CurlHandles.h"
#include "web/CurlLibrary.h"

namespace velto {
namespace {

std::optional<std::string> urlPart(CURLU* url, CURLUPart part) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, 0) != CURLUE_OK || raw == nullptr) return std::nullopt;
  curl::TextPtr owned(raw);
  return std::string(raw);
}

bool isLoopbackHost(const std::string& host) {
  if (asciiLowercased(host) == "localhost" || host == "[::1]") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  return false;
}

}  // namespace

std::optional<std::string> refuseSecretURL(const std::string& url, SecretSchemes schemes) {
  if (auto missing = curl::loadError()) return missing;
  curl::UrlPtr parsed(curl_url());
  // CURLU_NON_SUPPORT_SCHEME lets a scheme libcurl does not speak parse, so Any can still judge
  // it.
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return "not a valid URL";
  const std::string scheme = asciiLowercased(urlPart(parsed.get(), CURLUPART_SCHEME).value_or(""));
  if (scheme == "https") return std::nullopt;
  if (scheme != "http" && schemes == SecretSchemes::Http) return "only http and https are spoken";
  if (!isLoopbackHost(urlPart(parsed.get(), CURLUPART_HOST).value_or("")))
    return "plain " + scheme + " is only used towards this machine; use https";
  return std::nullopt;
}

}  // namespace velto
