#include <gtest/gtest.h>
#include <gtkmm/window.h>

#include <glib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <filesystem>

#include <atomic>
#include <fstream>
#include <future>
#include <iostream>
#include <thread>

#include "FakeBrowser.h"
#include "PageCall.h"
#include "Quillstead/LogLines.h"
#include "Quillstead/RunTask.h"
#include "Quillstead/TempFolder.h"
#include "RefusedPort.h"
#include "StandInBridge.h"
#include "WebPageServer.h"
#include "core/Clock.h"
#include "platform/web/WebKitWindow.h"
#include "ui/UiTest.h"
#include "window/MainWindow.h"
#include "window/NativeBridge.h"
#include "window/OfflinePage.h"
#include "window/PageScript.h"
#include "window/WebAddress.h"

namespace quill::window {
namespace {

namespace fs = std::filesystem;
using namespace uitest;
using quill::testing::readText;
using quill::testing::TempFolder;
using quill::testing::writeText;
using test::ScriptedReply;
using test::WebPageServer;
using testing::StandInBridge;

// A site page that keeps every event it receives.
std::string sitePage(const std::string& body = "") {
  return R"(<!doctype html><html><head><meta charset="utf-8"><title>Velto site</title><script>
window.__events = [];
window.__hadVelto = !!window.velto;
if (window.velto) window.velto.onStatus(function (e) { window.__events.push(e); });
</script></head><body style="font:16px sans-serif;margin:24px"><h1>Velto site</h1>
<p id="state"></p><script>
document.getElementById('state').textContent = window.velto
  ? 'window.velto: native ' + velto.native + ', version ' + velto.version : 'no window.velto';
</script>)" +
         body + "</body></html>";
}

class NotesWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!initGtk()) GTEST_SKIP() << "no display";
    server_.page("/", sitePage());
    g_setenv("VELTO_APP_URL", server_.url("/").c_str(), TRUE);
  }
  void TearDown() override {
    window_.reset();
    g_unsetenv("VELTO_APP_URL");
  }

  // Builds and shows the window, and waits for its first page to be ready (or offline).
  void open(bool waitReady = true) {
    web::WebKitWindow::Options options;
    options.mockCaptureDevices = mockCaptureDevices_;
    options.proxy = proxy_;
    options.frameStore = &frames_;
    options.dataDirectory = (data_ / "web").string();
    options.openExternally = browser_.launcher();
    options.webProcessModules = webProcessModules_;
    MainWindow::Config config{"https://app.velto.ai/", "9.8.7", web::WebKitWindow::factory(options),
                              [this] { return recordings_.path(); }};
    window_ = std::make_unique<MainWindow>(bridge_, clock_, config);
    window_->show();
    ASSERT_TRUE(showAndWait(gtk()));
    if (waitReady) {
      ASSERT_TRUE(pumpUntil([&] { return window_->pageReady(); }, 20s));
    }
  }

  web::WebKitWindow& view() { return *static_cast<web::WebKitWindow*>(window_->view()); }
  Gtk::Window& gtk() { return view().gtkWindow(); }

  // Runs an async function body in the page and gives its result (JSON), or null.
  nlohmann::json run(const std::string& body) {
    return testing::callInPage(*window_->view(), body);
  }

  // Asks again when a question is not answered: one asked while the offline page replaced the
  // failed one is dropped with that page.
  bool waitFor(const std::string& condition, std::chrono::milliseconds limit = 15s) {
    return pumpUntil(
        [&] {
          const auto answer =
              testing::tryCallInPage(*window_->view(), "return !!(" + condition + ");", 5s);
          return answer && *answer == true;
        },
        limit);
  }

  // An address on 127.0.0.1 where nothing listens while the test runs (a port that WebKit does
  // not refuse as restricted).
  std::string refusedURL() const { return refused_.url(); }

  // The page as the window shows it: <build>/ui-snapshots/<test>-<step>.png.
  std::string snapshot(const std::string& step) {
    pumpFor(300ms);
    const fs::path dir = fs::path(QUILL_BINARY_DIR) / "ui-snapshots";
    fs::create_directories(dir);
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const fs::path file = dir / ("NotesWindow-" + name + "-" + step + ".png");
    std::optional<bool> saved;
    view().savePageSnapshot(file.string(), [&](bool ok) { saved = ok; });
    pumpUntil([&] { return saved.has_value(); }, 10s);
    return saved.value_or(false) ? file.string() : std::string();
  }

  TestClock clock_;
  TempFolder data_;
  TempFolder recordings_;
  WebPageServer server_;
  StandInBridge bridge_{recordings_.path()};
  test::FakeBrowser browser_;
  std::unique_ptr<MainWindow> window_;
  bool mockCaptureDevices_ = false;
  std::optional<std::string> proxy_;
  std::optional<std::string> webProcessModules_;
  MemoryDefaults frames_;
  test::RefusedPort refused_;
};

// A frame page that reports what it can reach.
const char* framePage =
    R"(<!doctype html><html><body style="font:13px sans-serif"><p id="s"></p><script>
var handler = !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velto);
document.getElementById('s').textContent =
  'frame on ' + location.hostname + ': window.velto ' + typeof window.velto + ', handler ' + handler;
fetch('/report/frame', {method: 'POST', body: JSON.stringify({velto: typeof window.velto, handler: handler, host: location.hostname})});
</script></body></html>)";

TEST_F(NotesWindowTest, SitePageGetsTheBridgeAndFramesDoNot) {
  server_.page("/", sitePage(R"(<iframe id="same" src="/frame"></iframe>)"
                             R"(<iframe id="other" src=")" +
                             server_.otherHostURL("/frame") + R"("></iframe>)"));
  server_.page("/frame", framePage);
  open();
  EXPECT_EQ(run("return window.__hadVelto;"), true);
  EXPECT_EQ(run("return [velto.native, velto.version];"), nlohmann::json::array({true, 1}));
  EXPECT_NE(run("return navigator.userAgent;").get<std::string>().find("VeltoMac/9.8.7"),
            std::string::npos);
  // The handler lives only in the relay's world: the page itself cannot reach it.
  EXPECT_EQ(run("return !!(window.webkit && window.webkit.messageHandlers && "
                "window.webkit.messageHandlers.velto);"),
            false);
  EXPECT_EQ(run("return (await velto.hello()).cmd;"), "hello");

  ASSERT_TRUE(pumpUntil([&] { return server_.reports("frame").size() == 2; }, 15s));
  for (const auto& report : server_.reports("frame")) {
    const auto seen = nlohmann::json::parse(report);
    SCOPED_TRACE(report);
    EXPECT_EQ(seen["velto"], "undefined");
    EXPECT_EQ(seen["handler"], false);
  }
  // A frame of the same origin that forges the relay's event speaks for the top page's host
  // only; it cannot name another.
  EXPECT_EQ(run("return typeof document.getElementById('same').contentWindow.velto;"), "undefined");
  EXPECT_FALSE(snapshot("site").empty());
}

TEST_F(NotesWindowTest, PageScriptEdges) {
  open();
  const std::string again = nlohmann::json(pageScript()).dump();
  // A second run changes nothing; the binding cannot be replaced or deleted.
  EXPECT_EQ(run("const before = window.velto; let seen = 0; velto.onStatus(() => seen++);"
                "(0, eval)(" +
                again +
                ");"
                "try { window.velto = 1; } catch (e) {} try { delete window.velto; } catch (e) {}"
                "velto._emit({type: 'ready'}); return window.velto === before && seen === 1;"),
            true);
  EXPECT_EQ(run(R"(
    const calls = [];
    const a = (e) => calls.push(['a', e && e.type]);
    velto.onStatus(a);                       // no status yet: nothing now
    velto._emit({type: 'status', n: 1});
    velto.onStatus(a);                       // held once, replayed again
    const off = velto.onStatus((e) => calls.push(['b', e && e.type]));
    velto._emit({type: 'ready'});
    velto._emit(null);
    off();
    velto.onStatus((e) => { throw new Error('subscriber fails'); });
    velto._emit({type: 'status', n: 2});
    return calls;)"),
            nlohmann::json::parse(R"([["a","status"],["a","status"],["b","status"],["a","ready"],
              ["b","ready"],["a",null],["b",null],["a","status"]])"));

  bridge_.handled.clear();
  run(R"(
    await velto.pauseRecording(); await velto.pauseRecording(0); await velto.resumeRecording();
    await velto.upload('f', null); await velto.upload('f', null, {consent: 2});
    await velto.upload('f', null, {consent: 0});
    await velto.setSession({access_token: 'a', refresh_token: ''});
    await velto.startRecording({cmd: 'relaunch', source: 'app', bundleID: 'org.x'});
    return 1;)");
  using C = BridgeCommand;
  const std::vector<BridgeCommand> expected{{C::Pause{true}},
                                            {C::Pause{true}},
                                            {C::Pause{false}},
                                            {C::Upload{"f", std::nullopt, 1}},
                                            {C::Upload{"f", std::nullopt, 2}},
                                            {C::Upload{"f", std::nullopt, 1}},
                                            {C::Session{std::nullopt}},
                                            {C::Start{AudioSource::app("org.x", "org.x"), "auto"}}};
  EXPECT_EQ(bridge_.handled, expected);

  EXPECT_EQ(run("try { await velto.localMeeting('../x'); return 'resolved'; }"
                "catch (e) { return e.message; }"),
            "folder missing or not a plain folder name");
  EXPECT_EQ(run("try { await velto.setLocale('EN'); return 'resolved'; } catch (e) { return "
                "e.message; }"),
            "locale missing or not one of zh-Hant, zh-Hans, en, ja, es");
  EXPECT_EQ(run("return await velto._session();"), nullptr);
  EXPECT_EQ(
      run("velto.provideSession(async () => ({access_token: 'a', refresh_token: 'r', user: 'u'}));"
          "return await velto._session();"),
      nlohmann::json::parse(R"({"access_token":"a","refresh_token":"r"})"));
  EXPECT_EQ(
      run("velto.provideSession(() => { throw new Error('x'); }); return await velto._session();"),
      nullptr);
}

