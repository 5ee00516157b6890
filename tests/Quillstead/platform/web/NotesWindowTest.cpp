#include <gtest/gtest.h>
#include <gtkmm/window.h>

#include <glib.h>

#include <filesystem>
#include <fstream>
#include <iostream>

#include "Quillstead/RunTask.h"
#include "Quillstead/TempFolder.h"
#include "StandInBridge.h"
#include "WebPageServer.h"
#include "core/Clock.h"
#include "platform/web/WebKitWindow.h"
#include "ui/UiTest.h"
#include "window/MainWindow.h"
#include "window/NativeBridge.h"
#include "window/OfflinePage.h"
#include "window/PageScript.h"

namespace quill::window {
namespace {

namespace fs = std::filesystem;
using namespace uitest;
using quill::testing::TempFolder;
using quill::testing::writeText;
using test::ScriptedReply;
using test::WebPageServer;
using testing::StandInBridge;

// A port on 127.0.0.1 where nothing listens (and that WebKit does not refuse as restricted).
int unusedPort() {
  test::TestHttpServer probe;
  return probe.port();
}

std::string refusedURL() { return "http://127.0.0.1:" + std::to_string(unusedPort()) + "/"; }

// A site page that keeps every event it receives.
std::string sitePage(const std::string& body = "") {
  return R"(<!doctype html><html><head><meta charset="utf-8"><title>Velto site</title><script>
window.__events = [];
window.__hadVelto = !!window.velto;
if (window.velto) window.velto.onStatus(function (e) { window.__events.push(e); });
</script></head><body style="font:16px sans-serif;margin:24px"><h1>Velto site</h1>)" +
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
    options.dataDirectory = (data_ / "web").string();
    options.openExternally = [this](const std::string& url) { opened_.push_back(url); };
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
    auto result = std::make_shared<std::optional<std::optional<nlohmann::json>>>();
    auto task = [](WebView* v, std::string b,
                   std::shared_ptr<std::optional<std::optional<nlohmann::json>>> out) -> Task<void> {
      auto call = v->callAsync(b);
      out->emplace(co_await call);
    };
    spawn(task(window_->view(),
               "const __r = await (async () => { " + body +
                   " })(); return {v: __r === undefined ? null : __r};",
               result));
    EXPECT_TRUE(pumpUntil([&] { return result->has_value(); }, 20s)) << body;
    if (!result->has_value() || !**result) return nullptr;
    return (***result)["v"];
  }

  bool waitFor(const std::string& condition, std::chrono::milliseconds limit = 15s) {
    return pumpUntil([&] { return run("return !!(" + condition + ");") == true; }, limit);
  }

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
  std::vector<std::string> opened_;
  std::unique_ptr<MainWindow> window_;
};

// A frame page that reports what it can reach.
const char* framePage = R"(<!doctype html><html><body><p>frame</p><script>
var handler = !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velto);
fetch('/report/frame', {method: 'POST', body: JSON.stringify({velto: typeof window.velto, handler: handler, host: location.hostname})});
</script></body></html>)";

