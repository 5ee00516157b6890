/*
 * Tests MainWindow by calling its event handlers directly (loads, failures, response and
 * navigation policy, web process ends, messages) and moving a TestClock forward to fire its
 * timers. The window only talks to a FakeView and a FakeBridge, which record each call in vectors
 * and counters, so each test checks what the window asked of them. The fixture's view factory
 * stores the created FakeView in view_, which is how tests reach it after show(). VELTO_APP_URL is
 * cleared around every test because siteURL() and hosts() read it again on each call, so a value
 * set in one test would change the next.
 */
#include <gtest/gtest.h>

#include <glib.h>

#include "Quillstead/LogLines.h"
#include "Quillstead/RunTask.h"
#include "core/Clock.h"
#include "core/LogText.h"
#include "window/MainWindow.h"
#include "window/NativeBridge.h"

namespace quill::window {
namespace {

using namespace std::chrono_literals;

// Each request is recorded in order. url follows the last load() or loadHTML() base, so
// currentURL() reports what is shown. key and active start true, so upload consent depends on
// event timing until a test turns one off.
struct FakeView final : WebView {
  std::vector<std::string> loads, htmls, scripts, opened;
  std::string url;
  int reloads = 0, stops = 0;
  bool visible = false, key = true, active = true;
  std::optional<nlohmann::json> sessionAnswer;

  void load(const std::string& u) override {
    loads.push_back(u);
    url = u;
  }
  void loadHTML(const std::string& html, const std::string& base) override {
    htmls.push_back(html);
    url = base;
  }
  void reload() override { ++reloads; }
  void goBack() override {}
  void stopLoading() override { ++stops; }
  std::string currentURL() const override { return url; }
  void evaluate(const std::string& script) override { scripts.push_back(script); }
  // Ignores the script and returns whatever the test put in sessionAnswer; nullopt stands for a
  // page that gave no answer.
  Task<std::optional<nlohmann::json>> callAsync(std::string) override { co_return sessionAnswer; }
  void openInBrowser(const std::string& u) override { opened.push_back(u); }
  std::string localAudioURL(const std::string& k) const override { return "http://x/audio/" + k; }
  void present() override { visible = true; }
  void hide() override { visible = false; }
  bool isVisible() const override { return visible; }
  bool isKey() const override { return key; }
  bool appActive() const override { return active; }
};

// handle() answers every command with ok and the command's name; through nlohmann's sorted keys
// this becomes {"cmd":"hello","ok":true}, which the relay test compares as text.
struct FakeBridge final : PageBridge {
  MainWindow* window = nullptr;
  int loaded = 0, cancels = 0;
  std::vector<BridgeCommand> handled;
  void attach(MainWindow* w) override { window = w; }
  Task<nlohmann::json> handle(BridgeCommand command) override {
    handled.push_back(command);
    co_return nlohmann::json{{"ok", true}, {"cmd", command.name()}};
  }
  void pageLoaded() override { ++loaded; }
  void cancelSignIn() override { ++cancels; }
};

class MainWindowTest : public ::testing::Test {
 protected:
  // Clearing the variable in both places makes each test start from the configured default site,
  // even if an earlier test failed before restoring it.
  void SetUp() override { g_unsetenv("VELTO_APP_URL"); }
  void TearDown() override { g_unsetenv("VELTO_APP_URL"); }

  // view_ is only set once the factory has run, so show() is called before it is dereferenced.
  FakeView& shown() {
    window_.show();
    return *view_;
  }

  // Each window built from it records its view in `view_`.
  MainWindow::Config config() {
    // Default site, version reported by appVersion(), and a factory that builds a FakeView and
    // records it in view_.
    return {"http://127.0.0.1:9/",
            "1.2.3",
            [this](MainWindow&) {
              auto view = std::make_unique<FakeView>();
              view_ = view.get();
              return view;
            },
            {}};
  }