TEST_F(NotesWindowTest, OfflinePageHasTheSevenCommandsAndFramesHaveNone) {
  server_.page("/frame", framePage);
  g_setenv("VELTO_APP_URL", refusedURL().c_str(), TRUE);
  open(false);
  ASSERT_TRUE(pumpUntil([&] { return window_->showingOffline(); }, 20s));
  ASSERT_TRUE(waitFor("window.velto && document.querySelector('h1')"));
  EXPECT_EQ(run("return location.href;"), NativeBridge::offlineBase());
  EXPECT_EQ(run("return (await velto.hello()).ok;"), true);
  EXPECT_EQ(
      run("try { await velto.keepLocal('f'); return 'resolved'; } catch (e) { return e.message; }"),
      "not allowed from " + NativeBridge::offlineHost());
  // A frame of the offline page (an https origin, so only frames of its own kind load there).
  EXPECT_EQ(run(R"(
    const f = document.createElement('iframe');
    f.srcdoc = '<p>frame</p>';
    document.body.appendChild(f);
    await new Promise((done) => f.addEventListener('load', done));
    const w = f.contentWindow;
    return [typeof w.velto, !!(w.webkit && w.webkit.messageHandlers && w.webkit.messageHandlers.velto)];)"),
            nlohmann::json::parse(R"(["undefined", false])"));
  EXPECT_TRUE(window_->showingOffline());
}

TEST_F(NotesWindowTest, NavigationRules) {
  server_.page("/", sitePage(R"(<a id="other" href=")" + server_.otherHostURL("/elsewhere") +
                             R"(">other host</a>
         <iframe id="frame" name="frame" src="/frame"></iframe>)"));
  server_.page("/frame", framePage);
  server_.page(
      "/elsewhere",
      R"(<!doctype html><script>fetch('/report/elsewhere', {method: 'POST', body: location.href});</script>)");
  server_.page("/second", sitePage("<p>second</p>"));
  open();

  // Another host in the main frame goes to the browser; the window stays.
  run("document.getElementById('other').click(); return 1;");
  ASSERT_TRUE(pumpUntil([&] { return !browser_.opened().empty(); }, 10s));
  EXPECT_EQ(browser_.opened().back(), server_.otherHostURL("/elsewhere"));
  pumpFor(300ms);
  EXPECT_EQ(view().currentURL(), server_.url("/"));
  EXPECT_TRUE(window_->pageReady());

  // The same link in a frame loads there.
  run("document.getElementById('frame').src = '" + server_.otherHostURL("/elsewhere") +
      "'; return 1;");
  ASSERT_TRUE(pumpUntil([&] { return server_.reports("elsewhere").size() == 1; }, 10s));
  EXPECT_EQ(browser_.opened().size(), 1u);

  // A data URL in the main frame never runs; in a frame it loads.
  run("location.href = 'data:text/html,<script>fetch(\"" + server_.url("/report/data") +
      "\", {method: \"POST\", body: \"main\"})</script>'; return 1;");
  pumpFor(1500ms);
  EXPECT_TRUE(server_.reports("data").empty());
  EXPECT_EQ(view().currentURL(), server_.url("/"));

  // window.open of a site page loads it in the window itself; of another host, in the browser.
  run("window.open('" + server_.url("/second") + "'); return 1;");
  ASSERT_TRUE(pumpUntil(
      [&] { return view().currentURL() == server_.url("/second") && window_->pageReady(); }, 10s));
  run("window.open('" + server_.otherHostURL("/x") + "'); return 1;");
  ASSERT_TRUE(pumpUntil([&] { return browser_.opened().size() == 2; }, 10s));
  EXPECT_EQ(browser_.opened().back(), server_.otherHostURL("/x"));
  EXPECT_EQ(view().currentURL(), server_.url("/second"));
}