TEST_F(NotesWindowTest, SitePageGetsTheBridgeAndFramesDoNot) {
  server_.page("/", sitePage(R"(<iframe id="same" src="/frame"></iframe>)"
                             R"(<iframe id="other" src=")" + server_.otherHostURL("/frame") + R"("></iframe>)"));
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
                "(0, eval)(" + again + ");"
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
  const std::vector<BridgeCommand> expected{
      {C::Pause{true}},  {C::Pause{true}},  {C::Pause{false}},
      {C::Upload{"f", std::nullopt, 1}}, {C::Upload{"f", std::nullopt, 2}},
      {C::Upload{"f", std::nullopt, 1}}, {C::Session{std::nullopt}},
      {C::Start{AudioSource::app("org.x", "org.x"), "auto"}}};
  EXPECT_EQ(bridge_.handled, expected);

  EXPECT_EQ(run("try { await velto.localMeeting('../x'); return 'resolved'; }"
                "catch (e) { return e.message; }"),
            "folder missing or not a plain folder name");
  EXPECT_EQ(run("try { await velto.setLocale('EN'); return 'resolved'; } catch (e) { return e.message; }"),
            "locale missing or not one of zh-Hant, zh-Hans, en, ja, es");
  EXPECT_EQ(run("return await velto._session();"), nullptr);
  EXPECT_EQ(run("velto.provideSession(async () => ({access_token: 'a', refresh_token: 'r', user: 'u'}));"
                "return await velto._session();"),
            nlohmann::json::parse(R"({"access_token":"a","refresh_token":"r"})"));
  EXPECT_EQ(run("velto.provideSession(() => { throw new Error('x'); }); return await velto._session();"),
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
  EXPECT_EQ(run("try { await velto.keepLocal('f'); return 'resolved'; } catch (e) { return e.message; }"),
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
  server_.page("/", sitePage(
      R"(<a id="other" href=")" + server_.otherHostURL("/elsewhere") + R"(">other host</a>
         <iframe id="frame" name="frame" src="/frame"></iframe>)"));
  server_.page("/frame", framePage);
  server_.page("/elsewhere", R"(<!doctype html><script>fetch('/report/elsewhere', {method: 'POST', body: location.href});</script>)");
  server_.page("/second", sitePage("<p>second</p>"));
  open();

  // Another host in the main frame goes to the browser; the window stays.
  run("document.getElementById('other').click(); return 1;");
  ASSERT_TRUE(pumpUntil([&] { return !opened_.empty(); }, 10s));
  EXPECT_EQ(opened_.back(), server_.otherHostURL("/elsewhere"));
  pumpFor(300ms);
  EXPECT_EQ(view().currentURL(), server_.url("/"));
  EXPECT_TRUE(window_->pageReady());

  // The same link in a frame loads there.
  run("document.getElementById('frame').src = '" + server_.otherHostURL("/elsewhere") + "'; return 1;");
  ASSERT_TRUE(pumpUntil([&] { return server_.reports("elsewhere").size() == 1; }, 10s));
  EXPECT_EQ(opened_.size(), 1u);

  // A data URL in the main frame never runs; in a frame it loads.
  run("location.href = 'data:text/html,<script>fetch(\"" + server_.url("/report/data") +
      "\", {method: \"POST\", body: \"main\"})</script>'; return 1;");
  pumpFor(1500ms);
  EXPECT_TRUE(server_.reports("data").empty());
  EXPECT_EQ(view().currentURL(), server_.url("/"));

  // window.open of a site page loads it in the window itself; of another host, in the browser.
  run("window.open('" + server_.url("/second") + "'); return 1;");
  ASSERT_TRUE(pumpUntil([&] { return view().currentURL() == server_.url("/second") && window_->pageReady(); }, 10s));
  run("window.open('" + server_.otherHostURL("/x") + "'); return 1;");
  ASSERT_TRUE(pumpUntil([&] { return opened_.size() == 2; }, 10s));
  EXPECT_EQ(opened_.back(), server_.otherHostURL("/x"));
  EXPECT_EQ(view().currentURL(), server_.url("/second"));
}

TEST_F(NotesWindowTest, FailuresThatShowTheOfflinePage) {
  struct Case {
    const char* name;
    std::function<std::string()> site;
  };
  ScriptedReply dropped = ScriptedReply::dropped();
  server_.reply("/drop", dropped);
  server_.page("/503", "<h1>down</h1>", 503);
  const Case cases[] = {
      {"status-503", [&] { return server_.url("/503"); }},
      {"refused-port", [] { return refusedURL(); }},
      {"unknown-name", [&] { return "http://no-such-host.invalid:" + std::to_string(server_.http().port()) + "/"; }},
      {"dropped-connection", [&] { return server_.url("/drop"); }},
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
    ASSERT_TRUE(waitFor("document.getElementById('why') && document.getElementById('why').textContent.indexOf(' · ') > 0"));
    EXPECT_NE(run("return document.getElementById('why').textContent;").get<std::string>().find(*window_->lastLoadError()),
              std::string::npos);
    if (std::string(c.name) == "refused-port") {
      EXPECT_FALSE(snapshot("offline").empty());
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
  window_->show("#/local/2026-12-10-205150");  // replaces the first route
  window_->emitJSON(R"({"type":"status","n":1})");  // not ready yet: dropped
  ASSERT_TRUE(showAndWait(gtk()));
  ASSERT_TRUE(pumpUntil([&] { return window_->pageReady(); }, 20s));
  ASSERT_TRUE(waitFor("window.__events.length >= 1"));
  window_->emitJSON(R"({"type":"status","n":2})");
  ASSERT_TRUE(waitFor("window.__events.length >= 2"));
  EXPECT_EQ(run("return window.__events;"),
            nlohmann::json::parse(R"([{"hash":"#/local/2026-12-10-205150","type":"open"},{"n":2,"type":"status"}])"));
  EXPECT_EQ(bridge_.loads, 1);

  EXPECT_FALSE(quill::testing::runTask(window_->pageSession()));
  EXPECT_EQ(run("velto.provideSession(() => Promise.resolve({access_token: 'tok-a', refresh_token: 'tok-r'})); return await window.velto._session();"), nlohmann::json::parse(R"({"access_token":"tok-a","refresh_token":"tok-r"})"));
  run("velto.provideSession(() => Promise.resolve({access_token: 'tok-a', refresh_token: 'tok-r'})); return 1;");
  EXPECT_EQ(quill::testing::runTask(window_->pageSession()), (WebSession{"tok-a", "tok-r"}));
}

TEST_F(NotesWindowTest, MicrophoneAloneIsGranted) {
  open();
  const auto audio = run("try { const s = await navigator.mediaDevices.getUserMedia({audio: true});"
                         "s.getTracks().forEach(t => t.stop()); return 'granted'; } catch (e) { return e.name; }");
  const auto video = run("try { await navigator.mediaDevices.getUserMedia({video: true}); return 'granted'; }"
                         "catch (e) { return e.name; }");
  const auto both = run("try { await navigator.mediaDevices.getUserMedia({audio: true, video: true});"
                        "return 'granted'; } catch (e) { return e.name; }");
  EXPECT_NE(audio, "NotAllowedError") << audio;
  EXPECT_NE(video, "granted");
  EXPECT_NE(both, "granted");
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
  EXPECT_EQ(window_->lastLoadError(), "web content process ended");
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
}  // namespace
}  // namespace quill::window