  TestClock clock_;
  FakeBridge bridge_;
  FakeView* view_ = nullptr;
  // Declared last so that bridge_, clock_ and view_, which the window and its factory use, are
  // already built: members are initialised in declaration order.
  MainWindow window_{bridge_, clock_, config()};
};

TEST_F(MainWindowTest, SiteFromTheEnvironmentOrTheDefault) {
  EXPECT_EQ(bridge_.window, &window_);
  EXPECT_EQ(window_.siteURL(), "http://127.0.0.1:9/");
  EXPECT_EQ(window_.appVersion(), "1.2.3");
  EXPECT_TRUE(window_.hosts().count("127.0.0.1"));
  // The site URL keeps its case as given, but hosts() holds the host lowercased, and the default
  // host no longer counts.
  g_setenv("VELTO_APP_URL", "https://Other.Example:8443/app", TRUE);
  EXPECT_EQ(window_.siteURL(), "https://Other.Example:8443/app");
  EXPECT_TRUE(window_.hosts().count("other.example"));
  EXPECT_FALSE(window_.hosts().count("127.0.0.1"));
  // An empty value is treated like an unset one and falls back to the default.
  g_setenv("VELTO_APP_URL", "", TRUE);
  EXPECT_EQ(window_.siteURL(), "http://127.0.0.1:9/");
  // These hosts are allowed whatever the site URL is.
  for (const auto& host : NativeBridge::siteHosts()) EXPECT_TRUE(window_.hosts().count(host));
}

TEST_F(MainWindowTest, RoutesWaitForAPageAndEventsAreDroppedUntilThen) {
  // Two routes before any page is ready produce a single site load; only the later hash is kept
  // pending, replacing the first.
  window_.show("#/new");
  window_.show("#/local/a b");
  FakeView& view = *view_;
  EXPECT_EQ(view.loads, std::vector<std::string>{"http://127.0.0.1:9/"});
  // Dropped, not queued: after the page is ready the only script sent is the open event.
  window_.emitJSON(R"({"type":"status"})");
  EXPECT_TRUE(view.scripts.empty());
  EXPECT_EQ(window_.pendingHash(), "#/local/a b");

  window_.loadFinished("http://127.0.0.1:9/");
  EXPECT_TRUE(window_.pageReady());
  EXPECT_EQ(bridge_.loaded, 1);
  ASSERT_EQ(view.scripts.size(), 1u);
  // The pending hash goes out as an open event, guarded so it does nothing on a page without the
  // hook, and is then cleared.
  EXPECT_EQ(view.scripts[0],
            R"(window.velto && window.velto._emit({"hash":"#/local/a b","type":"open"});)");
  EXPECT_FALSE(window_.pendingHash());

  // With a ready page a route is sent at once as a script; no new load is made.
  window_.show("#/report");
  EXPECT_EQ(view.scripts.size(), 2u);
}

// In contrast to the fixture's loopback site over http, a plain-http page of any other allowed
// host never becomes ready, so events are dropped and the microphone is refused.
TEST_F(MainWindowTest, APlainHttpPageOfAnAllowedHostIsNeverReady) {
  g_setenv("VELTO_APP_URL", "http://site.example/", TRUE);
  FakeView& view = shown();
  window_.loadFinished("http://site.example/");
  EXPECT_FALSE(window_.pageReady());
  window_.emitJSON("{}");
  EXPECT_TRUE(view.scripts.empty());
  view.url = "http://site.example/";
  EXPECT_FALSE(window_.mediaPermission(true, false));
}

TEST_F(MainWindowTest, UnreachableSiteShowsTheOfflinePage) {
  FakeView& view = shown();
  // true lets a response through: a 404 passes, and so does a 503 with the last argument false;
  // only the 503 with it true is refused and turns into the offline page with "HTTP 503".
  EXPECT_TRUE(window_.responsePolicy("http://127.0.0.1:9/", 404, true));
  EXPECT_TRUE(window_.responsePolicy("http://127.0.0.1:9/x", 503, false));
  EXPECT_FALSE(window_.responsePolicy("http://127.0.0.1:9/", 503, true));
  EXPECT_TRUE(window_.showingOffline());
  EXPECT_EQ(window_.lastLoadError(), "HTTP 503");
  ASSERT_EQ(view.htmls.size(), 1u);
  // The offline page is shown through loadHTML with the offline base as its address.
  EXPECT_EQ(view.url, NativeBridge::offlineBase());

  // Events reach the offline page; the page session never comes from it.
  window_.loadFinished(NativeBridge::offlineBase());
  window_.emitJSON("{}");
  EXPECT_EQ(view.scripts.size(), 1u);
  view.sessionAnswer = nlohmann::json{{"access_token", "a"}, {"refresh_token", "r"}};
  // Even a complete token pair is not taken from the offline page.
  EXPECT_FALSE(testing::runTask(window_.pageSession()));

  // A failure outside the offline codes changes nothing; one inside shows the page again.
  window_.loadFailed({"WebKitNetworkError", 302, "cancelled"});
  EXPECT_EQ(view.htmls.size(), 1u);
  window_.loadFailed({"g-io-error-quark", 39, "Connection refused"});
  EXPECT_EQ(view.htmls.size(), 2u);
  // The banner says what failed in the app's words, never the loader's own text.
  EXPECT_EQ(window_.lastLoadError(), "The site refused the connection");

  // Reloading from the offline page loads the site (the second load); once it finishes, the
  // offline flag and the error text are both cleared.
  window_.reload();  // leaves the offline page by loading the site
  EXPECT_EQ(view.loads.size(), 2u);
  window_.loadFinished("http://127.0.0.1:9/");
  EXPECT_TRUE(window_.pageReady());
  EXPECT_FALSE(window_.showingOffline());
  EXPECT_FALSE(window_.lastLoadError());
}

TEST_F(MainWindowTest, ALoadTheViewRefusesShowsTheOfflinePageInPlaceOfTheSite) {
  struct Case {
    const char* name;
    LoadError error;
    // The text the banner should show.
    std::optional<std::string> reason;  // none: the window stays as it is
  };
  const Case cases[] = {
      {"restricted port",
       {"WebKitPolicyError", 103, "Not allowed to use restricted network port"},
       "The address uses a port that is blocked for web pages"},
      {"address it cannot show",
       {"WebKitPolicyError", 101, "Cannot show URL"},
       "This kind of address cannot be opened in the notes window"},
      {"unknown scheme",
       {"WebKitNetworkError", 301, "Unknown protocol"},
       "This kind of address cannot be opened in the notes window"},
      {"interrupted by our own policy",
       {"WebKitPolicyError", 102, "Frame load interrupted"},
       std::nullopt},
      {"cancelled", {"WebKitNetworkError", 302, "Load request cancelled"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh window per case so no offline state carries over; it attaches itself to the shared
    // bridge_ in place of window_.
    MainWindow window(bridge_, clock_, config());
    window.show();
    window.loadFailed(c.error);
    EXPECT_EQ(window.showingOffline(), c.reason.has_value());
    EXPECT_EQ(window.lastLoadError(), c.reason);
    // Over a ready site page the refused load just does not happen.
    window.reload();
    window.loadFinished("http://127.0.0.1:9/");
    window.loadFailed(c.error);
    EXPECT_TRUE(window.pageReady());
    EXPECT_FALSE(window.showingOffline());
  }

  // A site address that the navigation rule itself refuses never reaches the view.
  g_setenv("VELTO_APP_URL", "ftp://127.0.0.1/", TRUE);
  MainWindow window(bridge_, clock_, config());
  window.show();
  // The cast holds because the fixture's factory only ever builds FakeView.
  auto& view = static_cast<FakeView&>(*window.view());
  EXPECT_TRUE(view.loads.empty());
  EXPECT_TRUE(window.showingOffline());
  EXPECT_EQ(window.lastLoadError(), "This kind of address cannot be opened in the notes window");
}

TEST_F(MainWindowTest, TwentySecondsWithoutAnAnswerShowTheOfflinePage) {
  FakeView& view = shown();
  // At 19.9 s nothing has happened; the next 100 ms reaches the 20 s limit, which stops the load
  // once and shows the offline page.
  clock_.advance(19900ms);
  EXPECT_FALSE(window_.showingOffline());
  clock_.advance(100ms);
  EXPECT_EQ(view.stops, 1);
  EXPECT_TRUE(window_.showingOffline());
  EXPECT_EQ(window_.lastLoadError(), "The request timed out.");

  // Once the main frame commits, the timeout no longer fires: stops stays at 1 through the next 60
  // s.
  window_.loadSite();
  window_.mainFrameCommitted();
  clock_.advance(60s);
  EXPECT_EQ(view.stops, 1);
}

TEST_F(MainWindowTest, AWebProcessThatKeepsEndingReloadsOnlyOnceIn30Seconds) {
  FakeView& view = shown();
  view.url = "http://127.0.0.1:9/meeting/7";
  window_.loadFinished(view.url);
  // The first end reloads the address last shown, meeting/7, not the site root.
  window_.webProcessEnded();
  // What was shown comes back.
  EXPECT_EQ(view.loads,
            (std::vector<std::string>{"http://127.0.0.1:9/", "http://127.0.0.1:9/meeting/7"}));
  EXPECT_FALSE(window_.pageReady());
  window_.loadFinished("http://127.0.0.1:9/");
  clock_.advance(20s);
  // A second end 20 s later falls inside the 30 s window, so instead of reloading it shows the
  // offline page at once.
  window_.webProcessEnded();
  EXPECT_EQ(view.loads.size(), 2u);
  EXPECT_TRUE(window_.showingOffline());
  EXPECT_EQ(window_.lastLoadError(), "The page stopped working");
  EXPECT_EQ(view.htmls.size(), 1u);
  // A third end in the run: the local page comes back, but only after a wait that grows.
  window_.webProcessEnded();
  EXPECT_EQ(view.htmls.size(), 1u);
  clock_.advance(4900ms);
  EXPECT_EQ(view.htmls.size(), 1u);
  clock_.advance(100ms);
  EXPECT_EQ(view.htmls.size(), 2u);
  EXPECT_TRUE(window_.showingOffline());
  // Fourth end: the wait doubles to 10 s (nothing at 9.9 s, shown at 10.0 s), and still no site
  // load.
  window_.webProcessEnded();
  clock_.advance(9900ms);
  EXPECT_EQ(view.htmls.size(), 2u);
  clock_.advance(100ms);
  EXPECT_EQ(view.htmls.size(), 3u);
  EXPECT_EQ(view.loads.size(), 2u);

  // Reconnect leaves the local page; a pending wait does not bring it back over the site.
  window_.webProcessEnded();
  window_.reload();
  EXPECT_EQ(view.loads.back(), "http://127.0.0.1:9/");
  window_.loadFinished("http://127.0.0.1:9/");
  clock_.advance(60s);
  EXPECT_EQ(view.htmls.size(), 3u);
  EXPECT_TRUE(window_.pageReady());

  // Long after, an end on the local page shows it again at once.
  window_.showOffline("no network");
  window_.webProcessEnded();
  EXPECT_EQ(view.htmls.size(), 5u);
  EXPECT_EQ(window_.lastLoadError(), "no network");
  EXPECT_EQ(view.loads.size(), 3u);
}

TEST_F(MainWindowTest, NavigationsAndNewWindows) {
  FakeView& view = shown();
  // true lets the navigation go on; another host is settled at its response, where the main-frame
  // response is refused and opened in the browser while the other response passes.
  EXPECT_TRUE(window_.navigationAction("https://other.example/"));  // decided at the response
  EXPECT_FALSE(window_.responsePolicy("https://other.example/", 200, true));
  EXPECT_TRUE(window_.responsePolicy("https://other.example/", 200, false));
  // mailto is handed to the browser and refused; file is refused and not opened anywhere, as the
  // opened list shows.
  EXPECT_FALSE(window_.navigationAction("mailto:a@b.c"));
  EXPECT_FALSE(window_.navigationAction("file:///etc/passwd"));
  EXPECT_EQ(view.opened, (std::vector<std::string>{"https://other.example/", "mailto:a@b.c"}));

  // A data URL in the main frame is stopped; the site and another host are not stopped here.
  window_.mainFrameLoadStarted("data:text/html,x");
  EXPECT_EQ(view.stops, 1);
  window_.mainFrameLoadStarted("http://127.0.0.1:9/");
  // Another host's page is held back by the view before any request, and reported.
  window_.mainFrameLoadStarted("https://other.example/held");
  EXPECT_EQ(view.stops, 1);
  // A held-back load of another host goes to the browser; one of the site's own host is ignored,
  // so opened grows by one to 3.
  window_.mainFrameHeldBack("https://other.example/held");
  window_.mainFrameHeldBack("http://127.0.0.1:9/own");
  EXPECT_EQ(view.opened.back(), "https://other.example/held");
  EXPECT_EQ(view.opened.size(), 3u);

  // A new window on the site loads in this view, one on another host goes to the browser, and a
  // file URL does nothing.
  window_.newWindowRequested("http://127.0.0.1:9/other");
  window_.newWindowRequested("https://other.example/2");
  window_.newWindowRequested("file:///x");
  EXPECT_EQ(view.loads.back(), "http://127.0.0.1:9/other");
  EXPECT_EQ(view.opened.back(), "https://other.example/2");
}

TEST_F(MainWindowTest, MicrophoneAloneForSitePages) {
  FakeView& view = shown();
  view.url = "http://127.0.0.1:9/page";
  // Only the first flag alone is granted, and only while the view shows a site page, not another
  // host or the offline page.
  EXPECT_TRUE(window_.mediaPermission(true, false));
  EXPECT_FALSE(window_.mediaPermission(false, true));
  EXPECT_FALSE(window_.mediaPermission(true, true));
  view.url = "https://other.example/";
  EXPECT_FALSE(window_.mediaPermission(true, false));
  view.url = NativeBridge::offlineBase();
  EXPECT_FALSE(window_.mediaPermission(true, false));
}

TEST_F(MainWindowTest, CloseHidesAndShowKeepsThePage) {
  FakeView& view = shown();
  window_.loadFinished("http://127.0.0.1:9/");
  // Closing is accepted but only hides the view and cancels a sign-in in progress; show() brings
  // it back with no new load and the page still ready.
  EXPECT_TRUE(window_.closeRequested());
  EXPECT_FALSE(view.visible);
  EXPECT_EQ(bridge_.cancels, 1);
  window_.show();
  EXPECT_TRUE(view.visible);
  EXPECT_EQ(view.loads.size(), 1u);
  EXPECT_TRUE(window_.pageReady());
}

TEST_F(MainWindowTest, UploadConsentNeedsARecentEventInTheFrontWindow) {
  FakeView& view = shown();
  EXPECT_FALSE(window_.uploadConsentAllowed());
  // The event counts for 5000 ms inclusive: allowed at 5.0 s, refused at 5.1 s.
  window_.userEvent();
  clock_.advance(5000ms);
  EXPECT_TRUE(window_.uploadConsentAllowed());
  clock_.advance(100ms);
  EXPECT_FALSE(window_.uploadConsentAllowed());
  window_.userEvent();
  // A recent event is not enough if the app is inactive or the window is not key.
  view.active = false;
  EXPECT_FALSE(window_.uploadConsentAllowed());
  view.active = true;
  view.key = false;
  EXPECT_FALSE(window_.uploadConsentAllowed());
}

TEST_F(MainWindowTest, PageSessionNeedsBothTokens) {
  FakeView& view = shown();
  window_.loadFinished("http://127.0.0.1:9/");
  view.sessionAnswer = nlohmann::json{{"access_token", "a"}, {"refresh_token", "r"}};
  // Both tokens give a session; a missing refresh token or no answer at all give none.
  EXPECT_EQ(testing::runTask(window_.pageSession()), (WebSession{"a", "r"}));
  view.sessionAnswer = nlohmann::json{{"access_token", "a"}};
  EXPECT_FALSE(testing::runTask(window_.pageSession()));
  view.sessionAnswer = std::nullopt;
  EXPECT_FALSE(testing::runTask(window_.pageSession()));
}

TEST_F(MainWindowTest, ReceivesAdmittedMessagesAndRepliesOnce) {
  shown();
  struct Outcome {
    std::optional<std::string> json, error;
    int calls = 0;
  };
  // Outcome is shared so the reply callback holds its own reference to it; runUntil waits up to 2
  // s because the admitted reply comes from a coroutine.
  const auto send = [&](const std::string& relay) {
    auto out = std::make_shared<Outcome>();
    window_.receive(relay,
                    [out](std::optional<std::string> json, std::optional<std::string> error) {
                      out->json = std::move(json);
                      out->error = std::move(error);
                      ++out->calls;
                    });
    runUntil([&] { return out->calls > 0; }, 2s);
    return out;
  };
  auto ok = send(R"({"top":true,"scheme":"http","host":"127.0.0.1","body":{"cmd":"hello"}})");
  EXPECT_EQ(ok->json, R"({"cmd":"hello","ok":true})");
  auto sub = send(R"({"top":false,"scheme":"http","host":"127.0.0.1","body":{"cmd":"hello"}})");
  EXPECT_EQ(sub->error, "only the main frame may use velto");
  auto other = send(R"({"top":true,"scheme":"http","host":"localhost","body":{"cmd":"hello"}})");
  EXPECT_EQ(other->error, "not allowed from localhost");
  // Only the admitted message reached the bridge; both refusals were answered with their reason
  // alone.
  EXPECT_EQ(bridge_.handled.size(), 1u);
}

TEST_F(MainWindowTest, PageInputReachesTheLogBoundedAndRepeatedRefusalsCounted) {
  shown();
  window_.loadFinished(NativeBridge::offlineBase());
  testing::LogLines log;
  const auto relay = [](const nlohmann::json& body) {
    return nlohmann::json{
        {"top", true}, {"scheme", "https"}, {"host", NativeBridge::offlineHost()}, {"body", body}}
        .dump();
  };
  const auto send = [&](const std::string& text) {
    int replies = 0;
    // For these refused messages the reply arrives before receive() returns, so it is counted
    // right away.
    window_.receive(text, [&](auto, auto) { ++replies; });
    EXPECT_EQ(replies, 1);
  };
  // A start the offline page may not send, 20 MB of it in one application's name and id.
  const std::string huge(20'000'000, 'x');
  // Each 20 MB field is cut in the log line, which keeps it under 1000 characters and gives the
  // field's full byte length plus the sender.
  send(relay({{"cmd", "start"}, {"source", "app"}, {"bundleID", huge}, {"name", huge}}));
  const std::string sender = "https://" + NativeBridge::offlineHost();
  ASSERT_EQ(log.lines().size(), 1u);
  const std::string line = log.lines()[0];
  EXPECT_LT(line.size(), 1000u);
  EXPECT_EQ(line.rfind("Bridge: refused start(source: app(\"xxx", 0), 0u) << line;
  EXPECT_NE(line.find("… (20000000 bytes)"), std::string::npos) << line;
  EXPECT_NE(line.find(" from " + sender), std::string::npos) << line;

  // The same refusal again and again: counted, and the count logged once the minute is over.
  log.clear();
  // Thirty stops with the same title log one line; the bare start that follows is not logged
  // because a start was already refused within this minute.
  for (int i = 0; i < 30; ++i) send(relay({{"cmd", "stop"}, {"title", "t"}}));
  send(relay({{"cmd", "start"}}));
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"Bridge: refused stop(title: \"t\") from " + sender}));
  // At 59 s only the first line is there; at 60 s one summary per command is added, giving three
  // lines.
  clock_.advance(59s);
  EXPECT_EQ(log.lines().size(), 1u);
  clock_.advance(1s);
  EXPECT_EQ(log.lines().size(), 3u);
  EXPECT_TRUE(
      log.contains("Bridge: refused 29 more like it in the last minute: stop from " + sender));
  EXPECT_TRUE(
      log.contains("Bridge: refused 1 more like it in the last minute: start from " + sender));
  // After the summary, the next refusal of the kind is logged in full again.
  send(relay({{"cmd", "stop"}, {"title", "again"}}));
  EXPECT_EQ(log.lines().back(), "Bridge: refused stop(title: \"again\") from " + sender);

  // Navigations a page keeps asking for, each a megabyte long.
  log.clear();
  const std::string path(1'000'000, 'p');
  for (int i = 0; i < 50; ++i) EXPECT_FALSE(window_.navigationAction("file:///" + path));
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_LT(log.lines()[0].size(), 400u);
  EXPECT_NE(log.lines()[0].find("(1000008 bytes)"), std::string::npos) << log.lines()[0];
  clock_.advance(60s);
  EXPECT_EQ(log.lines().back(),
            "MainWindow: refused 49 more like it in the last minute: blocked navigation to file:");
}

TEST(LogText, CutsLongTextsAtACharacterAndSaysTheirLength) {
  // Text within the limit, up to exactly 10 bytes, is left as it is; longer text keeps 10 bytes,
  // an ellipsis and its total length.
  EXPECT_EQ(boundedForLog("short", 10), "short");
  EXPECT_EQ(boundedForLog("exactly10!", 10), "exactly10!");
  EXPECT_EQ(boundedForLog("abcdefghijk", 10), "abcdefghij… (11 bytes)");
  // "é" is two bytes: a cut inside it keeps the character out whole.
  EXPECT_EQ(boundedForLog("abcdefghié", 10), "abcdefghi… (11 bytes)");
}

}  // namespace
}  // namespace quill::window