// Links and forms that leave for another host, reachable or not, in this window or a new one:
// the browser gets each once, and the host never hears from the app.
TEST_F(NotesWindowTest, AnotherHostIsTheBrowsersAndNeverHearsFromTheApp) {
  test::TestHttpServer elsewhere;
  elsewhere.onPrefix("/", [](const test::RecordedRequest&) {
    return ScriptedReply{200, {{"Content-Type", "text/html"}}, "<h1>elsewhere</h1>", {}, {}, false};
  });
  const std::string reachable = "http://localhost:" + std::to_string(elsewhere.port());
  const test::RefusedPort nothingThere;
  const std::string unreachable = "http://localhost:" + std::to_string(nothingThere.port());
  server_.reply("/away", ScriptedReply::redirect(reachable + "/after-redirect"));
  // Every case's element has id "go": a big block at the top, where a real click lands.
  const std::string big =
      " style=\"display:block;position:fixed;left:0;top:0;width:100%;height:300px\"";
  struct Case {
    std::string name;
    std::string markup;
    std::string action;  // script; empty: a real click (XTest) on the element
    std::string url;     // what the browser gets
  };
  std::vector<Case> cases;
  for (const auto& [hostName, origin] :
       {std::pair{"reachable", reachable}, std::pair{"unreachable", unreachable}}) {
    const std::string host = hostName;
    for (const std::string target : {"", "_blank"}) {
      const std::string where = target.empty() ? "same window" : "new window";
      const std::string attr = target.empty() ? "" : " target=\"" + target + "\"";
      cases.push_back({"GET link, " + where + ", " + host,
                       "<a id=\"go\"" + attr + " href=\"" + origin + "/link?q=1\">go</a>",
                       "document.getElementById('go').click();", origin + "/link?q=1"});
      cases.push_back({"POST form, " + where + ", " + host,
                       "<form id=\"go\" method=\"post\"" + attr + " action=\"" + origin +
                           "/form\"><input name=\"secret\" value=\"s3\"></form>",
                       "document.getElementById('go').submit();", origin + "/form"});
    }
  }
  cases.push_back({"a person's click on a link",
                   "<a id=\"go\"" + big + " href=\"" + reachable + "/clicked\">go</a>", "",
                   reachable + "/clicked"});
  cases.push_back({"a person's click on a form's button",
                   "<form method=\"post\" action=\"" + reachable + "/pressed\"><button id=\"go\"" +
                       big + ">send</button></form>",
                   "", reachable + "/pressed"});
  cases.push_back({"a site link that redirects there",
                   "<a id=\"go\" href=\"" + server_.url("/away") + "\">go</a>",
                   "document.getElementById('go').click();", reachable + "/after-redirect"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.page("/", sitePage(c.markup));
    open();
    const std::size_t before = browser_.timesOpened(c.url);
    if (c.action.empty()) {
      ASSERT_TRUE(clickAt(gtk(), 600, 150));
    } else {
      run(c.action + " return 1;");
    }
    ASSERT_TRUE(pumpUntil([&] { return browser_.timesOpened(c.url) > before; }, 10s))
        << ::testing::PrintToString(browser_.opened());
    // Time for a second hand-over or a request, were there to be one.
    pumpFor(1000ms);
    EXPECT_EQ(browser_.timesOpened(c.url), before + 1);
    EXPECT_TRUE(elsewhere.requests().empty());
    EXPECT_EQ(view().currentURL(), server_.url("/"));
    EXPECT_TRUE(window_->pageReady());
    EXPECT_FALSE(window_->showingOffline());
    window_.reset();
  }
  // Not even a connection: the host learns nothing of the person.
  EXPECT_EQ(elsewhere.connections(), 0u);
}

// A link out to another host is the browser's exactly once, whatever the page does next: a page
// that loads another page of its own in the click's handler, right after it, a little later or
// never. A link whose click the page prevents goes nowhere.
TEST_F(NotesWindowTest, ALinkOutReachesTheBrowserOnceWhateverThePageDoesNext) {
  server_.page("/second", sitePage("<p>second</p>"));
  const std::string big =
      " style=\"display:block;position:fixed;left:0;top:0;width:100%;height:300px\"";
  struct Case {
    std::string name;
    std::string onclick;  // the page's own click handler
    bool personClicks;    // a real XTest click; else the page's script clicks
    bool prevented;
  };
  const std::vector<Case> cases = {
      {"loads its own page in the handler", "location.href = '/second';", true, false},
      {"loads its own page right after",
       "setTimeout(function () { location.href = '/second'; }, 0);", true, false},
      {"loads its own page right after a script's click",
       "setTimeout(function () { location.href = '/second'; }, 0);", false, false},
      {"loads its own page a moment later",
       "setTimeout(function () { location.href = '/second'; }, 40);", true, false},
      {"stays", "", true, false},
      {"prevents the click", "event.preventDefault();", true, true},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string away = server_.otherHostURL("/away-" + std::to_string(i));
    const std::string sentinel = server_.otherHostURL("/sentinel-" + std::to_string(i));
    server_.page("/",
                 sitePage("<a id=\"go\"" + big + " href=\"" + away + "\" onclick=\"" + c.onclick +
                          "\">away</a><a id=\"sentinel\" href=\"" + sentinel + "\">sentinel</a>"));
    open();
    if (c.personClicks) {
      ASSERT_TRUE(clickAt(gtk(), 600, 150));
    } else {
      run("document.getElementById('go').click(); return 1;");
    }
    if (c.prevented) {
      // A link let go afterwards comes after anything the prevented one could have sent.
      run("document.getElementById('sentinel').click(); return 1;");
      ASSERT_TRUE(pumpUntil([&] { return browser_.timesOpened(sentinel) == 1; }, 20s))
          << ::testing::PrintToString(browser_.opened());
      EXPECT_EQ(browser_.timesOpened(away), 0u);
    } else {
      ASSERT_TRUE(pumpUntil([&] { return browser_.timesOpened(away) >= 1; }, 20s))
          << ::testing::PrintToString(browser_.opened());
      // Whatever the link's load could still report comes before the next document: wait for
      // the page's own load, or make one where the page stays. Asked once: asked again while it
      // loads, the page would start it over and never get there.
      bool asked = false;
      ASSERT_TRUE(pumpUntil(
          [&] {
            if (view().currentURL() == server_.url("/second")) return window_->pageReady();
            if (!asked && window_->pageReady())
              asked = testing::tryCallInPage(
                          *window_->view(),
                          "setTimeout(function () { location.href = '/second'; }, 0);"
                          " return 1;",
                          5s)
                          .has_value();
            return false;
          },
          20s))
          << view().currentURL() << (window_->pageReady() ? ", ready" : ", not ready");
      EXPECT_EQ(browser_.timesOpened(away), 1u) << ::testing::PrintToString(browser_.opened());
    }
    EXPECT_FALSE(window_->showingOffline());
    window_.reset();
  }
}

TEST_F(NotesWindowTest, FailuresThatShowTheOfflinePage) {
  struct Case {
    const char* name;
    std::function<std::string()> site;
    // What the banner says failed, in the app's words rather than the loader's.
    std::optional<std::string> reason;
  };
  ScriptedReply dropped = ScriptedReply::dropped();
  server_.reply("/drop", dropped);
  server_.page("/503", "<h1>down</h1>", 503);
  const Case cases[] = {
      {"status-503", [&] { return server_.url("/503"); }, std::nullopt},
      {"refused-port", [&] { return refusedURL(); }, "The site refused the connection"},
      {"unknown-name",
       [&] { return "http://no-such-host.invalid:" + std::to_string(server_.http().port()) + "/"; },
       "The site's address was not found"},
      {"dropped-connection", [&] { return server_.url("/drop"); }, std::nullopt},
      // Refused by WebKit itself (X11's port), and by the window's own rule.
      {"restricted-port", [] { return std::string("http://127.0.0.1:6000/"); },
       "The address uses a port that is blocked for web pages"},
      {"bad-scheme", [] { return std::string("ftp://127.0.0.1/"); },
       "This kind of address cannot be opened in the notes window"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_setenv("VELTO_APP_URL", c.site().c_str(), TRUE);
    open(false);
    ASSERT_TRUE(pumpUntil([&] { return window_->showingOffline(); }, 20s));
    ASSERT_TRUE(window_->lastLoadError());
    if (std::string(c.name) == "status-503") {
      EXPECT_EQ(*window_->lastLoadError(), "HTTP 503");
    }
    if (c.reason) {
      EXPECT_EQ(*window_->lastLoadError(), *c.reason);
    }
    // The banner's sentence, then why, as a sentence of its own.
    ASSERT_TRUE(waitFor("document.getElementById('why') && "
                        "document.getElementById('why').textContent === " +
                        nlohmann::json("The recordings and notes on this computer are still "
                                       "here. " + *window_->lastLoadError())
                            .dump()));
    if (std::string(c.name) == "restricted-port") {
      EXPECT_EQ(*window_->lastLoadError(), "The address uses a port that is blocked for web pages");
    }
    if (std::string(c.name) == "bad-scheme") {
      EXPECT_EQ(*window_->lastLoadError(),
                "This kind of address cannot be opened in the notes window");
    }
    if (std::string(c.name) == "refused-port" || std::string(c.name) == "restricted-port") {
      EXPECT_FALSE(snapshot(std::string("offline-") + c.name).empty());
    }
    window_.reset();
  }
}

TEST_F(NotesWindowTest, FailuresThatDoNot) {
  server_.page("/404", sitePage("<p>not here</p>"), 404);
  g_setenv("VELTO_APP_URL", server_.url("/404").c_str(), TRUE);
  open();
  EXPECT_FALSE(window_->showingOffline());
  EXPECT_EQ(run("return document.body.textContent.indexOf('not here') >= 0;"), true);

  // A cancelled load leaves the window as it was.
  ScriptedReply slow;
  slow.delay = 60s;
  server_.reply("/slow", slow);
  view().load(server_.url("/slow"));
  pumpFor(300ms);
  view().stopLoading();
  pumpFor(500ms);
  EXPECT_FALSE(window_->showingOffline());
  EXPECT_FALSE(window_->lastLoadError());
}

TEST_F(NotesWindowTest, TwentySecondsOfSilenceOnTheTestClock) {
  ScriptedReply silent;
  silent.delay = 120s;
  server_.reply("/silent", silent);
  g_setenv("VELTO_APP_URL", server_.url("/silent").c_str(), TRUE);
  open(false);
  ASSERT_TRUE(pumpUntil([&] { return !server_.http().requestsTo("/silent").empty(); }, 10s));
  clock_.advance(std::chrono::milliseconds(19900));
  pumpFor(200ms);
  EXPECT_FALSE(window_->showingOffline());
  clock_.advance(std::chrono::milliseconds(100));
  ASSERT_TRUE(pumpUntil([&] { return window_->showingOffline(); }, 10s));
  EXPECT_EQ(window_->lastLoadError(), "The request timed out.");
}

TEST_F(NotesWindowTest, RoutesEventsAndSession) {
  web::WebKitWindow::Options options;
  options.dataDirectory = (data_ / "web").string();
  MainWindow::Config config{"https://app.velto.ai/", "9.8.7", web::WebKitWindow::factory(options),
                            [this] { return recordings_.path(); }};
  window_ = std::make_unique<MainWindow>(bridge_, clock_, config);
  window_->emitJSON(R"({"type":"status","n":0})");  // no window yet: dropped
  window_->show("#/new");
  window_->show("#/local/2026-12-10-205150");       // replaces the first route
  window_->emitJSON(R"({"type":"status","n":1})");  // not ready yet: dropped
  ASSERT_TRUE(showAndWait(gtk()));
  ASSERT_TRUE(pumpUntil([&] { return window_->pageReady(); }, 20s));
  ASSERT_TRUE(waitFor("window.__events.length >= 1"));
  window_->emitJSON(R"({"type":"status","n":2})");
  ASSERT_TRUE(waitFor("window.__events.length >= 2"));
  EXPECT_EQ(run("return window.__events;"),
            nlohmann::json::parse(
                R"([{"hash":"#/local/2026-12-10-205150","type":"open"},{"n":2,"type":"status"}])"));
  EXPECT_EQ(bridge_.loads, 1);

  EXPECT_FALSE(quill::testing::runTask(window_->pageSession()));
  EXPECT_EQ(run("velto.provideSession(() => Promise.resolve({access_token: 'tok-a', refresh_token: "
                "'tok-r'})); return await window.velto._session();"),
            nlohmann::json::parse(R"({"access_token":"tok-a","refresh_token":"tok-r"})"));
  run("velto.provideSession(() => Promise.resolve({access_token: 'tok-a', refresh_token: "
      "'tok-r'})); return 1;");
  EXPECT_EQ(quill::testing::runTask(window_->pageSession()), (WebSession{"tok-a", "tok-r"}));
}

// Statuses ten times a second go to the page as messages to the app's module in the web
// process; whichever way they take, the page gets each one whole and in order.
TEST_F(NotesWindowTest, PushesReachThePageWholeAndInOrderByEitherWay) {
  // Texts that a script's source or a message could bend: quotes, a backslash, a closing tag,
  // a line separator, a character outside the basic plane.
  const std::string text = "Caf\u00e9 \"quoted\" \\ </script> \u2028 \U0001F3A4";
  const auto pushAndRead = [&](int from, int count) {
    run("window.__events = []; return 1;");
    for (int n = from; n < from + count; ++n) {
      window_->emitJSON(nlohmann::json{{"type", "status"}, {"n", n}, {"text", text}}.dump());
    }
    EXPECT_TRUE(waitFor("window.__events.length >= " + std::to_string(count)));
    return run("return window.__events;");
  };
  const auto expected = [&](int from, int count) {
    nlohmann::json all = nlohmann::json::array();
    for (int n = from; n < from + count; ++n) {
      all.push_back({{"type", "status"}, {"n", n}, {"text", text}});
    }
    return all;
  };

  open();
  ASSERT_TRUE(pumpUntil([&] { return view().pushesByMessage(); }, 10s))
      << "the app's module in the web process never said it is there";
  EXPECT_EQ(pushAndRead(0, 40), expected(0, 40));

  // A new web process: its module says it is there again, and pushes go on.
  run("window.__before = 1; return 1;");
  view().terminateWebProcess();
  ASSERT_TRUE(waitFor("!window.__before && window.__hadVelto", 20s));
  ASSERT_TRUE(pumpUntil([&] { return window_->pageReady() && view().pushesByMessage(); }, 10s));
  EXPECT_EQ(pushAndRead(40, 10), expected(40, 10));

  // And the offline page, the app's own, gets them the same way.
  window_->showOffline("test");
  ASSERT_TRUE(waitFor("window.velto && document.getElementById('retry')"));
  run("window.__events = []; velto.onStatus(e => window.__events.push(e)); return 1;");
  window_->emitJSON(R"({"type":"status","n":99})");
  ASSERT_TRUE(waitFor("window.__events.length >= 1"));
  EXPECT_EQ(run("return window.__events;"), nlohmann::json::parse(R"([{"type":"status","n":99}])"));
}

// A site that allows only its own scripts, by nonce, and no eval: the module's receiver is the
// app's, not the page's, so pushes still arrive.
TEST_F(NotesWindowTest, PushesReachAPageWithAStrictContentPolicy) {
  std::string page = sitePage();
  for (std::size_t at = page.find("<script>"); at != std::string::npos;
       at = page.find("<script>", at)) {
    page.replace(at, 8, "<script nonce=\"n1\">");
  }
  ScriptedReply strict;
  strict.headers = {{"Content-Type", "text/html; charset=utf-8"},
                    {"Content-Security-Policy", "default-src 'none'; script-src 'nonce-n1'"}};
  strict.body = page;
  server_.reply("/", strict);
  open();
  ASSERT_TRUE(waitFor("window.__hadVelto"));
  EXPECT_EQ(run("try { eval('1'); return 'eval ran'; } catch (e) { return e.name; }"), "EvalError");
  ASSERT_TRUE(pumpUntil([&] { return view().pushesByMessage(); }, 10s));
  run("window.__events = []; return 1;");
  window_->emitJSON(R"({"type":"status","n":7})");
  ASSERT_TRUE(waitFor("window.__events.length >= 1"));
  EXPECT_EQ(run("return window.__events;"), nlohmann::json::parse(R"([{"type":"status","n":7}])"));
}

// Without the module (an install that lost it), every push is a script call and still arrives.
TEST_F(NotesWindowTest, WithoutTheWebProcessModuleStatusesStillReachThePage) {
  webProcessModules_ = (data_ / "no-modules").string();
  fs::create_directories(*webProcessModules_);
  open();
  run("window.__events = []; return 1;");
  for (int n = 0; n < 5; ++n)
    window_->emitJSON(nlohmann::json{{"type", "status"}, {"n", n}}.dump());
  ASSERT_TRUE(waitFor("window.__events.length >= 5"));
  EXPECT_EQ(run("return window.__events.map(e => e.n);"), nlohmann::json::parse("[0,1,2,3,4]"));
  EXPECT_FALSE(view().pushesByMessage());
}

TEST_F(NotesWindowTest, MicrophoneAloneIsGranted) {
  // WebKit's stand-in devices: a camera exists, so only our answer can refuse it.
  mockCaptureDevices_ = true;
  open();
  const auto audio =
      run("try { const s = await navigator.mediaDevices.getUserMedia({audio: true});"
          "s.getTracks().forEach(t => t.stop()); return 'granted'; } catch (e) { return e.name; }");
  const auto video =
      run("try { await navigator.mediaDevices.getUserMedia({video: true}); return 'granted'; }"
          "catch (e) { return e.name; }");
  const auto both =
      run("try { await navigator.mediaDevices.getUserMedia({audio: true, video: true});"
          "return 'granted'; } catch (e) { return e.name; }");
  EXPECT_EQ(audio, "granted");
  EXPECT_EQ(video, "NotAllowedError");
  EXPECT_EQ(both, "NotAllowedError");

  // The offline page is the app's own, but it never records.
  window_->showOffline("test");
  ASSERT_TRUE(waitFor("window.velto && location.protocol === 'https:'"));
  EXPECT_EQ(
      run("try { await navigator.mediaDevices.getUserMedia({audio: true}); return 'granted'; }"
          "catch (e) { return e.name; }"),
      "NotAllowedError");
}

TEST_F(NotesWindowTest, WebProcessEndsCloseAndShow) {
  open();
  const auto gets = [&] { return server_.http().requestsTo("/").size(); };
  ASSERT_EQ(gets(), 1u);
  view().terminateWebProcess();
  ASSERT_TRUE(pumpUntil([&] { return gets() == 2 && window_->pageReady(); }, 20s));
  clock_.advance(std::chrono::seconds(10));
  view().terminateWebProcess();
  ASSERT_TRUE(pumpUntil([&] { return window_->showingOffline(); }, 20s));
  EXPECT_EQ(window_->lastLoadError(), "The page stopped working");
  ASSERT_TRUE(waitFor("window.velto && document.querySelector('h1')"));
  view().terminateWebProcess();
  pumpFor(1500ms);
  EXPECT_EQ(gets(), 2u);

  // Closing hides the window; showing it again brings back the same page without a load.
  window_->reload();
  ASSERT_TRUE(pumpUntil([&] { return window_->pageReady(); }, 20s));
  run("window.__mark = 'kept'; return 1;");
  const std::size_t before = gets();
  gtk().close();
  pumpFor(300ms);
  EXPECT_FALSE(gtk().get_visible());
  EXPECT_EQ(bridge_.cancels, 1);
  window_->show();
  ASSERT_TRUE(showAndWait(gtk()));
  EXPECT_EQ(run("return window.__mark;"), "kept");
  EXPECT_EQ(gets(), before);
}

TEST_F(NotesWindowTest, AWindowWhoseWebProcessEndsComesBackAlive) {
  open();
  // A page that is alive again is one that the old process never marked.
  const auto markPage = [&] { run("window.__before = 1; return 1;"); };
  const auto aliveAgain = [&](const std::string& condition) {
    return waitFor("!window.__before && " + condition, 20s);
  };
  markPage();
  view().terminateWebProcess();
  ASSERT_TRUE(aliveAgain("window.__hadVelto"));
  EXPECT_TRUE(pumpUntil([&] { return window_->pageReady(); }, 10s));

  // On the local page: the local page comes back, with its reason.
  clock_.advance(std::chrono::seconds(60));
  window_->showOffline("no network");
  ASSERT_TRUE(waitFor("window.velto && document.getElementById('retry')"));
  markPage();
  view().terminateWebProcess();
  ASSERT_TRUE(aliveAgain("window.velto && document.querySelectorAll('.empty, .row, h1').length"));
  EXPECT_TRUE(window_->showingOffline());
  EXPECT_EQ(window_->lastLoadError(), "no network");

  // Ending again and again: the local page still comes back, after a wait, and Reconnect works.
  markPage();
  view().terminateWebProcess();
  ASSERT_TRUE(aliveAgain("window.velto && document.getElementById('retry')"));
  markPage();
  view().terminateWebProcess();
  pumpFor(500ms);
  clock_.advance(MainWindow::crashBackoff);
  ASSERT_TRUE(aliveAgain("window.velto && document.getElementById('retry')"));
  EXPECT_TRUE(window_->showingOffline());
  EXPECT_FALSE(snapshot("recovered").empty());
  run("document.getElementById('retry').click(); return 1;");
  ASSERT_TRUE(pumpUntil([&] { return window_->pageReady(); }, 15s));
  EXPECT_FALSE(window_->showingOffline());
  EXPECT_EQ(view().currentURL(), server_.url("/"));
}

// A desktop that prefers dark, or names a dark theme, before the window opens and while it
// shows: the page is still told light, and the window stays light around it.
TEST_F(NotesWindowTest, KeepsTheLightAppearanceWhateverTheDesktopsTheme) {
  GtkSettings* settings = gtk_settings_get_for_display(gdk_display_get_default());
  gchar* original = nullptr;
  g_object_get(settings, "gtk-theme-name", &original, nullptr);
  const std::string light = original ? original : "Adwaita";
  g_free(original);
  g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
  open();
  const std::string dark = "matchMedia('(prefers-color-scheme: dark)').matches";
  EXPECT_EQ(run("return " + dark + ";"), false);
  EXPECT_TRUE(waitFor("matchMedia('(prefers-color-scheme: light)').matches"));

  for (const std::string theme : {"Adwaita-dark", "HighContrast:dark"}) {
    SCOPED_TRACE(theme);
    g_object_set(settings, "gtk-theme-name", theme.c_str(), nullptr);
    pumpFor(300ms);
    EXPECT_EQ(run("return " + dark + ";"), false);
  }
  g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
  pumpFor(300ms);
  EXPECT_EQ(run("return " + dark + ";"), false);
  gboolean preferDark = TRUE;
  gchar* theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &preferDark, "gtk-theme-name", &theme,
               nullptr);
  EXPECT_FALSE(preferDark);
  EXPECT_STREQ(theme, "HighContrast");
  g_free(theme);
  // The window behind the page is the light page colour.
  run("document.body.style.background = 'transparent';"
      "document.documentElement.style.background = 'transparent'; return true;");
  snapshot("dark-desktop");
  g_object_set(settings, "gtk-theme-name", light.c_str(), nullptr);
}

TEST_F(NotesWindowTest, KeepsItsSizeBetweenRuns) {
  frames_.setInteger("VeltoMainWindow.width", 1100);
  frames_.setInteger("VeltoMainWindow.height", 720);
  open();
  EXPECT_EQ(gtk().get_width(), 1100);
  EXPECT_EQ(gtk().get_height(), 720);
  gtk().set_default_size(1180, 760);
  EXPECT_TRUE(pumpUntil([&] { return frames_.integer("VeltoMainWindow.width") == 1180; }, 5s));
  EXPECT_EQ(frames_.integer("VeltoMainWindow.height"), 760);
}

TEST_F(NotesWindowTest, UploadConsentAfterRealClicks) {
  open();
  EXPECT_FALSE(window_->uploadConsentAllowed());
  ASSERT_TRUE(clickAt(gtk(), 600, 400));
  ASSERT_TRUE(pumpUntil([&] { return window_->uploadConsentAllowed(); }, 5s));
  clock_.advance(std::chrono::milliseconds(5000));
  EXPECT_TRUE(window_->uploadConsentAllowed());
  clock_.advance(std::chrono::milliseconds(100));
  EXPECT_FALSE(window_->uploadConsentAllowed());

  // A click in another window does not count, and neither does one while another window is in
  // front.
  Gtk::Window other;
  other.set_title("Other");
  other.set_default_size(200, 120);
  ASSERT_TRUE(showAndWait(other));
  ASSERT_TRUE(clickAt(other, 100, 60));
  pumpFor(200ms);
  EXPECT_FALSE(window_->uploadConsentAllowed());
  ASSERT_TRUE(showAndWait(gtk()));
  ASSERT_TRUE(clickAt(gtk(), 600, 400));
  ASSERT_TRUE(pumpUntil([&] { return window_->uploadConsentAllowed(); }, 5s));
  ASSERT_TRUE(showAndWait(other));
  EXPECT_FALSE(window_->uploadConsentAllowed());
}
TEST_F(NotesWindowTest, APlainHttpPageOfAnAllowedHostLoadsButGetsNothing) {
  // The test server stands in as a proxy, so the page comes from a host that is not loopback.
  proxy_ = server_.url("");
  mockCaptureDevices_ = true;
  server_.page("http://site.example/", sitePage());
  writeText(recordings_ / "b" / "mix.m4a", "abc");
  g_setenv("VELTO_APP_URL", "http://site.example/", TRUE);
  open(false);
  ASSERT_TRUE(pumpUntil([&] { return bridge_.loads >= 1; }, 20s));
  EXPECT_EQ(view().currentURL(), "http://site.example/");
  EXPECT_FALSE(window_->pageReady());
  EXPECT_FALSE(window_->showingOffline());
  EXPECT_EQ(run("return document.querySelector('h1').textContent;"), "Velto site");
  EXPECT_EQ(run("try { await velto.hello(); return 'answered'; } catch (e) { return e.message; }"),
            "not allowed from site.example");
  EXPECT_TRUE(bridge_.handled.empty());
  window_->emitJSON(R"({"type":"status","email":"a@b.c"})");
  pumpFor(300ms);
  EXPECT_EQ(run("return window.__events.length;"), 0);
  EXPECT_EQ(run("return (await fetch('velto-local://audio/b')).status;"), 403);
  // Not a secure context either: WebKit gives it no media devices at all.
  EXPECT_NE(
      run("try { await navigator.mediaDevices.getUserMedia({audio: true}); return 'granted'; }"
          "catch (e) { return e.name; }"),
      "granted");
}

// --- Local audio. ---

// A plain GET on 127.0.0.1 from another thread while the main loop serves; `stopAfter` bytes of
// body, then the socket is closed (0: read to the end). Gives the status line, headers and body.
struct RawResponse {
  int status = 0;
  std::string head, body;
  bool complete = false;  // the body had every byte that Content-Length announced
};

RawResponse rawGet(const std::string& url, const std::string& range, std::size_t stopAfter = 0,
                   std::function<void()> afterHead = {}) {
  auto address = WebAddress::parse(url);
  std::string target = url.substr(url.find('/', url.find("//") + 2));
  std::promise<RawResponse> promise;
  auto future = promise.get_future();
  std::atomic<bool> headSeen = false;
  std::thread client([&] {
    RawResponse out;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(address->port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
      std::string request =
          "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
      if (!range.empty()) request += "Range: " + range + "\r\n";
      request += "\r\n";
      (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
      std::string data;
      char chunk[16384];
      std::size_t headEnd = std::string::npos;
      for (;;) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        data.append(chunk, static_cast<std::size_t>(n));
        if (headEnd == std::string::npos && (headEnd = data.find("\r\n\r\n")) != std::string::npos)
          headSeen = true;
        if (stopAfter && headEnd != std::string::npos && data.size() - headEnd - 4 >= stopAfter)
          break;
      }
      if (headEnd != std::string::npos) {
        out.head = data.substr(0, headEnd);
        out.body = data.substr(headEnd + 4);
        out.status = std::atoi(out.head.c_str() + 9);
        const auto at = out.head.find("Content-Length: ");
        if (at != std::string::npos)
          out.complete = out.body.size() == std::stoull(out.head.substr(at + 16));
      }
    }
    ::close(fd);
    promise.set_value(out);
  });
  if (afterHead) {
    pumpUntil([&] { return headSeen.load(); }, 10s);
    afterHead();
  }
  pumpUntil([&] { return future.wait_for(0s) == std::future_status::ready; }, 30s);
  client.join();
  return future.get();
}

// How many descriptors of this process have `file` open.
std::size_t openDescriptors(const fs::path& file) {
  std::size_t n = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec))
    if (fs::read_symlink(entry.path(), ec) == file) ++n;
  return n;
}

class LocalAudioWindowTest : public NotesWindowTest {
 protected:
  void SetUp() override {
    NotesWindowTest::SetUp();
    if (IsSkipped()) return;
    bytes_.resize(3 * 1000 * 1000);
    for (std::size_t i = 0; i < bytes_.size(); ++i)
      bytes_[i] = static_cast<char>((i * 31 + i / 7) % 251);
    writeText(recordings_ / "b" / "mix.m4a", bytes_);
  }
  std::string bytes_;
};

TEST_F(LocalAudioWindowTest, RangesFromTheSchemeAndTheLoopbackServer) {
  open();
  const auto fetched = run(R"(
    const r = await fetch('velto-local://audio/b', {headers: {Range: 'bytes=1000-1009'}});
    const b = new Uint8Array(await r.arrayBuffer());
    return [r.status, r.headers.get('Content-Range'), Array.from(b)];)");
  ASSERT_TRUE(fetched.is_array()) << fetched;
  EXPECT_EQ(fetched[0], 206);
  EXPECT_EQ(fetched[1], "bytes 1000-1009/3000000");
  std::string got;
  for (const auto& b : fetched[2]) got.push_back(static_cast<char>(b.get<int>()));
  EXPECT_EQ(got, bytes_.substr(1000, 10));
  EXPECT_EQ(run("const r = await fetch('velto-local://audio/b'); return (await "
                "r.arrayBuffer()).byteLength;"),
            3000000);

  const std::string url = run("return (await velto.localAudio('b')).url;").get<std::string>();
  EXPECT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url;
  const RawResponse range = rawGet(url, "bytes=2999990-");
  EXPECT_EQ(range.status, 206);
  EXPECT_NE(range.head.find("Content-Range: bytes 2999990-2999999/3000000"), std::string::npos);
  EXPECT_EQ(range.body, bytes_.substr(2999990));
  const RawResponse whole = rawGet(url, "");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, bytes_);
  // Without this run's token the server serves nothing, and says why without the token.
  const std::string base = url.substr(0, url.find("/audio/") + 7);
  const std::string token = url.substr(base.size(), url.rfind('/') - base.size());
  quill::testing::LogLines log;
  struct Refused {
    const char* name;
    std::string url, why;
  };
  for (const Refused& r :
       {Refused{"no token", base + "b", "local audio 403: refused a request with no token"},
        Refused{"an earlier run's token", base + std::string(32, 'a') + "/b",
                "local audio 403: refused a request with a token that is not this run's for key b"},
        Refused{
            "a token one letter off",
            base + token.substr(0, 31) + (token[31] == 'a' ? "b" : "a") + "/b",
            "local audio 403: refused a request with a token that is not this run's for key b"}}) {
    SCOPED_TRACE(r.name);
    log.clear();
    const RawResponse refused = rawGet(r.url, "");
    EXPECT_EQ(refused.status, 403);
    EXPECT_TRUE(refused.body.empty());
    EXPECT_TRUE(log.mention(r.why)) << ::testing::PrintToString(log.lines());
    for (const auto& line : log.lines()) EXPECT_EQ(line.find(token), std::string::npos) << line;
  }
}

