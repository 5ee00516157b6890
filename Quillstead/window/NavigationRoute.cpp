#include "window/NavigationRoute.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>

#include "core/L10n.h"
#include "window/NativeBridge.h"
#include "window/WebAddress.h"

namespace quill::window {

namespace {

// Domains as the web view names them (GLib quark names).
constexpr const char* ioDomain = "g-io-error-quark";
constexpr const char* resolverDomain = "g-resolver-error-quark";
constexpr const char* tlsDomain = "g-tls-error-quark";
constexpr const char* soupDomain = "soup-session-error-quark";
constexpr const char* webKitNetworkDomain = "WebKitNetworkError";
constexpr const char* webKitPolicyDomain = "WebKitPolicyError";

struct OfflineCode {
  const char* domain;
  int code;
};

// The same meaning as the URL loader's eleven "cannot reach the site" codes, from GIO's
// GIOErrorEnum, GResolverError, GTlsError, libsoup's SoupSessionError and WebKit's network error.
constexpr OfflineCode offlineCodes[] = {
    {ioDomain, 38},              // network unreachable: not connected
    {ioDomain, 14},              // permission denied: the system does not let us use the network
    {ioDomain, 28},              // host not found
    {resolverDomain, 0},         // name not found
    {ioDomain, 39},              // connection refused: cannot connect
    {ioDomain, 37},              // host unreachable
    {ioDomain, 40},              // proxy failed
    {ioDomain, 24},              // timed out
    {ioDomain, 44},              // broken pipe / connection closed: connection lost
    {ioDomain, 34},              // partial input: the answer ended early
    {ioDomain, 45},              // not connected
    {resolverDomain, 1},         // temporary resolver failure
    {resolverDomain, 2},         // resolver failure
    {tlsDomain, 0},              // TLS unavailable
    {tlsDomain, 1},              // TLS failure
    {tlsDomain, 3},              // not TLS
    {tlsDomain, 4},              // handshake failed
    {tlsDomain, 6},              // TLS connection closed early
    {tlsDomain, 7},              // inappropriate fallback
    {webKitNetworkDomain, 300},  // transport: cannot load from the network
    {soupDomain, 0},             // parsing: bad server response
    {soupDomain, 1},             // encoding: bad server response
};

// The ports that browsers never let a page load from (the Fetch standard's "bad ports").
bool isBadPort(int port) {
  static constexpr int bad[] = {
      1,    7,    9,    11,   13,   15,   17,   19,   20,   21,   22,   23,   25,   37,
      42,   43,   53,   69,   77,   79,   87,   95,   101,  102,  103,  104,  109,  110,
      111,  113,  115,  117,  119,  123,  135,  137,  139,  143,  161,  179,  389,  427,
      465,  512,  513,  514,  515,  526,  530,  531,  532,  540,  548,  554,  556,  563,
      587,  601,  636,  989,  990,  993,  995,  1719, 1720, 1723, 2049, 3659, 4045, 4190,
      5060, 5061, 6000, 6566, 6665, 6666, 6667, 6668, 6669, 6679, 6697, 10080};
  return std::find(std::begin(bad), std::end(bad), port) != std::end(bad);
}

std::string restrictedPort() { return tr("The address uses a port that is blocked for web pages"); }

std::optional<NavigationRoute> sameForEveryFrame(const WebAddress& url,
                                                 const std::set<std::string>& hosts) {
  const std::string& scheme = url.scheme;
  if (scheme == "about") return NavigationRoute::allow;
  if (scheme == "file") return NavigationRoute::block;
  if (scheme == "mailto") return NavigationRoute::openInBrowser;
  if (scheme == "http" || scheme == "https") {
    if (!url.host.empty() && (hosts.count(url.host) || url.host == NativeBridge::offlineHost()))
      return NavigationRoute::allow;
    return std::nullopt;
  }
  if (scheme == "data" || scheme == "blob") return std::nullopt;
  return NavigationRoute::block;
}

// A URL that GLib cannot take apart (a "data" URL with raw markup, say) still has a scheme.
WebAddress addressOf(std::string_view text) {
  if (auto url = WebAddress::parse(text)) return *url;
  WebAddress scheme;
  scheme.scheme = WebAddress::schemeOf(text);
  return scheme;
}

}  // namespace

std::optional<NavigationRoute> decideAnyFrame(std::string_view text,
                                              const std::set<std::string>& hosts) {
  return sameForEveryFrame(addressOf(text), hosts);
}

NavigationRoute decide(std::string_view text, bool isMainFrame,
                       const std::set<std::string>& hosts) {
  const WebAddress url = addressOf(text);
  if (const auto route = sameForEveryFrame(url, hosts)) return *route;
  if (!isMainFrame) return NavigationRoute::allow;
  if (url.scheme == "data" || url.scheme == "blob") return NavigationRoute::block;
  return NavigationRoute::openInBrowser;
}

bool isOffline(const LoadError& error) {
  for (const OfflineCode& c : offlineCodes)
    if (error.domain == c.domain && error.code == c.code) return true;
  return false;
}

std::optional<std::string> webViewRefusal(const LoadError& error) {
  constexpr int cannotShowAddress = 101, restrictedPortCode = 103, unknownScheme = 301;
  if (error.domain == webKitPolicyDomain && error.code == restrictedPortCode)
    return restrictedPort();
  if ((error.domain == webKitPolicyDomain && error.code == cannotShowAddress) ||
      (error.domain == webKitNetworkDomain && error.code == unknownScheme))
    return siteAddressRefused();
  return std::nullopt;
}

std::optional<std::string> emptyPageRefusal(std::string_view requested, std::string_view finished) {
  if (finished != "about:blank") return std::nullopt;
  const auto address = WebAddress::parse(requested);
  if (!address || (address->scheme != "http" && address->scheme != "https")) return std::nullopt;
  return isBadPort(address->port) ? restrictedPort() : siteAddressRefused();
}

std::string siteAddressRefused() {
  return tr("This kind of address cannot be opened in the notes window");
}

LoadError timedOutError() { return {ioDomain, 24, tr("The request timed out.")}; }

std::string offlineReason(const LoadError& error) {
  const std::string& d = error.domain;
  const int c = error.code;
  if ((d == ioDomain && c == 28) || d == resolverDomain)
    return tr("The site's address was not found");
  if (d == ioDomain && c == 39) return tr("The site refused the connection");
  if (d == ioDomain && c == 24) return tr("The request timed out.");
  if (d == tlsDomain) return tr("The site's certificate or secure connection was not accepted");
  if (d == ioDomain && (c == 38 || c == 37 || c == 45 || c == 14))
    return tr("This computer has no network connection to the site");
  if ((d == ioDomain && (c == 44 || c == 34)) || d == soupDomain)
    return tr("The connection to the site broke off");
  return tr("The site could not be loaded");
}

}  // namespace quill::window
