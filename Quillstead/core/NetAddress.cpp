/*
 * Recognises loopback hosts and cuts URLs down to loggable form. withoutURLSecrets scans text for
 * "://", widens each hit back over scheme characters and forward to a terminator, then hands that
 * span to loggableURL. loggableURL reparses it with GUri and keeps only scheme, host, port and
 * path.
 */
#include "core/NetAddress.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <memory>

#include "core/AsciiText.h"

namespace quill::net {

namespace {

struct UriUnref {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};

bool schemeChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

bool ends(char c) {
  return std::isspace(static_cast<unsigned char>(c)) || c == '"' || c == '\'' || c == '<' ||
         c == '>' || c == '`';
}

}  // namespace

bool isLoopbackHost(std::string_view host) {
  const std::string h = asciiLower(host);
  if (h == "localhost" || h == "::1" || h == "[::1]") return true;
  unsigned parts[4];
  char tail = 0;
  if (std::sscanf(h.c_str(), "%3u.%3u.%3u.%3u%c", &parts[0], &parts[1], &parts[2], &parts[3],
                  &tail) != 4 ||
      !std::all_of(h.begin(), h.end(), [](char c) { return c == '.' || std::isdigit(c); }))
    return false;
  return parts[0] == 127 && parts[1] < 256 && parts[2] < 256 && parts[3] < 256;
}

std::string loggableURL(std::string_view url) {
  GError* error = nullptr;
  std::unique_ptr<GUri, UriUnref> uri(
      g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_NONE, &error));
  g_clear_error(&error);
  if (!uri) return "(unreadable URL)";
  std::string text = std::string(g_uri_get_scheme(uri.get())) + "://";
  if (const char* host = g_uri_get_host(uri.get())) {
    // GUri gives an IPv6 host without brackets, so they are put back for "[::1]:8080" to stay
    // readable.
    const bool v6 = std::string_view(host).find(':') != std::string_view::npos;
    text += v6 ? "[" + std::string(host) + "]" : std::string(host);
  }
  // The port is written only when the URL gave one, so no empty ":" is produced.
  if (g_uri_get_port(uri.get()) > 0) text += ":" + std::to_string(g_uri_get_port(uri.get()));
  return text + g_uri_get_path(uri.get());
}

std::string withoutURLSecrets(std::string_view text) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t mark = text.find("://", at);
    if (mark == std::string_view::npos) break;
    std::size_t start = mark;
    while (start > at && schemeChar(text[start - 1])) --start;
    // A "://" with no scheme letters before it is copied as is, and scanning resumes after it.
    if (start == mark) {
      out.append(text.substr(at, mark + 3 - at));
      at = mark + 3;
      continue;
    }
    std::size_t end = mark + 3;
    while (end < text.size() && !ends(text[end])) ++end;
    out.append(text.substr(at, start - at));
    out += loggableURL(text.substr(start, end - start));
    at = end;
  }
  out.append(text.substr(std::min(at, text.size())));
  return out;
}

}  // namespace quill::net