TEST_F(LocalAudioWindowTest, RefusedKeysAndPages) {
  open();
  for (const std::string& key : std::vector<std::string>{"..", "%2e%2e", "a%2fb", "a%5cb", "a%00b",
                                                         std::string(81, 'x'), ".b"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(run("return (await fetch('velto-local://audio/" + key + "')).status;"), 400);
  }
  EXPECT_EQ(run("return (await fetch('velto-local://audio/missing')).status;"), 404);
  const std::string url = run("return (await velto.localAudio('b')).url;").get<std::string>();
  g_setenv("VELTO_APP_URL", "https://other.example/", TRUE);
  EXPECT_EQ(run("return (await fetch('velto-local://audio/b')).status;"), 403);
  EXPECT_EQ(rawGet(url, "").status, 403);
}

TEST_F(LocalAudioWindowTest, AStoppedLoadClosesItsFileAndAShrinkingFileFails) {
  std::string big(40 * 1000 * 1000, 'x');
  writeText(recordings_ / "big" / "mix.m4a", big);
  open();
  const std::string url = run("return (await velto.localAudio('big')).url;").get<std::string>();
  const fs::path mix = recordings_ / "big" / "mix.m4a";
  const RawResponse stopped = rawGet(url, "", 100000, [&] { EXPECT_EQ(openDescriptors(mix), 1u); });
  EXPECT_EQ(stopped.status, 200);
  EXPECT_FALSE(stopped.complete);
  EXPECT_TRUE(pumpUntil(
      [&] { return window_->localAudio().liveCount() == 0 && openDescriptors(mix) == 0; }, 10s))
      << openDescriptors(mix) << " open, live " << window_->localAudio().liveCount();

  const RawResponse shrunk =
      rawGet(url, "", 0, [&] { fs::resize_file(recordings_ / "big" / "mix.m4a", 1000000); });
  EXPECT_EQ(shrunk.status, 200);
  EXPECT_FALSE(shrunk.complete);
  EXPECT_GE(shrunk.body.size(), 0u);
  EXPECT_LT(shrunk.body.size(), big.size());
  EXPECT_TRUE(pumpUntil([&] { return window_->localAudio().liveCount() == 0; }, 10s));
}

// A short tone as the mixer would leave it.
bool makeMix(const fs::path& file, int seconds) {
  fs::create_directories(file.parent_path());
  const std::string command = "ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:duration=" +
                              std::to_string(seconds) + " -c:a aac -b:a 64k '" + file.string() +
                              "'";
  return std::system(command.c_str()) == 0;
}

// Puts a Play button over the top of the page whose press plays the meeting's audio, lets it
// play a moment and seeks it to 5 s; window.__played then gives the audio's duration and where
// the seek took it, or what failed. The page plays on a person's press, as the site's pages do:
// without one a page may play muted media only, and PipeWire's session manager gives a new
// stream the volume and mute it keeps for the program, which unmutes it.
const char* playOnPress = R"(
  const url = (await velto.localAudio('m1')).url;
  const a = new Audio();
  a.src = url;
  document.body.appendChild(a);
  a.controls = true;
  const wait = (name) => new Promise((done, fail) => {
    a.addEventListener(name, done, {once: true});
    a.addEventListener('error', () => fail(new Error('media error ' + (a.error && a.error.code))), {once: true});
  });
  const play = document.createElement('button');
  play.textContent = 'Play';
  play.style.cssText = 'position:fixed;left:0;top:0;width:100%;height:300px;z-index:9';
  document.body.appendChild(play);
  window.__played = new Promise((done) => {
    play.addEventListener('click', () => done((async () => {
      try {
        await a.play();
        while (a.currentTime < 0.3) await new Promise((r) => setTimeout(r, 50));
        const seeked = wait('seeked');
        a.currentTime = 5;
        await seeked;
        const at = a.currentTime;
        a.pause();
        play.remove();
        return {duration: a.duration, at: at};
      } catch (e) { return String(e); }
    })()), {once: true});
  });
  return true;)";

