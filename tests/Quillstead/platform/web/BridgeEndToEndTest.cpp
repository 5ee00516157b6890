// The page bridge end to end on a real WebKitGTK view: a site page hands over its session,
// starts a recording, receives statuses and live captions from the local WebSocket server,
// stops with a title; the meeting folder and the processing job follow.
#include <gtest/gtest.h>
#include <gtkmm/window.h>

#include <glib.h>

#include <filesystem>

#include "BridgeFakes.h"
#include "PageCall.h"
#include "TestHttpServer.h"
#include "TestWebSocketServer.h"
#include "WebPageServer.h"
#include "cloud/SiteCaptionNetwork.h"
#include "core/Json.h"
#include "platform/net/SoupCaptionSocket.h"
#include "platform/net/SoupTransport.h"
#include "platform/web/WebKitWindow.h"
#include "ui/UiTest.h"
#include "window/MainBridge.h"
#include "window/MainWindow.h"

namespace quill::window {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace uitest;
using nlohmann::json;
using quill::testing::TempFolder;
using test::ScriptedReply;
using test::TestHttpServer;
using test::TestWebSocketServer;
using test::WebPageServer;
using testing::FakePermissionCenter;
using testing::FakeCloud;
using testing::FakeNotices;

// A site page that shows what the bridge tells it: the latest status, the caption lines and the
// other events.
const char* recorderPage = R"(<!doctype html><html><head><meta charset="utf-8">
<title>Velto recorder</title><style>
body { font: 15px sans-serif; margin: 24px; }
#state { font-size: 22px; font-weight: bold; }
#captions p { margin: 4px 0; } .partial { color: #888; }
</style><script>
window.__statuses = []; window.__captions = []; window.__events = [];
velto.provideSession(async () => ({access_token: 'page-access-token', refresh_token: 'page-refresh'}));
velto.onStatus(function (e) {
  if (e.type === 'status') {
    __statuses.push(e);
    document.getElementById('state').textContent = e.state +
      (e.recording ? ' ' + e.recording.folder + ' ' + e.recording.elapsed.toFixed(1) + ' s' : '') +
      ' (' + __statuses.length + ' statuses)';
    document.getElementById('jobs').textContent = JSON.stringify(e.jobs);
  } else if (e.type === 'caption') {
    __captions.push(e);
    if (e.text) {
      const p = document.createElement('p'); p.textContent = e.t.toFixed(1) + ' s: ' + e.text;
      document.getElementById('captions').appendChild(p);
    }
    document.getElementById('caption-status').textContent = 'captions ' + e.status;
  } else {
    __events.push(e);
    document.getElementById('events').textContent += JSON.stringify(e) + '\n';
  }
});
</script></head><body><h1>Recorder</h1><div id="state">no status</div>
<div id="caption-status"></div><div id="captions"></div><h3>Jobs</h3><pre id="jobs"></pre>
<h3>Events</h3><pre id="events"></pre></body></html>)";

