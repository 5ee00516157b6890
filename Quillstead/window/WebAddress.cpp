/*
 * Splits URL text with GLib's GUri into the parts the window's rules compare, renders a form for
 * logs, and tests scheme and host for bridge admission.
 */
#include "window/WebAddress.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "core/AsciiText.h"
#include "core/NetAddress.h"
#include "window/NativeBridge.h"

namespace quill::window {

std::optional<WebAddress> WebAddress::parse(std::string_view text) {
  const std::string copy(text);
  GError* error = nullptr;
  // Only the query and fragment stay encoded, so the path comes back percent-decoded. A parse
  // failure gives none.
  GUri* uri = g_uri_parse(
      copy.c_str(), GUriFlags(G_URI_FLAGS_ENCODED_QUERY | G_URI_FLAGS_ENCODED_FRAGMENT), &error);
  if (!uri) {
    g_clear_error(&error);
    return std::nullopt;
  }
  WebAddress address;
  address.scheme = asciiLower(g_uri_get_scheme(uri));
  if (const char* host = g_uri_get_host(uri)) address.host = asciiLower(host);
  // Strips the brackets when present, so "[::1]" becomes "::1".
  if (address.host.size() >= 2 && address.host.front() == '[' && address.host.back() == ']')
    address.host = address.host.substr(1, address.host.size() - 2);
  address.port = g_uri_get_port(uri);
  const char* path = g_uri_get_path(uri);
  address.path = path ? path : "";
  g_uri_unref(uri);
  if (address.path.find('\0') != std::string::npos) return std::nullopt;
  return address;
}

std::string WebAddress::schemeOf(std::string_view text) {
  const std::string copy(text);
  char* scheme = g_uri_parse_scheme(copy.c_str());
  std::string out = scheme ? asciiLower(scheme) : std::string();
  g_free(scheme);
  return out;
}

std::string WebAddress::loggable(std::string_view text) {
  const std::string copy(text);
  GError* error = nullptr;
  // Relaxed, fully encoded parsing keeps what was written; the output is rebuilt only from scheme,
  // host, port and path.
  GUri* uri =
      g_uri_parse(copy.c_str(), GUriFlags(G_URI_FLAGS_ENCODED | G_URI_FLAGS_PARSE_RELAXED), &error);
  if (!uri) {
    g_clear_error(&error);
    const std::string scheme = schemeOf(text);
    // Unparsable text still shows its scheme, for example "foo:…", or "(not a URL)" when it has
    // none.
    return scheme.empty() ? std::string("(not a URL)") : scheme + ":…";
  }
  std::string out = g_uri_get_scheme(uri);
  out += ":";
  if (const char* host = g_uri_get_host(uri)) {
    out += "//";
    // A host that holds ':' is IPv6 and gets its brackets back. A port of -1 means none was
    // written.
    out += std::strchr(host, ':') ? "[" + std::string(host) + "]" : std::string(host);
    if (g_uri_get_port(uri) >= 0) out += ":" + std::to_string(g_uri_get_port(uri));
  }
  out += g_uri_get_path(uri);
  g_uri_unref(uri);
  return out;
}

bool isAppPage(std::string_view scheme, std::string_view host, const std::set<std::string>& hosts) {
  std::string h = asciiLower(std::string(host));
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  const std::string s = asciiLower(std::string(scheme));
  // Host and scheme are normalised as in parse before the comparison. An empty host never passes.
  // The offline host passes on https alone, without being in hosts.
  if (h.empty()) return false;
  if (h == NativeBridge::offlineHost()) return s == "https";
  if (!hosts.count(h)) return false;
  return s == "https" || (s == "http" && net::isLoopbackHost(h));
}

}  // namespace quill::window