TEST_F(LocalAudioWindowTest, AudioElementPlaysAndSeeksFromSiteAndOfflinePages) {
  ASSERT_TRUE(makeMix(recordings_ / "m1" / "mix.m4a", 8));
  open();
  ASSERT_EQ(run(playOnPress), true);
  ASSERT_TRUE(clickAt(gtk(), 600, 150));
  auto played = run("return await window.__played;");
  ASSERT_TRUE(played.is_object()) << played;
  EXPECT_NEAR(played["duration"].get<double>(), 8.0, 0.2);
  EXPECT_GE(played["at"].get<double>(), 4.9);

  window_->showOffline("test");
  ASSERT_TRUE(waitFor("window.velto && location.protocol === 'https:'"));
  ASSERT_EQ(run(playOnPress), true);
  ASSERT_TRUE(clickAt(gtk(), 600, 150));
  played = run("return await window.__played;");
  ASSERT_TRUE(played.is_object()) << played;
  EXPECT_GE(played["at"].get<double>(), 4.9);
}

// --- The offline page on fixture folders. ---

void fixtureMeetings(const fs::path& root) {
  using nlohmann::json;
  const auto put = [&](const std::string& folder, const std::string& name, const json& value) {
    writeText(root / folder / name, value.dump());
  };
  put("2026-12-10-205150", "session.json",
      {{"started_at", "2026-12-10T20:51:50Z"},
       {"title", "Weekly <b>sync</b> \"quoted\""},
       {"duration_seconds", 1250}});
  put("2026-12-10-205150", "web_row.json",
      json::parse(R"({"title": "Row title", "verdict": "Ship it <i>now</i>",
        "chapters": [{"title": "Plan", "result": "Agreed"}, {"title": "Risks"}],
        "decisions": [{"text": "Release Friday", "owner": "Ann"}],
        "open_questions": [{"text": "Who tests?"}],
        "transcript": [{"t": 125, "speaker": "Ann", "text": "Hello <there>"},
                       {"t": 6000, "speaker": "Bo", "text": "Bye"}]})"));
  put("2026-12-10-205150", "upload.json", {{"state", "done"}});
  put("2026-12-09-101010", "session.json",
      {{"started_at", "2026-12-09T10:10:10Z"}, {"title", ""}, {"finished", false}});
  put("2026-12-08-090000", "session.json",
      {{"started_at", "2026-12-08T09:00:00Z"}, {"title", "Failed one"}});
  put("2026-12-08-090000", "status.json",
      {{"step", "failed"}, {"ok", false}, {"detail", "no network"}});
  put("2026-12-07-080000", "session.json",
      {{"started_at", "2026-12-07T08:00:00Z"}, {"title", "Being processed"}});
  put("2026-12-07-080000", "status.json", {{"step", "transcribe"}});
  put("2026-12-06-070000", "session.json",
      {{"started_at", "2026-12-06T07:00:00Z"}, {"title", "Notes only"}, {"duration_seconds", 20}});
  put("2026-12-06-070000", "web_row.json", {{"title", "Notes only"}});
  put("2026-12-05-060000", "session.json", {{"started_at", "not a date"}, {"title", "Raw"}});
}

