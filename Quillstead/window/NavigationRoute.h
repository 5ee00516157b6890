#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace quill::window {

// A load failure as the web view reports it: the error's domain (the GLib quark's name), its
// code and its description.
struct LoadError {
  std::string domain;
  int code = 0;
  std::string description;
};

// What the window does with one navigation.
enum class NavigationRoute { allow, openInBrowser, block };

// The navigation rule by scheme and host. `hosts` are the app's site hosts, lower case; the
// offline host is always allowed.
NavigationRoute decide(std::string_view url, bool isMainFrame, const std::set<std::string>& hosts);

// The rows of `decide` that give one answer for every frame; none for the two rows where the main
// frame differs ("data"/"blob", and http(s) of another host). The web view names no frame when it
// asks about a navigation: these rows apply there, and `decide` with the main frame applies when
// the view reports a main-frame load it held back (or, at the latest, its response).
std::optional<NavigationRoute> decideAnyFrame(std::string_view url,
                                              const std::set<std::string>& hosts);

// The site cannot be reached: no network, no such host, refused, timed out, connection lost,
// resolver failure, TLS failure, no route, a broken answer. Other failures (a cancelled load, a
// certificate that does not verify, a policy decision) are not.
bool isOffline(const LoadError& error);

// A load that the web view refuses by itself before any request (a restricted port, a scheme it
// cannot show): the reason in the user's language; none for every other failure.
std::optional<std::string> webViewRefusal(const LoadError& error);

// WebKit answers some loads it refuses by itself (a restricted port) with an empty page: the
// reason in the user's language when a main-frame load of `requested` finished as `finished`
// that way; none otherwise.
std::optional<std::string> emptyPageRefusal(std::string_view requested, std::string_view finished);

// The reason shown when the window's own rule refuses the site's address.
std::string siteAddressRefused();

// The error the window reports when the site request sees no answer for its time-out.
LoadError timedOutError();
// What failed, in the person's language; never the resolver's or the loader's own words.
std::string offlineReason(const LoadError& error);

}  // namespace quill::window