// Fixture for a real bridge and window over fakes, a local page server, a token endpoint and a
// scripted WebSocket captions server. Each test calls open() itself after SetUp, because a test
// may change fakes such as the cloud account first.
class BridgeEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skips the whole test when GTK cannot start, before any server is given a page or any
    // variable is set.
    if (!initGtk()) GTEST_SKIP() << "no display";
    // The data home points into the temporary folder before any window exists, so nothing the run
    // writes lands in the real home.
    g_setenv("XDG_DATA_HOME", home_.path().c_str(), TRUE);
    site_.page("/", recorderPage);
    // The window loads the site from this variable, so it opens the recorder page served here.
    g_setenv("VELTO_APP_URL", site_.url("/").c_str(), TRUE);
    // Every token request gets a fixed token and this test's captions address, so the caption
    // network connects to the scripted socket. The test later reads the Authorization header from
    // this request.
    tokens_.on("/api/stt-token", [this](const test::RecordedRequest&) {
      return ScriptedReply::json(
          json{{"token", "stt-token-e2e"}, {"url", captionsServer_.url("/v1/realtime")}}.dump());
    });
    // Every connection, whatever its index, gets the same four messages in order: a start, a
    // partial and two committed transcripts. Only the two committed texts are expected in
    // captions.json.
    captionsServer_.setScript([](std::size_t, const TestWebSocketServer::Record&) {
      return TestWebSocketServer::Script{
          std::nullopt,
          {R"({"message_type":"session_started"})",
           R"({"message_type":"partial_transcript","text":"hello fr"})",
           R"({"message_type":"committed_transcript","text":"hello from the socket"})",
           R"({"message_type":"committed_transcript","text":"第二行 second line"})"},
          false};
    });
    // Created up front so the recordings root exists before the session writes a meeting folder
    // into it.
    fs::create_directories(recordings_);
    // Local processing: after the stop, the fake counts one pipeline run, and the page waits for a
    // 'ready' event.
    processing_.local = true;
  }
  // The window holds a reference to *bridge_, so it is destroyed first. The URL variable is
  // cleared so later tests in the process do not inherit this page's address.
  void TearDown() override {
    window_.reset();
    bridge_.reset();
    g_unsetenv("VELTO_APP_URL");
  }

  void open() {
    // The trailing four braced fields stay default-constructed. Every other service is a fixture
    // member, so the test can inspect what the bridge did.
    bridge_ = std::make_unique<MainBridge>(BridgeServices{session_,
                                                          cloud_,
                                                          permissions_,
                                                          notices_,
                                                          processing_,
                                                          captionNetwork_,
                                                          clock_,
                                                          recordings_,
                                                          {},
                                                          {},
                                                          {},
                                                          {}});
    web::WebKitWindow::Options options;
    // The view keeps its web data under the temporary home, so no stored state carries over
    // between runs.
    options.dataDirectory = (home_ / "web").string();
    options.frameStore = &frames_;
    window_ = std::make_unique<MainWindow>(
        *bridge_, clock_,
        MainWindow::Config{"https://app.velto.ai/", "1.0", web::WebKitWindow::factory(options),
                           [this] { return recordings_; }});
    window_->show();
    ASSERT_TRUE(showAndWait(gtk()));
    // Waits up to 20 s for the page to report ready. The calls that follow need the page's script
    // and bridge in place.
    ASSERT_TRUE(pumpUntil([&] { return window_->pageReady(); }, 20s));
  }
  // The cast holds because the window was built from the WebKitWindow factory.
  Gtk::Window& gtk() { return static_cast<web::WebKitWindow*>(window_->view())->gtkWindow(); }

  json run(const std::string& body) { return testing::callInPage(*window_->view(), body); }
  // Reads the length of any page array or expression, e.g. count("__statuses").
  int count(const std::string& list) { return run("return " + list + ".length;").get<int>(); }
  // Waits 300 ms for painting, then pumps until the save callback answers or 10 s pass. It returns
  // the path on success and an empty string on failure or timeout, which the test checks.
  std::string snapshot(const std::string& step) {
    pumpFor(300ms);
    const fs::path dir = fs::path(QUILL_BINARY_DIR) / "ui-snapshots";
    fs::create_directories(dir);
    const fs::path file = dir / ("BridgeEndToEnd-" + step + ".png");
    std::optional<bool> saved;
    static_cast<web::WebKitWindow*>(window_->view())->savePageSnapshot(file.string(), [&](bool ok) {
      saved = ok;
    });
    pumpUntil([&] { return saved.has_value(); }, 10s);
    return saved.value_or(false) ? file.string() : std::string();
  }

  // Members are built in declaration order. recordings_ needs home_, session_ needs the clock,
  // fakes and recordings_, and captionNetwork_ needs transport_ and tokens_, so each appears after
  // what it uses.
  TempFolder home_;
  fs::path recordings_ = home_ / "recordings";
  TestClock clock_;
  testing::FakeRecorders recorders_;
  testing::FakePermissions microphone_;
  testing::FakeProcessing processing_;
  RecordingSession session_{{clock_, recorders_, microphone_, processing_, recordings_}};
  FakeCloud cloud_;
  FakePermissionCenter permissions_;
  FakeNotices notices_;
  WebPageServer site_;
  TestHttpServer tokens_;
  TestWebSocketServer captionsServer_;
  std::shared_ptr<HTTPTransport> transport_ = makeSoupTransport();
  // The Soup socket opener makes captions travel over a real WebSocket to captionsServer_.
  SiteCaptionNetwork captionNetwork_{*transport_, tokens_.baseUrl(), &openSoupCaptionSocket};
  MemoryDefaults frames_;
  std::unique_ptr<MainBridge> bridge_;
  std::unique_ptr<MainWindow> window_;
};