TEST_F(NotesWindowTest, OfflinePageOnFixtureFolders) {
  fixtureMeetings(recordings_.path());
  g_setenv("VELTO_APP_URL", refusedURL().c_str(), TRUE);
  open(false);
  ASSERT_TRUE(pumpUntil([&] { return window_->showingOffline(); }, 20s));
  ASSERT_TRUE(waitFor("document.querySelectorAll('.row').length === 6"));
  EXPECT_EQ(run("return [...document.querySelectorAll('.chip')].map(c => c.textContent);"),
            nlohmann::json::parse(R"(["Not processed yet", "Uploaded", "Recording", "Not finished",
                                      "Processing", "Only on this computer"])"));
  EXPECT_EQ(run("return [...document.querySelectorAll('.ttl')].map(c => c.textContent);"),
            nlohmann::json::parse(R"(["Raw", "Weekly <b>sync</b> \"quoted\"", "Untitled meeting",
                                      "Failed one", "Being processed", "Notes only"])"));
  EXPECT_EQ(run("return [...document.querySelectorAll('.mins')].map(c => c.textContent);"),
            nlohmann::json::parse(R"(["21 min", "1 min"])"));
  // Newest first; a start time that is no date sorts by its text and shows no stamp.
  EXPECT_EQ(run("return document.querySelectorAll('.row')[0].querySelector('.stamp').textContent;"),
            "");
  EXPECT_EQ(run("return document.querySelectorAll('.row')[3].querySelector('.sum').textContent;"),
            "no network");
  EXPECT_FALSE(snapshot("list").empty());

  // A click on a row opens the meeting.
  run("document.querySelector('.row[data-f=\"2026-12-10-205150\"]').click(); return 1;");
  ASSERT_TRUE(waitFor("document.getElementById('back')"));
  EXPECT_EQ(run("return document.querySelector('h1').textContent;"),
            "Weekly <b>sync</b> \"quoted\"");
  EXPECT_EQ(run("return [...document.querySelectorAll('.ts')].map(c => c.textContent);"),
            nlohmann::json::parse(R"(["02:05", "100:00"])"));
  EXPECT_EQ(run("return [...document.querySelectorAll('.sec h2')].map(c => c.textContent);"),
            nlohmann::json::parse(
                R"(["Verdict", "Chapters", "Decisions", "Open questions", "Transcript"])"));
  EXPECT_EQ(run("return document.querySelector('.verdict').textContent;"), "Ship it <i>now</i>");
  EXPECT_FALSE(snapshot("meeting").empty());

  // Back, then an "open" route from the app shows a meeting without notes.
  run("document.getElementById('back').click(); return 1;");
  ASSERT_TRUE(waitFor("document.querySelectorAll('.row').length === 6"));
  window_->show("#/local/2026-12-08-090000");
  ASSERT_TRUE(waitFor("document.getElementById('back') && document.querySelector('.note')"));
  EXPECT_EQ(run("return document.querySelector('.note').textContent;"), "no network");
  window_->show("#/local/2026-12-07-080000");
  ASSERT_TRUE(
      waitFor("document.querySelector('h1') && document.querySelector('h1').textContent === 'Being "
              "processed'"));
  EXPECT_EQ(run("return document.querySelector('.note').textContent;"), "Processing");

  // Reconnect goes to the site.
  g_setenv("VELTO_APP_URL", server_.url("/").c_str(), TRUE);
  run("document.getElementById('back').click(); return 1;");
  ASSERT_TRUE(waitFor("document.getElementById('retry')"));
  run("document.getElementById('retry').click(); return 1;");
  ASSERT_TRUE(pumpUntil([&] { return window_->pageReady(); }, 15s));
  EXPECT_FALSE(window_->showingOffline());
}

