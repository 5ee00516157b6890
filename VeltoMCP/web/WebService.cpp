/*
 * Finds the web service's base URL and sends GETs to it: the URL is base, path and percent-encoded
 * query, the bearer header goes before the caller's headers, and the call's limits and cancel flag
 * pass onto the HTTPRequest unchanged.
 */
#include "web/WebService.h"

namespace velto {

namespace {

// Keeps letters, digits, '-', '.', '_', '~' and ','; every other byte, each byte of UTF-8
// included, becomes %XX in capitals: "a b" gives "a%20b", "é" gives "%C3%A9".
std::string percentEncode(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                            c == '~' || c == ',';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

}  // namespace

std::string webServiceBase(const Environment& env, const std::optional<std::string>& configured) {
  std::string base = environmentValue(env, "VELTO_API_BASE");
  if (base.empty()) base = configured.value_or(std::string(kDefaultWebBase));
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

WebServiceClient::WebServiceClient(std::string base, std::shared_ptr<HTTPFetcher> fetcher)
    : base_(std::move(base)), fetcher_(std::move(fetcher)) {}

std::optional<std::string> WebServiceClient::baseRefusal(SecretSchemes schemes) const {
  return refuseSecretURL(base_, schemes);
}

HTTPResponse WebServiceClient::get(const WebServiceCall& call) const {
  HTTPRequest request;
  request.method = "GET";
  request.url = base_ + call.path;
  char separator = '?';
  for (const auto& [name, value] : call.query) {
    request.url += separator + percentEncode(name);
    // An empty but present value still gives "name=", unlike a missing one.
    if (value) request.url += "=" + percentEncode(*value);
    separator = '&';
  }
  request.headers.emplace_back("Authorization", "Bearer " + call.secret);
  request.headers.insert(request.headers.end(), call.headers.begin(), call.headers.end());
  request.idleTimeout = call.idleTimeout;
  request.totalTimeout = call.totalTimeout;
  request.maxBodyBytes = call.maxBodyBytes;
  request.cancel = call.cancel;
  return fetcher_->send(request);
}

}  // namespace velto
