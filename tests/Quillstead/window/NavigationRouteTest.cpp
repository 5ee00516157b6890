/*
 * Checks the rules that decide where a navigation goes, when a failed load counts as being
 * offline, and what the user is told about it. It also checks which addresses count as the app's
 * own pages and how an address is shortened for logs. Every test runs a table of cases through
 * free functions from the included headers, and SCOPED_TRACE names the row that fails. No state is
 * shared between tests: the set of allowed hosts is passed into each call.
 */
#include <gtest/gtest.h>

#include "core/NetAddress.h"
#include "window/NativeBridge.h"
#include "window/NavigationRoute.h"
#include "window/WebAddress.h"

namespace quill::window {
namespace {

using R = NavigationRoute;

TEST(NavigationRoute, DecidesByFrameSchemeAndHost) {
  // Only these names count as the app's hosts. The loopback name "localhost" is left out on
  // purpose, so its row shows that an unlisted loopback name is still sent to the browser from the
  // main frame.
  const std::set<std::string> hosts{"app.velto.ai", "127.0.0.1"};
  // Anything under the offline page's base, plus any suffix, is allowed in every frame, as its row
  // shows.
  const std::string offline = NativeBridge::offlineBase() + "x";
  struct Case {
    std::string url;
    R main, sub;
    // In every row, anyFrame equals the shared answer when main and sub agree, and it is nullopt
    // when they differ. So decideAnyFrame only answers when the frame cannot change the outcome.
    std::optional<R> anyFrame;
  };
  // The upper-case row shows that scheme and host are compared without case. The
  // query-and-fragment row shows that path, query and fragment do not matter. data and blob pages
  // may fill a subframe but never the main frame. An unlisted host is allowed in a subframe but
  // opened in the browser from the main frame. A text with no scheme is blocked everywhere.
  const Case cases[] = {
      {"about:blank", R::allow, R::allow, R::allow},
      {"data:text/html,<script>alert(1)</script>", R::block, R::allow, std::nullopt},
      {"blob:https://app.velto.ai/1234", R::block, R::allow, std::nullopt},
      {"file:///etc/passwd", R::block, R::block, R::block},
      {"mailto:a@b.c", R::openInBrowser, R::openInBrowser, R::openInBrowser},
      {"https://app.velto.ai/x?y#z", R::allow, R::allow, R::allow},
      {"HTTPS://APP.VELTO.AI/", R::allow, R::allow, R::allow},
      {"http://127.0.0.1:8080/", R::allow, R::allow, R::allow},
      {offline, R::allow, R::allow, R::allow},
      {"https://other.example/", R::openInBrowser, R::allow, std::nullopt},
      {"http://localhost:8080/", R::openInBrowser, R::allow, std::nullopt},
      {"javascript:alert(1)", R::block, R::block, R::block},
      {"velto-local://audio/x", R::block, R::block, R::block},
      {"no scheme", R::block, R::block, R::block},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // The second argument is true for the main frame and false for a subframe.
    EXPECT_EQ(decide(c.url, true, hosts), c.main);
    EXPECT_EQ(decide(c.url, false, hosts), c.sub);
    EXPECT_EQ(decideAnyFrame(c.url, hosts), c.anyFrame);
  }
}

// Classification goes by the pair of domain and code, not by the code alone. The last row reuses a
// code that means offline under the I/O domain, and under the resolver domain it is not offline.
// Cancelled, policy and bad-certificate errors stay off the offline path.
TEST(NavigationRoute, OfflineErrors) {
  struct Case {
    const char* name;
    LoadError error;
    bool offline;
  };
  // The descriptions are left empty to show that isOffline never needs the text. timedOutError()
  // is the app's own error, and it is treated like a network failure.
  const Case cases[] = {
      {"not connected", {"g-io-error-quark", 38, ""}, true},
      {"host not found", {"g-io-error-quark", 28, ""}, true},
      {"name not found", {"g-resolver-error-quark", 0, ""}, true},
      {"refused", {"g-io-error-quark", 39, ""}, true},
      {"timed out", {"g-io-error-quark", 24, ""}, true},
      {"connection lost", {"g-io-error-quark", 44, ""}, true},
      {"answer ended early", {"g-io-error-quark", 34, ""}, true},
      {"DNS failure", {"g-resolver-error-quark", 2, ""}, true},
      {"TLS handshake", {"g-tls-error-quark", 4, ""}, true},
      {"cannot load from network", {"WebKitNetworkError", 300, ""}, true},
      {"bad server response", {"soup-session-error-quark", 0, ""}, true},
      {"our own time-out", timedOutError(), true},
      {"cancelled", {"WebKitNetworkError", 302, ""}, false},
      {"I/O cancelled", {"g-io-error-quark", 19, ""}, false},
      {"bad certificate", {"g-tls-error-quark", 2, ""}, false},
      {"policy", {"WebKitPolicyError", 102, ""}, false},
      {"code of another domain", {"g-resolver-error-quark", 38, ""}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isOffline(c.error), c.offline);
  }
}

// The reason comes from domain and code, while the system's description differs from row to row
// and is ignored. For example, a host-not-found I/O error and two different resolver codes all
// give the same address sentence.
TEST(NavigationRoute, OfflineReasonsAreTheAppsOwnWords) {
  struct Case {
    LoadError error;
    const char* reason;
  };
  const Case cases[] = {
      {{"g-io-error-quark", 28, "Error resolving “x.invalid”: Name or service not known"},
       "The site's address was not found"},
      {{"g-resolver-error-quark", 0, "Error resolving “x”: Name or service not known"},
       "The site's address was not found"},
      {{"g-resolver-error-quark", 1, "Temporary failure in name resolution"},
       "The site's address was not found"},
      {{"g-io-error-quark", 39, "Could not connect: Connection refused"},
       "The site refused the connection"},
      {timedOutError(), "The request timed out."},
      {{"g-tls-error-quark", 4, "TLS handshake failed"},
       "The site's certificate or secure connection was not accepted"},
      {{"g-io-error-quark", 38, "Network is unreachable"},
       "This computer has no network connection to the site"},
      {{"g-io-error-quark", 44, "Broken pipe"}, "The connection to the site broke off"},
      {{"soup-session-error-quark", 0, "Could not parse HTTP response"},
       "The connection to the site broke off"},
      {{"WebKitNetworkError", 300, "Load request cancelled"}, "The site could not be loaded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error.description);
    EXPECT_EQ(offlineReason(c.error), c.reason);
  }
}

// A load counts as refused when a real address was asked for but the view finished on about:blank.
// The reason depends on the requested port: the first two rows use ports on the view's blocked
// list and get the port text, and an open port gets the kind text. A data request that ends blank
// is not reported.
TEST(NavigationRoute, LoadsTheViewRefusesByItself) {
  const std::string port = "The address uses a port that is blocked for web pages";
  const std::string kind = "This kind of address cannot be opened in the notes window";
  struct Case {
    const char* name;
    std::string requested, finished;
    std::optional<std::string> reason;
  };
  const Case cases[] = {
      {"X11's port", "http://127.0.0.1:6000/", "about:blank", port},
      {"mail port over https", "https://mail.example:25/x", "about:blank", port},
      {"an open port left empty", "http://127.0.0.1:8080/", "about:blank", kind},
      {"loaded as asked", "http://127.0.0.1:6000/", "http://127.0.0.1:6000/", std::nullopt},
      {"a blank page asked for", "about:blank", "about:blank", std::nullopt},
      {"a data page", "data:text/html,x", "about:blank", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(emptyPageRefusal(c.requested, c.finished), c.reason);
  }
  // webViewRefusal maps one policy code and one network code to the same two texts. Other policy
  // errors and ordinary network errors give nullopt, so the offline handling deals with them.
  EXPECT_EQ(webViewRefusal({"WebKitPolicyError", 103, ""}), port);
  EXPECT_EQ(webViewRefusal({"WebKitNetworkError", 301, ""}), kind);
  EXPECT_EQ(webViewRefusal({"WebKitPolicyError", 102, ""}), std::nullopt);
  EXPECT_EQ(webViewRefusal({"g-io-error-quark", 39, ""}), std::nullopt);
}

// A listed host is an app page over https, but over http only when it is a loopback host, whether
// listed or not. The bracketed IPv6 form matches the bare entry in the set. The offline host
// counts over https even though it is not in the set. An empty host and other schemes never count.
TEST(WebAddress, AppPagesAndLoopback) {
  const std::set<std::string> hosts{"app.velto.ai", "site.example", "localhost", "127.0.0.1",
                                    "::1"};
  struct Case {
    const char* scheme;
    const char* host;
    bool app;
  };
  const Case cases[] = {
      {"https", "app.velto.ai", true},
      {"http", "app.velto.ai", false},
      {"http", "site.example", false},
      {"https", "SITE.example", true},
      {"http", "localhost", true},
      {"http", "127.0.0.1", true},
      {"http", "[::1]", true},
      {"https", "other.example", false},
      {"https", "offline.velto.invalid", true},
      {"http", "offline.velto.invalid", false},
      {"ftp", "app.velto.ai", false},
      {"https", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.scheme) + "://" + c.host);
    EXPECT_EQ(isAppPage(c.scheme, c.host, hosts), c.app);
  }
  // Any dotted quad in the 127 block counts as loopback, as do the name and the IPv6 form.
  for (const char* host : {"127.0.0.1", "127.255.0.9", "localhost", "::1"})
    EXPECT_TRUE(net::isLoopbackHost(host)) << host;
  // Rejected: a quad with three or five parts, a part over 255, and names that only start with a
  // loopback name or contain a loopback address.
  for (const char* host :
       {"128.0.0.1", "127.0.0", "127.0.0.1.5", "127.0.0.256", "localhost.evil", "127.0.0.1.nip.io"})
    EXPECT_FALSE(net::isLoopbackHost(host)) << host;
}

// User and password, query and fragment are dropped, and the port and path are kept. Tokens in the
// query or fragment therefore never reach a log. The app's custom scheme is shortened the same
// way.
TEST(WebAddress, LoggableDropsQueryFragmentAndUser) {
  EXPECT_EQ(WebAddress::loggable("https://u:p@app.velto.ai:8443/a/b?token=x#access_token=y"),
            "https://app.velto.ai:8443/a/b");
  EXPECT_EQ(WebAddress::loggable("velto-local://audio/x?y"), "velto-local://audio/x");
}

}  // namespace
}  // namespace quill::window