// Once nothing records or processes them any more, the recording that ended without a stop is
// interrupted with what it kept, and the run that never wrote its end did not finish.
TEST_F(NotesWindowTest, OfflinePageShowsWhatNothingRunsAnyMore) {
  fixtureMeetings(recordings_.path());
  writeText(recordings_ / "2026-12-09-101010" / "session.json",
            nlohmann::json{{"started_at", "2026-12-09T10:10:10Z"},
                           {"duration_seconds", 184.6},
                           {"finished", false}}
                .dump());
  bridge_.activity = {[](const fs::path&) { return false; }, [](const fs::path&) { return false; }};
  g_setenv("VELTO_APP_URL", refusedURL().c_str(), TRUE);
  open(false);
  ASSERT_TRUE(pumpUntil([&] { return window_->showingOffline(); }, 20s));
  ASSERT_TRUE(waitFor("document.querySelectorAll('.row').length === 6"));
  EXPECT_EQ(run("return [...document.querySelectorAll('.chip')].map(c => c.textContent);"),
            nlohmann::json::parse(R"(["Not processed yet", "Uploaded", "Interrupted",
                                      "Not finished", "Not finished", "Only on this computer"])"));
  const auto row = [&](const std::string& folder, const std::string& part) {
    return run("var e = document.querySelector('.row[data-f=\"" + folder + "\"] " + part +
               "'); return e ? e.textContent : null;");
  };
  EXPECT_EQ(row("2026-12-09-101010", ".mins"), "3 min");
  EXPECT_EQ(run("return document.querySelector('.row[data-f=\"2026-12-09-101010\"] .chip')"
                ".className;"),
            "chip fail");
  EXPECT_EQ(row("2026-12-07-080000", ".sum"),
            "The processing was interrupted before the notes were finished");
  EXPECT_FALSE(snapshot("list").empty());

  window_->show("#/local/2026-12-09-101010");
  ASSERT_TRUE(waitFor("document.getElementById('back') && document.querySelector('.note')"));
  EXPECT_EQ(run("return document.querySelector('.note').textContent;"),
            "The recording was interrupted when Velto ended, without a stop; what it recorded "
            "until then is kept on this computer");
  EXPECT_EQ(run("return document.querySelector('.r-meta').textContent;").get<std::string>().find(
                "3 min") != std::string::npos,
            true);
  EXPECT_FALSE(snapshot("interrupted-recording").empty());
  window_->show("#/local/2026-12-07-080000");
  ASSERT_TRUE(
      waitFor("document.querySelector('h1') && document.querySelector('h1').textContent === 'Being "
              "processed'"));
  EXPECT_EQ(run("return document.querySelector('.note').textContent;"),
            "The processing was interrupted before the notes were finished");
}

