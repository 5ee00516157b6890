#include "window/NavigationRoute.h"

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
