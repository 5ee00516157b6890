/*
 * Looks up headers for requests and responses, and decides where a secret may be sent. Header
 * names compare without ASCII case, and the first match wins. URLs are parsed with GLib's GUri, so
 * scheme and host are judged as GLib reads them.
 */
#include "cloud/HTTPTransport.h"

#include <glib.h>

#include <algorithm>
#include <cctype>

#include "core/NetAddress.h"

namespace quill {

namespace {

bool sameName(std::string_view a, std::string_view b) {
  // The four-iterator std::equal also requires equal lengths, so "apikey" never matches "apikeys".
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

std::optional<std::string> findHeader(const HTTPHeaders& headers, std::string_view name) {
  for (const auto& [key, value] : headers)
    if (sameName(key, name)) return value;
  return std::nullopt;
}

struct UriDeleter {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using UriPtr = std::unique_ptr<GUri, UriDeleter>;

UriPtr parseURL(std::string_view url) {
  return UriPtr(g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_NONE, nullptr));
}

}  // namespace

std::optional<std::string> HTTPRequest::header(std::string_view name) const {
  return findHeader(headers, name);
}

bool HTTPRequest::carriesSecret() const {
  return header("Authorization").has_value() || header("apikey").has_value();
}

std::optional<std::string> HTTPResponse::header(std::string_view name) const {
  return findHeader(headers, name);
}

bool secretsMayGoTo(std::string_view url) {
  UriPtr uri = parseURL(url);
  // A URL that GLib cannot parse, or one without a host, gets no secret.
  if (!uri || !g_uri_get_host(uri.get())) return false;
  const std::string scheme = g_uri_get_scheme(uri.get());
  if (g_ascii_strcasecmp(scheme.c_str(), "https") == 0) return true;
  return g_ascii_strcasecmp(scheme.c_str(), "http") == 0 &&
         net::isLoopbackHost(g_uri_get_host(uri.get()));
}

std::string loggableURL(std::string_view url) { return net::loggableURL(url); }

}  // namespace quill