// A meeting without notes says what became of them, where the script's output is, and what
// comes next, each as its own paragraph; a long path wraps inside the page.
TEST_F(NotesWindowTest, OfflinePageSaysWhatComesNextForAMeetingsNotes) {
  fixtureMeetings(recordings_.path());
  writeText(recordings_ / "2026-12-09-101010" / "session.json",
            nlohmann::json{{"started_at", "2026-12-09T10:10:10Z"}, {"finished", false}}.dump());
  bridge_.activity = {[](const fs::path&) { return false; }, [](const fs::path&) { return false; }};
  const std::string log = "/home/someone/" + std::string(120, 'x') + "/pipeline.log";
  bridge_.tell = [&](LocalMeeting& m) {
    if (m.folder == "2026-12-08-090000") {
      m.log = log;
      m.next = "To make its notes, run the processing script on its folder in a terminal:";
      m.command = "python3 /s/p.py '/r/" + std::string(100, 'y') + " m'";
    }
    if (m.folder == "2026-12-09-101010")
      m.next = "The notes can be made now: choose Process again in the tray's panel";
  };
  g_setenv("VELTO_APP_URL", refusedURL().c_str(), TRUE);
  open(false);
  ASSERT_TRUE(pumpUntil([&] { return window_->showingOffline(); }, 20s));
  ASSERT_TRUE(waitFor("document.querySelectorAll('.row').length === 6"));
  const auto notes = [&] {
    return run("return [...document.querySelectorAll('.note')].map(n => n.textContent);");
  };
  window_->show("#/local/2026-12-08-090000");
  ASSERT_TRUE(waitFor("document.getElementById('back') && document.querySelector('.note')"));
  EXPECT_EQ(notes(), (nlohmann::json{"no network", "The processing script's output is in " + log,
                                     "To make its notes, run the processing script on its "
                                     "folder in a terminal:"}));
  // The command stands apart, whole, to be copied as it is.
  EXPECT_EQ(run("return document.querySelector('.command').textContent;"),
            "python3 /s/p.py '/r/" + std::string(100, 'y') + " m'");
  EXPECT_EQ(run("return [...document.querySelectorAll('.note, .command')].every(n => "
                "n.scrollWidth <= n.clientWidth) && document.documentElement.scrollWidth <= "
                "innerWidth;"),
            true);
  EXPECT_FALSE(snapshot("failed-script").empty());
  window_->show("#/local/2026-12-09-101010");
  ASSERT_TRUE(waitFor("document.querySelectorAll('.note').length === 2"));
  EXPECT_EQ(notes(), (nlohmann::json{
                         "The recording was interrupted when Velto ended, without a stop; what it "
                         "recorded until then is kept on this computer",
                         "The notes can be made now: choose Process again in the tray's panel"}));
  EXPECT_FALSE(snapshot("interrupted-next").empty());
}

// The new-recording view (Ctrl+N) says what the recorder does, and gives way to the list once
// nothing is starting or recording any more: a declined consent, a recording that ended.
TEST_F(NotesWindowTest, OfflineNewRecordingViewFollowsTheRecorder) {
  fixtureMeetings(recordings_.path());
  g_setenv("VELTO_APP_URL", refusedURL().c_str(), TRUE);
  open(false);
  ASSERT_TRUE(pumpUntil([&] { return window_->showingOffline(); }, 20s));
  ASSERT_TRUE(waitFor("document.querySelectorAll('.row').length === 6"));
  const auto status = [&](const std::string& state, nlohmann::json more = nlohmann::json::object()) {
    more["type"] = "status";
    more["permissions_ready"] = true;
    more["state"] = state;
    window_->emitJSON(more.dump());
  };
  const auto noteIs = [&](const std::string& text) {
    return waitFor("document.getElementById('route-note') && "
                   "document.getElementById('route-note').textContent === " +
                   nlohmann::json(text).dump());
  };
  const auto texts = OfflinePage::Texts::current();
  const std::string& starting = texts.starting;
  const std::string listShown =
      "document.querySelectorAll('.row').length === 6 && !document.getElementById('route-note')";

  // Ctrl+N, then the consent declined: the app sends the page home.
  status("idle");
  window_->show("#/new");
  ASSERT_TRUE(noteIs(starting));
  EXPECT_FALSE(snapshot("starting").empty());
  window_->go("#/");
  EXPECT_TRUE(waitFor(listShown)) << "the declined start left the page waiting";

  // Ctrl+N, a recording starts and stops: the list shows what became of it, and a status that
  // comes after does not bring the view back.
  window_->show("#/new");
  ASSERT_TRUE(noteIs(starting));
  status("recording");
  EXPECT_TRUE(noteIs(texts.recordingNow));
  status("processing");
  EXPECT_TRUE(noteIs(texts.stillProcessing));
  status("idle");
  EXPECT_TRUE(waitFor(listShown)) << "the ended recording left the page saying it starts";
  status("idle", {{"n", 2}});
  pumpFor(300ms);
  EXPECT_TRUE(waitFor(listShown));
  EXPECT_FALSE(snapshot("after-stop").empty());

  // A start that failed says why, and stays until the next route.
  window_->show("#/new");
  status("startFailed", {{"message", "No microphone <now>"}});
  EXPECT_TRUE(noteIs("Recording did not start: No microphone <now>"));
}

TEST_F(NotesWindowTest, OfflineListFollowsTheDataHomeWhileShown) {
  fixtureMeetings(recordings_.path());
  g_setenv("VELTO_APP_URL", refusedURL().c_str(), TRUE);
  open(false);
  ASSERT_TRUE(pumpUntil([&] { return window_->showingOffline(); }, 20s));
  ASSERT_TRUE(waitFor("document.querySelectorAll('.row').length === 6"));
  const auto folders = [&] {
    return run("return [...document.querySelectorAll('.row')].map(r => r.dataset.f);");
  };
  // A meeting that ends while the page is shown appears, without a press on Reconnect.
  writeText(
      recordings_ / "2026-12-11-090000" / "session.json",
      nlohmann::json{{"started_at", "2026-12-11T09:00:00Z"}, {"title", "Just finished"}}.dump());
  ASSERT_TRUE(waitFor("document.querySelectorAll('.row').length === 7"));
  EXPECT_EQ(run("return document.querySelector('.row[data-f=\"2026-12-11-090000\"] .ttl')"
                ".textContent;"),
            "Just finished");
  // One deleted meanwhile goes.
  fs::remove_all(recordings_ / "2026-12-08-090000");
  ASSERT_TRUE(waitFor("document.querySelectorAll('.row').length === 6"));
  for (const auto& folder : folders()) EXPECT_NE(folder, "2026-12-08-090000");
  EXPECT_FALSE(snapshot("updated").empty());
}

// A processing script that writes only notes.html: its run ended well, so the list does not
// call it processing, and its meeting shows that page, which may run nothing and reach nothing.
TEST_F(NotesWindowTest, OfflinePageShowsNotesThatAreOnlyAPage) {
  const fs::path folder = recordings_ / "2026-12-12-100000";
  writeText(folder / "session.json", nlohmann::json{{"started_at", "2026-12-12T10:00:00Z"},
                                                    {"title", "Script notes"},
                                                    {"duration_seconds", 65}}
                                         .dump());
  writeText(folder / "status.json", R"({"step":"done","ok":true,"mode":"local"})");
  writeText(folder / "notes.html",
            "<h1 id=\"n\">Only a page &amp; \"quotes\"</h1>"
            "<script>parent.document.title = 'reached'</script>");
  g_setenv("VELTO_APP_URL", refusedURL().c_str(), TRUE);
  open(false);
  ASSERT_TRUE(pumpUntil([&] { return window_->showingOffline(); }, 20s));
  ASSERT_TRUE(waitFor("document.querySelectorAll('.row').length === 1"));
  EXPECT_EQ(run("return document.querySelector('.chip').textContent;"), "Only on this computer");
  EXPECT_FALSE(snapshot("page-notes-list").empty());

  window_->show("#/local/2026-12-12-100000");
  ASSERT_TRUE(waitFor("document.querySelector('iframe.notes')"));
  EXPECT_EQ(run("return document.querySelector('h1').textContent;"), "Script notes");
  EXPECT_EQ(run("return document.querySelector('iframe.notes').getAttribute('sandbox');"), "");
  EXPECT_EQ(run("return document.querySelector('iframe.notes').getAttribute('srcdoc');"),
            readText(folder / "notes.html"));
  EXPECT_EQ(run("return document.querySelector('.note') === null;"), true);
  // Its own origin: this page cannot look in, and its script never ran to look out.
  ASSERT_TRUE(waitFor("document.querySelector('iframe.notes').contentWindow.length === 0"));
  EXPECT_EQ(run("return document.querySelector('iframe.notes').contentDocument === null;"), true);
  EXPECT_NE(run("return document.title;"), "reached");
  EXPECT_FALSE(snapshot("page-notes-meeting").empty());
}

TEST_F(NotesWindowTest, OfflinePageTextsWithQuotesBackslashesBackticksAndTags) {
  fixtureMeetings(recordings_.path());
  open();
  OfflinePage::Texts texts = OfflinePage::Texts::current();
  texts.meetingsHere = R"(Say "hi" \ `there` <b>)";
  texts.uploaded = R"(Up"load\ed`<)";
  texts.cannotReach = R"(Can't "reach" <i>)";
  view().loadHTML(OfflinePage::html(texts), NativeBridge::offlineBase());
  ASSERT_TRUE(waitFor("document.querySelectorAll('.row').length === 6"));
  EXPECT_EQ(run("return document.querySelector('h1').textContent;"), R"(Say "hi" \ `there` <b>)");
  EXPECT_EQ(run("return document.querySelectorAll('.chip')[1].textContent;"), R"(Up"load\ed`<)");
  // In markup the escaped form shows as it is.
  EXPECT_EQ(run("return document.querySelector('.banner .t').textContent;"),
            R"(Can't \"reach\" \u003ci>)");
  EXPECT_FALSE(snapshot("texts").empty());
}

}  // namespace
}  // namespace quill::window
