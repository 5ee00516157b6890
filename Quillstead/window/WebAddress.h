#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace quill::window {

// The parts of an absolute URL that the window's rules compare. Scheme and host are lower case;
// an IPv6 host is written without its brackets; the path is percent-decoded.
struct WebAddress {
  std::string scheme;
  std::string host;
  int port = -1;
  std::string path;

  // None for text that is not an absolute URL, or whose path decodes to a NUL.
  static std::optional<WebAddress> parse(std::string_view text);
  // The scheme of any text that starts with one, lower case; empty otherwise.
  static std::string schemeOf(std::string_view text);
  // scheme://host[:port]/path as written, without user, query and fragment, which may carry
  // secrets: the form of a URL that log lines show.
  static std::string loggable(std::string_view text);
};

// Whether a page at this scheme and host may use the bridge, the microphone and local audio: one
// of `hosts` reached over https (or plain http on a loopback address, for a local site), or the
// offline page. A plain http page of an allowed host loads, but gets none of these, since anyone
// on its network path could have written it.
bool isAppPage(std::string_view scheme, std::string_view host, const std::set<std::string>& hosts);

}  // namespace quill::window
