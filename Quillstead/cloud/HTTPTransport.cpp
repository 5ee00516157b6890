#include "cloud/HTTPTransport.h"

#include <glib.h>

#include <algorithm>
#include <cctype>

namespace quill {

namespace {

bool sameName(std::string_view a, std::string_view b) {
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

bool isLoopbackHost(std::string host) {
  std::transform(host.begin(), host.end(), host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (host == "localhost" || host == "::1" || host == "[::1]") return true;
  // 127.0.0.0/8 in dotted form: four decimal parts, the first 127.
  unsigned parts[4];
  char tail = 0;
  if (std::sscanf(host.c_str(), "%u.%u.%u.%u%c", &parts[0], &parts[1], &parts[2], &parts[3],
                  &tail) != 4)
    return false;
  return parts[0] == 127 && parts[1] < 256 && parts[2] < 256 && parts[3] < 256;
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
  if (!uri || !g_uri_get_host(uri.get())) return false;
  const std::string scheme = g_uri_get_scheme(uri.get());
  if (g_ascii_strcasecmp(scheme.c_str(), "https") == 0) return true;
  return g_ascii_strcasecmp(scheme.c_str(), "http") == 0 && isLoopbackHost(g_uri_get_host(uri.get()));
}

std::string loggableURL(std::string_view url) {
  UriPtr uri = parseURL(url);
  if (!uri) return "(unreadable URL)";
  std::string text = std::string(g_uri_get_scheme(uri.get())) + "://";
  if (const char* host = g_uri_get_host(uri.get())) text += host;
  if (g_uri_get_port(uri.get()) > 0) text += ":" + std::to_string(g_uri_get_port(uri.get()));
  return text + g_uri_get_path(uri.get());
}

}  // namespace quill