TEST_F(BridgeEndToEnd, RecordWithCaptionsStopAndProcess) {
  // With no account beforehand, the hand-over must record exactly one adopted session, carrying
  // the page's own access token.
  cloud_.account.reset();
  open();
  EXPECT_EQ(run("return (await velto.setSession(await velto._session())).email;"),
            "ann@example.com");
  ASSERT_EQ(cloud_.adopted.size(), 1u);
  EXPECT_EQ(cloud_.adopted[0].accessToken, "page-access-token");

  // The 'eng' language is checked twice later: in the socket's target and in session.json.
  const json started = run("return await velto.startRecording({language: 'eng'});");
  ASSERT_EQ(started["ok"], true) << started;
  const std::string folder = started["folder"];

  // Ten statuses a second while recording: each tick of the test clock brings one (after the
  // idle loop's last one-second sleep).
  clock_.advance(1s);
  pumpFor(50ms);
  const int before = count("__statuses");
  for (int i = 0; i < 10; ++i) {
    clock_.advance(100ms);
    pumpFor(20ms);
  }
  ASSERT_TRUE(pumpUntil([&] { return count("__statuses") >= before + 10; }, 10s));
  EXPECT_EQ(run("return __statuses[__statuses.length - 1].state;"), "recording");

  // Two captions carry text. Status goes to 'connecting' once, then 'live' for each of the four
  // socket messages, five entries in all.
  ASSERT_TRUE(pumpUntil([&] { return count("__captions.filter(c => c.text)") == 2; }, 20s));
  EXPECT_EQ(run("return __captions.map(c => c.status);"),
            json::array({"connecting", "live", "live", "live", "live"}));
  // The Bearer token proves that the caption network used the session the page handed over.
  EXPECT_EQ(tokens_.requestsTo("/api/stt-token").at(0).header("Authorization"),
            "Bearer page-access-token");
  EXPECT_NE(captionsServer_.records().at(0).target.find("language_code=eng"), std::string::npos);
  EXPECT_FALSE(snapshot("recording").empty());

  // Stopping gives back the folder that start named. The socket must then close with code 1000, a
  // normal WebSocket closure.
  const json stopped = run("return await velto.stopRecording({title: 'Design review'});");
  ASSERT_EQ(stopped["ok"], true) << stopped;
  EXPECT_EQ(stopped["folder"], folder);
  ASSERT_TRUE(
      pumpUntil([&] { return captionsServer_.records().at(0).closeCode.has_value(); }, 10s));
  EXPECT_EQ(captionsServer_.records().at(0).closeCode, 1000);

  // The meeting folder keeps the title given at stop and the language given at start.
  const json summary = quill::json::readObjectOrEmpty(recordings_ / folder / "session.json");
  EXPECT_EQ(summary["title"], "Design review");
  EXPECT_EQ(summary["language"], "eng");
  const json captions =
      quill::json::readFile(recordings_ / folder / "captions.json").value_or(json());
  // Only the committed transcripts are kept, in order, with non-ASCII text unchanged.
  ASSERT_EQ(captions.size(), 2u) << captions;
  EXPECT_EQ(captions[0]["text"], "hello from the socket");
  EXPECT_EQ(captions[1]["text"], "第二行 second line");

  // Waits for one 'ready' event that asks a question about the titled folder, after exactly one
  // pipeline run.
  ASSERT_TRUE(
      pumpUntil([&] { return count("__events.filter(e => e.type === 'ready')") == 1; }, 30s));
  EXPECT_EQ(processing_.pipelineRuns, 1);
  EXPECT_EQ(
      run("return __events.find(e => e.type === 'ready');"),
      (json{{"type", "ready"}, {"folder", folder}, {"title", "Design review"}, {"ask", true}}));
  // One more tick lets a status after processing reach the page before the last snapshot.
  clock_.advance(1s);
  pumpFor(100ms);
  EXPECT_FALSE(snapshot("processed").empty());
}

}  // namespace
}  // namespace quill::window
