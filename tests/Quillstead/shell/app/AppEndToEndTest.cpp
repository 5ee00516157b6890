// The installed app as a person meets it, under the private display, bus and sound server: a
// first launch with a fresh data home and its microphone check, a meeting recorded from the tray's
// panel after consent, uploaded with a click and processed by the backend stand-in into notes
// that open from the completion notice, one processed locally and read back by the notes server,
// and a quit from the menu in the middle of a recording. Every press is a real XTest event; the
// tray host and the notification server are the test's own, on the private bus.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "TestServices.h"
#include "../../TempFolder.h"
#include "../../recording/Tone.h"
#include "BackendStandIn.h"
#include "InstalledApp.h"
#include "WebPageServer.h"
#include "dbus/FakeNotificationServer.h"
#include "dbus/PrivateKeyring.h"
#include "dbus/TestStatusNotifierWatcher.h"
#include "platform/audiofile/CafTrackFiles.h"
#include "ui/AccessibleTree.h"
#include "ui/UiTest.h"

namespace quill {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::BackendStandIn;
using test::FakeNotificationServer;
using test::WebPageServer;
using testing::accessibleNames;
using testing::anyNameHas;
using testing::darkFill;
using testing::readJSON;
using testing::readmeScript;
using testing::readText;
using testing::TempFolder;
using testing::Tone;
using testing::wideWindow;
using testing::writeText;
using uitest::Region;
using uitest::WindowImage;

// The notes window's page: it lists the meetings of this machine through the bridge, loads the
// audio of the one its route names and plays it on a press of its Play button, and reports what
// it saw to the page server, with where the Play button lies once it shows. It holds no session of
// its own: the person signs in with the app's own window, so every upload carries the session that
// window won.
const char* notesPage = R"(<!doctype html><html><head><meta charset="utf-8"><title>Velto</title>
<style>body{font:15px sans-serif;margin:24px;color:#222} li{padding:6px 0}
#state{color:#555}
#play{position:absolute;left:24px;top:24px;width:160px;height:48px;border:0;border-radius:8px;
background:#1e88e5;color:#fff;font-size:16px;visibility:hidden}
h1{margin-top:72px}</style>
<script>
function report(name, body) {
  return fetch('/report/' + name, {method: 'POST', body: JSON.stringify(body)});
}
async function route(hash, via) {
  const listed = await velto.local();
  const meetings = (listed && listed.meetings) || [];
  const list = document.getElementById('list');
  list.textContent = '';
  for (const m of meetings) {
    const li = document.createElement('li');
    li.textContent = m.folder + (m.title ? ' ' + m.title : '') + (m.step ? ' (' + m.step + ')' : '');
    list.appendChild(li);
  }
  const match = (hash || '').match(/^#\/local\/(.+)$/);
  if (!match) return;
  const name = decodeURIComponent(match[1]);
  const shown = meetings.some(m => m.folder === name);
  document.getElementById('state').textContent = 'Opening ' + name;
  const audio = await velto.localAudio(name);
  const said = {folder: name, listed: shown, via: via};
  if (!audio || !audio.ok) { report('audio', Object.assign({error: audio}, said)); return; }
  const player = document.getElementById('player');
  const play = document.getElementById('play');
  player.onloadedmetadata = () => {
    play.style.visibility = 'visible';
    const r = play.getBoundingClientRect();
    const place = {x: r.left, y: r.top, width: r.width, height: r.height};
    report('audio', Object.assign({loaded: true, play: place}, said));
  };
  player.onplaying = () => {
    document.getElementById('state').textContent = 'Playing ' + name;
    report('audio', Object.assign({playing: true}, said));
  };
  player.onerror = () => report('audio', Object.assign({error: 'media error'}, said));
  play.onclick = () => player.play().catch(e => report('audio', Object.assign({error: String(e)}, said)));
  player.src = audio.url;
}
velto.onStatus(e => { if (e.type === 'open') route(e.hash, 'open'); });
route(location.hash, 'load');
</script></head><body><button id="play">Play</button><h1>Meetings</h1><div id="state"></div><ul id="list"></ul>
<audio id="player" controls></audio></body></html>)";

// The consent window's tick box, as a screen reader names it.
const char* consentBox =
    "I've told everyone in the meeting, and I have their consent where the law requires it";

std::optional<Region> largest(const std::optional<WindowImage>& image,
                              bool (*match)(const WindowImage::Pixel&)) {
  if (!image) return std::nullopt;
  auto found = uitest::regions(*image, match, 400);
  if (found.empty()) return std::nullopt;
  return found.front();
}

// Folders under `recordings` by name.
std::vector<fs::path> meetingFolders(const fs::path& recordings) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(recordings, ec))
    if (entry.is_directory()) out.push_back(entry.path());
  std::sort(out.begin(), out.end());
  return out;
}

// A member of a JSON file's object; `fallback` while the file is missing or half written.
template <class T>
T field(const fs::path& file, const char* key, T fallback) {
  const json value = readJSON(file);
  if (!value.is_object() || !value.contains(key)) return fallback;
  return value.value(key, fallback);
}

bool readableTrack(const fs::path& file) {
  auto reader = makeCafTrackFiles()->open(file);
  if (!reader || (*reader)->frameCount() <= 0) return false;
  std::vector<float> samples(4096 * (*reader)->channelCount());
  auto read = (*reader)->read(samples);
  return read && *read > 0;
}

class AppEndToEnd : public ::testing::Test, protected testing::InstalledApp {
 protected:
  void SetUp() override {
    QUILL_SKIP_WITHOUT(
        testing::haveSoundServer() && testing::haveDisplay() && testing::haveSessionBus(),
        "needs the private services of scripts/test-services.sh");
    ASSERT_TRUE(uitest::initGtk());
    // The desktop's keyring, unlocked as after a login: the app keeps its sign-in there.
    std::string why;
    ASSERT_TRUE(keyring_.start(&why)) << why;
    BackendStandIn::Options options;
    options.port = portTurn_.port();
    // The port's lock is ours, but a run that held it before may still be letting go of the
    // port as its process ends: it gets a generous while to do so.
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (!standIn_) {
      try {
        standIn_ = std::make_unique<BackendStandIn>(options);
      } catch (const std::exception& error) {
        if (std::chrono::steady_clock::now() < until) {
          std::this_thread::sleep_for(100ms);
          continue;
        }
        FAIL() << "the app under test is built to reach its site on 127.0.0.1:"
               << portTurn_.port() << ": " << error.what();
      }
    }
    install();
    // Tokens expire on the wall clock for the app: the stand-in's clock moves up to it.
    const std::int64_t now = std::time(nullptr);
    if (now > standIn_->now()) standIn_->advance(std::chrono::seconds(now - standIn_->now()));
    site_.page("/", notesPage);

    watcher_.start();
    ASSERT_TRUE(uitest::pumpUntil([&] { return watcher_.owned() && notices_.owned(); }, 10s));
  }

  void TearDown() override { killApp(); }

  // The layout `cmake --install` makes, with the app built for the stand-in's origin in the
  // place of `quillstead`: the site origin is compiled in, and this copy of the same entry names
  // the loopback port the test's stand-in listens on.
  void install() {
    ASSERT_TRUE(testing::installBuild(prefix_, logs_ / "install.txt"))
        << readText(logs_ / "install.txt");
    fs::copy_file(QUILLSTEAD_E2E_EXE_PREFIX + std::to_string(portTurn_.port()),
                  prefix_ / "bin" / "quillstead",
                  fs::copy_options::overwrite_existing);
    const fs::path share = prefix_ / "share" / "quillstead";
    if (fresh_) return;  // what the README's install gives: no configuration, no script
    writeText(share / "web-config.json",
              json{{"url", standIn_->baseUrl()}, {"key", standIn_->apiKey()}}.dump());
    fs::create_directories(share / "pipeline");
    fs::copy_file(fs::path(QUILL_SOURCE_DIR) / "tests/Quillstead/cloud/fixtures/process_meeting.py",
                  share / "pipeline" / "process_meeting.py", fs::copy_options::overwrite_existing);
  }

  std::vector<std::string> environment() const { return testing::appEnvironment(home_); }

  void launch(const std::vector<std::string>& arguments = {}) {
    ASSERT_LE(app_, 0) << "the app still runs";
    std::vector<std::string> argv = {(prefix_ / "bin" / "quillstead").string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto env = environment();
    env.push_back("VELTO_APP_URL=" + site_.url("/"));
    ASSERT_TRUE(startApp(argv, env, logs_));
    launchedAt_ = std::chrono::steady_clock::now();
  }

  static bool panelWidth(int w) { return w <= 400; }
  // An alert (the upload question, the outcome) carries the app's name, as the panel does; it is
  // wider than the panel.
  static constexpr const char* alertTitle = "^Velto$";
  static bool alertWidth(int w) { return w > 400 && w <= 600; }

  // The panel, shown from the tray item as a host would on a click of the icon.
  unsigned long showPanel() {
    if (auto shown = window("^Velto$", panelWidth)) return *shown;
    EXPECT_FALSE(watcher_.registrations().empty());
    if (watcher_.registrations().empty()) return 0;
    EXPECT_TRUE(watcher_.activate(watcher_.registrations().back(), 1200, 10));
    return waitWindow("^Velto$", panelWidth, 20s).value_or(0);
  }

  bool requested(const std::string& prefix, std::chrono::seconds limit = 60s) {
    return uitest::pumpUntil(
        [&] {
          for (const auto& r : standIn_->requests())
            if (r.path.starts_with(prefix)) return true;
          return false;
        },
        limit);
  }
  std::size_t meetingRequests() const {
    std::size_t n = 0;
    for (const auto& r : standIn_->requests())
      if (r.path.starts_with("/rest/") || r.path.starts_with("/storage/") ||
          r.path.starts_with("/api/meetings"))
        ++n;
    return n;
  }

  std::string defaults() const {
    return readText(home_ / "config" / "Quillstead" / "defaults.ini");
  }
  fs::path recordings() const { return home_ / "data" / "Quillstead" / "recordings"; }
  fs::path tones() const {
    fs::create_directories(home_ / "tones");
    return home_ / "tones";
  }

  // The meeting that appears after `before` folders, once it has both tracks and a summary.
  std::optional<fs::path> newMeeting(std::size_t before, std::chrono::seconds limit = 60s) {
    std::optional<fs::path> found;
    uitest::pumpUntil(
        [&] {
          auto folders = meetingFolders(recordings());
          if (folders.size() <= before) return false;
          found = folders.back();
          // The summary follows the tracks once both recorders run.
          return fs::exists(*found / "mic.caf") && fs::exists(*found / "system.caf") &&
                 fs::exists(*found / "session.json");
        },
        limit);
    return found;
  }

  // Answers an upload question with a real click on its button "Upload", else on "Keep it on
  // this computer", once it asks.
  ::testing::AssertionResult answerUpload(bool upload, const std::string& snapshot) {
    auto alert = waitWindow(alertTitle, alertWidth, 60s);
    if (!alert) return ::testing::AssertionFailure() << "no upload question\n" << appLog();
    return answerAlert(*alert, upload ? "Upload" : "Keep it on this computer", snapshot);
  }

  // A press on Quit in the panel shown from the tray. That panel hides when another window
  // takes the focus, so it is shown again where it has gone.
  ::testing::AssertionResult quitFromMenu(const std::string& snapshot) {
    ::testing::AssertionResult pressed = ::testing::AssertionFailure() << "no panel to quit from";
    for (int attempt = 0; attempt < 3 && !pressed; ++attempt)
      if (const unsigned long panel = showPanel())
        pressed = pressPictured(panel, "button", "Quit", snapshot);
    return pressed;
  }

  // The panel shown from the tray, with the account `email` signed in (or none: signed out), as
  // a screen reader reads it.
  bool panelSignedIn(const std::optional<std::string>& email) {
    return uitest::pumpUntil(
        [&] {
          if (!showPanel()) return false;
          const auto names = accessibleNames(app_);
          const bool in = email && anyNameHas(names, *email) &&
                          std::count(names.begin(), names.end(), "Sign out") > 0;
          const bool out = !email && std::count(names.begin(), names.end(), "Sign in") > 0;
          return in || out;
        },
        20s);
  }

  void firstLaunch();
  void signInWithTheAppsWindow();
  void recordWithConsent();
  void uploadToTheCloud();
  void processLocally();
  void quitWhileRecording();

  // First, so it is held before the logs folder below is emptied and until everything after it
  // has gone: other runs of this test may run at the same time, each on its own port.
  quill::testing::PortTurn portTurn_{QUILL_E2E_SITE_PORTS};
  std::unique_ptr<BackendStandIn> standIn_;
  WebPageServer site_;
  quill::testing::TestStatusNotifierWatcher watcher_{true};
  FakeNotificationServer notices_;
  TempFolder prefixFolder_, homeFolder_, keyringFolder_;
  test::PrivateKeyring keyring_{keyringFolder_.path()};
  // The app's output and the notes server's exchange, kept after the run for a reader.
  fs::path logs_ = [this] {
    const fs::path dir = fs::path(QUILL_BINARY_DIR) / "test-logs" / "AppEndToEnd" /
                         std::to_string(portTurn_.port());
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
  }();
  fs::path prefix_ = prefixFolder_.path();
  fs::path home_ = homeFolder_.path();
  std::chrono::steady_clock::time_point launchedAt_;
  fs::path cloudMeeting_;
  std::size_t requestsAfterCloud_ = 0;
  bool fresh_ = false;
};

// A fresh data home: the permission window opens by itself about a second after launch, and its
// test recording with tones on both tracks passes, is kept, mixed and offered for upload.
void AppEndToEnd::firstLaunch() {
  ASSERT_FALSE(fs::exists(home_ / "data" / "Quillstead"));
  Tone system(tones(), "quill_sink", 440);
  Tone voice(tones(), "virtual_mic", 660);
  ASSERT_TRUE(system.playing() && voice.playing());
  ASSERT_NO_FATAL_FAILURE(launch());
  auto permissions = waitWindow("^Velto Permissions$", {}, 30s);
  ASSERT_TRUE(permissions) << appLog();
  EXPECT_GE(std::chrono::steady_clock::now() - launchedAt_, 800ms);
  // The tray item registered with the test's watcher, so the panel stays closed.
  EXPECT_TRUE(uitest::pumpUntil([&] { return watcher_.registrations().size() == 1; }, 10s));
  EXPECT_FALSE(window("^Velto$", panelWidth));
  ASSERT_TRUE(waitWindow("^Velto$", wideWindow)) << "the notes window did not open";

  ASSERT_TRUE(pressPictured(*permissions, "button", "Test", "AppEndToEnd-permission-ready"));
  const auto folder = newMeeting(0);
  ASSERT_TRUE(folder) << appLog();
  ASSERT_TRUE(uitest::pumpUntil(
      [&] { return defaults().find("permissionTestPassed=true") != std::string::npos; }, 60s))
      << defaults() << appLog();
  // Kept and mixed like any meeting, then offered for upload (a question that holds the app's
  // input until answered): kept on this machine here.
  ASSERT_TRUE(uitest::pumpUntil([&] { return fs::exists(*folder / "mix.m4a"); }, 60s));
  ASSERT_TRUE(answerUpload(false, "AppEndToEnd-upload-question-test-recording"));
  // The question's record is there while it is asked; the answer changes its state.
  EXPECT_TRUE(uitest::pumpUntil(
      [&] { return field(*folder / "upload.json", "state", std::string()) == "skipped"; }, 20s))
      << "upload.json: " << readText(*folder / "upload.json");
  ASSERT_TRUE(pressPictured(*permissions, "button", "Done", "AppEndToEnd-permission-passed"));
  EXPECT_TRUE(uitest::pumpUntil([&] { return !window("^Velto Permissions$"); }, 10s));
  EXPECT_EQ(meetingRequests(), 0u);
}

// Signing in with the app's own window, with an e-mailed code. The panel's "Sign in" hands the
// person to the site's sign-in in the notes window; the app's own window is what the launch with
// "--show-login" opens, on a cloud object of its own, which keeps the session in the keyring.
// The next launch takes it from there: the panel names the account, and the upload that follows
// carries the token the backend issued to this sign-in.
void AppEndToEnd::signInWithTheAppsWindow() {
  ASSERT_TRUE(panelSignedIn(std::nullopt)) << "the panel offers no Sign in\n" << appLog();
  uitest::captureWindow(showPanel(), "AppEndToEnd-panel-signed-out");
  ASSERT_TRUE(quitFromMenu("AppEndToEnd-panel-quit-to-sign-in"));
  ASSERT_EQ(waitExit(30s), 0) << appLog();

  ASSERT_NO_FATAL_FAILURE(launch({"--show-login"}));
  auto login = waitWindow("^Velto Sign in$", {}, 30s);
  ASSERT_TRUE(login) << appLog();
  EXPECT_GE(std::chrono::steady_clock::now() - launchedAt_, 800ms);
  ASSERT_TRUE(typeIn(*login, "Email", "ada@example.com"));
  ASSERT_TRUE(pressPictured(*login, "button", "Send code", "AppEndToEnd-sign-in-email"));
  ASSERT_TRUE(uitest::pumpUntil([&] { return !standIn_->outbox().empty(); }, 20s)) << appLog();
  ASSERT_EQ(standIn_->outbox().size(), 1u);
  EXPECT_EQ(standIn_->outbox()[0].first, "ada@example.com");
  // The code field slides in under the address once the code is sent.
  ASSERT_TRUE(typeIn(*login, "Code", standIn_->outbox()[0].second));
  uitest::captureWindow(*login, "AppEndToEnd-sign-in-sent");
  ASSERT_TRUE(pressPictured(*login, "button", "Sign in", "AppEndToEnd-sign-in-code"));
  if (!uitest::pumpUntil([&] { return !window("^Velto Sign in$"); }, 20s)) {
    uitest::captureWindow(*login, "AppEndToEnd-sign-in-stayed");
    FAIL() << "the sign-in window stayed open; the app reads:" << testing::namesRead(app_)
           << "\nthe display: " << uitest::describeDisplay() << "\n"
           << appLog();
  }
  ASSERT_TRUE(requested("/auth/v1/verify", 5s));

  ASSERT_TRUE(quitFromMenu("AppEndToEnd-panel-quit-after-sign-in"));
  ASSERT_EQ(waitExit(30s), 0) << appLog();
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_TRUE(uitest::pumpUntil(
      [&] { return watcher_.registrations().size() == std::size_t(launches_); }, 30s));
  // The account's e-mail stands above "Sign out" where "Sign in" stood.
  EXPECT_TRUE(panelSignedIn("ada@example.com")) << "the panel does not show the account\n"
                                                << appLog();
  uitest::captureWindow(showPanel(), "AppEndToEnd-panel-signed-in");
  EXPECT_FALSE(window("^Velto Sign in$"));
}

// Record from the panel shown by the tray: consent first, with real clicks, then the meeting
// records with moving meters, and Stop after five seconds.
void AppEndToEnd::recordWithConsent() {
  Tone system(tones(), "quill_sink", 523);
  Tone voice(tones(), "virtual_mic", 330);
  const std::size_t before = meetingFolders(recordings()).size();
  unsigned long panel = showPanel();
  ASSERT_NE(panel, 0u);
  ASSERT_TRUE(pressPictured(panel, "button", "Record", "AppEndToEnd-panel-idle"));

  auto consent = waitWindow("^Before you record$", {}, 20s);
  ASSERT_TRUE(consent) << appLog();
  ASSERT_TRUE(pressPictured(*consent, "checkbox", consentBox, "AppEndToEnd-consent"));
  ASSERT_TRUE(pressPictured(*consent, "button", "Start recording", "AppEndToEnd-consent-ticked"));
  ASSERT_TRUE(uitest::pumpUntil(
      [&] { return defaults().find("recordingConsentVersion=") != std::string::npos; }, 10s))
      << defaults();

  const auto folder = newMeeting(before);
  ASSERT_TRUE(folder) << appLog();
  cloudMeeting_ = *folder;
  EXPECT_TRUE(fs::exists(*folder / "session.json"));
  panel = showPanel();
  ASSERT_NE(panel, 0u);
  ASSERT_TRUE(waitPressableIn(panel, "button", "Stop"));
  uitest::pumpFor(1s);
  auto first = uitest::captureWindow(panel, "AppEndToEnd-panel-recording");
  uitest::pumpFor(1500ms);
  auto second = uitest::captureWindow(panel, "AppEndToEnd-panel-recording-later");
  ASSERT_TRUE(first && second);
  // The meters sit above Stop (the panel's dark button now), right of the track names; with
  // tones playing both show a level (a fill darker than the empty track), in each picture.
  auto stop = largest(second, darkFill);
  ASSERT_TRUE(stop);
  auto level = [](const WindowImage::Pixel& p) { return p.r + p.g + p.b < 600; };
  for (const auto* image : {&*first, &*second})
    EXPECT_GT(uitest::countPixels(*image, 80, 40, image->width - 120, stop->y - 70, level), 200)
        << "the meters show no level";
  uitest::pumpFor(2500ms);  // five seconds of meeting in all
  ASSERT_TRUE(pressIn(panel, "button", "Stop"));
  ASSERT_TRUE(
      uitest::pumpUntil([&] { return field(*folder / "session.json", "finished", false); }, 20s))
      << appLog();
  EXPECT_TRUE(readableTrack(*folder / "mic.caf"));
  EXPECT_TRUE(readableTrack(*folder / "system.caf"));
}

// Cloud processing: the upload question, a click on Upload, the meeting row and the audio at the
// stand-in, and a draft followed by the full version.
void AppEndToEnd::uploadToTheCloud() {
  const fs::path folder = cloudMeeting_;
  const std::string name = folder.filename().string();
  ASSERT_TRUE(answerUpload(true, "AppEndToEnd-upload-question"));
  ASSERT_TRUE(requested("/rest/v1/meetings")) << appLog();
  ASSERT_TRUE(requested("/storage/v1/object/recordings/"));
  ASSERT_TRUE(requested("/api/meetings/from-audio"));
  // Every request of the meeting carries the session of the app's own sign-in: the only one the
  // stand-in ever issued, after the one e-mailed code.
  std::size_t codes = 0, verified = 0, carried = 0;
  std::set<std::string> tokens;
  for (const auto& r : standIn_->requests()) {
    codes += r.path == "/auth/v1/otp";
    verified += r.path == "/auth/v1/verify";
    if (!r.path.starts_with("/rest/v1/meetings") && !r.path.starts_with("/storage/") &&
        !r.path.starts_with("/api/meetings"))
      continue;
    const std::string bearer = r.header("Authorization").value_or("");
    EXPECT_TRUE(bearer.starts_with("Bearer ") && standIn_->tokenLive(bearer.substr(7)))
        << r.method << " " << r.path << " without the signed-in session";
    tokens.insert(bearer.substr(7));
    ++carried;
  }
  EXPECT_EQ(codes, 1u);
  EXPECT_EQ(verified, 1u);
  EXPECT_GE(carried, 3u);
  // The app says much in its debug output, but never the token.
  for (int launch = 1; launch <= launches_; ++launch) {
    const std::string out = readText(logs_ / ("app-" + std::to_string(launch) + ".txt"));
    for (const std::string& token : tokens)
      EXPECT_EQ(out.find(token), std::string::npos) << "the token in app-" << launch << ".txt";
  }
  // The job file says "done" a moment before the decisions log does.
  const fs::path decisions = home_ / "data" / "Quillstead" / "upload-decisions.log";
  ASSERT_TRUE(uitest::pumpUntil(
      [&] {
        std::error_code ec;
        return fs::exists(folder / "cloud.json", ec) &&
               field(folder / "cloud.json", "state", std::string()) == "done" &&
               readText(decisions).find("cloud process done folder=" + name) != std::string::npos;
      },
      90s))
      << readText(folder / "cloud.json") << appLog();
  EXPECT_EQ(field(folder / "upload.json", "state", std::string()), "done");
  const std::string log = readText(decisions);
  for (const std::string& step :
       {"upload decision folder=" + name + " decision=consented how=mouse click on 「Upload」",
        "cloud process audio done folder=" + name, "cloud process draft done folder=" + name,
        "cloud process done folder=" + name})
    EXPECT_NE(log.find(step), std::string::npos) << step << "\n" << log;
  const json job = readJSON(folder / "cloud.json");
  ASSERT_EQ(standIn_->meetings().size(), 1u);
  EXPECT_EQ(standIn_->meetings()[0]["id"], job["meeting_id"]);
  EXPECT_EQ(standIn_->meetings()[0]["notes"], "full notes");
  ASSERT_EQ(standIn_->objects().size(), 1u);
  const auto& audio = standIn_->objects().begin()->second;
  EXPECT_EQ(audio.contentType, "audio/mp4");
  EXPECT_EQ(audio.size, fs::file_size(folder / "mix.m4a"));
  EXPECT_TRUE(requested("/api/meetings/" + job.value("meeting_id", "?") + "/full", 5s));

  // The outcome, told in an alert of its own: OK, its suggested answer.
  auto told = waitWindow(alertTitle, alertWidth, 20s);
  ASSERT_TRUE(told) << "no word that the meeting is on the site\n" << appLog();
  ASSERT_TRUE(answerAlert(*told, "OK", "AppEndToEnd-uploaded"));
  EXPECT_TRUE(uitest::pumpUntil([&] { return !window(alertTitle, alertWidth); }, 10s));

  requestsAfterCloud_ = meetingRequests();
}

// Local mode, switched on in the settings while the app is quit, as a person would: the fixture
// script writes notes.json and a finished full version, whose completion notice's View action
// opens the notes window on the meeting (the page lists it through the bridge and plays its
// audio), and the notes server on the same data home lists the meeting and finds a word of its
// transcript.
void AppEndToEnd::processLocally() {
  ASSERT_TRUE(quitFromMenu("AppEndToEnd-panel-before-quit"));
  ASSERT_EQ(waitExit(30s), 0) << appLog();
  std::ofstream(home_ / "config" / "Quillstead" / "defaults.ini", std::ios::app)
      << "VELTO_LOCAL_PIPELINE=true\n";
  ASSERT_NE(defaults().find("[defaults]"), std::string::npos);

  Tone system(tones(), "quill_sink", 392);
  Tone voice(tones(), "virtual_mic", 587);
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_TRUE(uitest::pumpUntil(
      [&] { return watcher_.registrations().size() == std::size_t(launches_); }, 30s));
  const std::size_t before = meetingFolders(recordings()).size();
  unsigned long panel = showPanel();
  ASSERT_NE(panel, 0u);
  ASSERT_TRUE(pressPictured(panel, "button", "Record", "AppEndToEnd-panel-local"));
  // Consent was given once: no window asks again.
  const auto folder = newMeeting(before);
  ASSERT_TRUE(folder) << appLog();
  EXPECT_FALSE(window("^Before you record$"));
  EXPECT_FALSE(window("^Velto Permissions$"));
  // What the fixture processing script is to do with this meeting: a mix to play and a finished
  // full version, as the real script leaves them.
  writeText(*folder / "plan.json", R"({"mix":true,"full_version":true})");
  panel = showPanel();
  ASSERT_NE(panel, 0u);
  uitest::pumpFor(4s);  // the meeting's length
  ASSERT_TRUE(pressPictured(panel, "button", "Stop", "AppEndToEnd-panel-local-recording"));
  ASSERT_TRUE(uitest::pumpUntil([&] { return fs::exists(*folder / "notes.json"); }, 90s))
      << readText(*folder / "pipeline.log") << appLog();
  const std::string name = folder->filename().string();

  ASSERT_TRUE(uitest::pumpUntil([&] { return !notices_.notices().empty(); }, 30s)) << appLog();
  uitest::pumpFor(1s);  // a page that opened the meeting by itself has reported by now
  const auto notice = notices_.notices().back();
  std::vector<std::string> titles;
  std::string view;
  for (const auto& [key, title] : notice.actions) {
    titles.push_back(title);
    if (title == "View") view = key;
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"", "View", "Dismiss"}));
  // The app's own icon as installed, not the sign a server shows for a notice without one.
  const auto icon = notice.hints.find("image-path");
  ASSERT_NE(icon, notice.hints.end());
  EXPECT_EQ(icon->second,
            (prefix_ / "share/icons/hicolor/128x128/apps/ai.kelmorand.velto.png").string());
  EXPECT_TRUE(fs::is_regular_file(icon->second));
  ASSERT_FALSE(view.empty());
  const std::size_t reported = site_.reports("audio").size();
  notices_.invoke(notice.id, view);
  auto report = [&](const char* key) -> std::optional<json> {
    const auto all = site_.reports("audio");
    for (std::size_t i = reported; i < all.size(); ++i) {
      const json body = json::parse(all[i], nullptr, false);
      if (body.is_object() && (body.contains(key) || body.contains("error"))) return body;
    }
    return std::nullopt;
  };
  ASSERT_TRUE(uitest::pumpUntil([&] { return report("loaded").has_value(); }, 30s)) << appLog();
  const json loaded = *report("loaded");
  EXPECT_EQ(loaded.value("folder", ""), name) << loaded.dump();
  EXPECT_EQ(loaded.value("via", ""), "open") << loaded.dump();
  EXPECT_EQ(loaded.value("listed", false), true) << loaded.dump();
  ASSERT_TRUE(loaded.contains("loaded")) << loaded.dump();
  // Played as a person plays it: a real click on the page's Play button, where the page says it
  // lies in the web view (the page's own parts are out of the accessibility bus's reach here).
  auto notes = waitWindow("^Velto$", wideWindow);
  ASSERT_TRUE(notes);
  uitest::captureWindow(*notes, "AppEndToEnd-notes-window");
  const json play = loaded.value("play", json::object());
  ASSERT_TRUE(pressAtIn(*notes, "widget", "Meetings and notes",
                        int(play.value("x", 0.0) + play.value("width", 0.0) / 2),
                        int(play.value("y", 0.0) + play.value("height", 0.0) / 2)))
      << loaded.dump();
  ASSERT_TRUE(uitest::pumpUntil([&] { return report("playing").has_value(); }, 20s)) << appLog();
  EXPECT_TRUE(report("playing")->contains("playing")) << report("playing")->dump();
  uitest::pumpFor(500ms);
  uitest::captureWindow(*notes, "AppEndToEnd-notes-window-playing");

  // The notes server as an AI client starts it, on the same data home, where the person let
  // this client read transcripts.
  writeText(home_ / "data" / "Quillstead" / "agents.json",
            R"({"agents":{"cli":{"tools":{"read_transcripts":true}}}})");
  const fs::path in = logs_ / "mcp-in.jsonl", out = logs_ / "mcp-out.jsonl";
  std::ofstream(in)
      << R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"e2e","version":"1"}}})"
      << "\n"
      << R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
      << "\n"
      << R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"
      << "\n"
      << R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"list_meetings","arguments":{}}})"
      << "\n"
      << R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"search_transcripts","arguments":{"query":"zeppelin"}}})"
      << "\n";
  std::string command = "env -i";
  for (const auto& e : environment()) command += " '" + e + "'";
  command += " '" + (prefix_ / "bin" / "velto-mcp").string() + "' --client cli < '" + in.string() +
             "' > '" + out.string() + "' 2> '" + (logs_ / "mcp-err.txt").string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << readText(logs_ / "mcp-err.txt");
  std::map<int, json> answers;
  std::istringstream lines(readText(out));
  for (std::string line; std::getline(lines, line);) {
    const json answer = json::parse(line, nullptr, false);
    if (answer.is_object() && answer.contains("id")) answers[answer["id"].get<int>()] = answer;
  }
  ASSERT_EQ(answers.size(), 4u) << readText(out) << readText(logs_ / "mcp-err.txt");
  EXPECT_TRUE(answers[1].contains("result"));
  EXPECT_NE(answers[2].dump().find("search_transcripts"), std::string::npos);
  EXPECT_NE(answers[3].dump().find(name), std::string::npos) << answers[3].dump();
  EXPECT_NE(answers[3].dump().find("Zeppelin review"), std::string::npos) << answers[3].dump();
  EXPECT_NE(answers[4].dump().find("zeppelin budget"), std::string::npos) << answers[4].dump();
  EXPECT_NE(answers[4].dump().find(name), std::string::npos) << answers[4].dump();
  // A processed meeting is offered like any other: kept on this machine here.
  if (waitWindow(alertTitle, alertWidth, 10s)) {
    ASSERT_TRUE(answerUpload(false, "AppEndToEnd-upload-question-local"));
  }
}

// Quit from the menu while a third meeting records: its files are finished and readable, and
// nothing processes or uploads it.
void AppEndToEnd::quitWhileRecording() {
  Tone system(tones(), "quill_sink", 494);
  Tone voice(tones(), "virtual_mic", 294);
  const std::size_t before = meetingFolders(recordings()).size();
  const unsigned long panel = showPanel();
  ASSERT_NE(panel, 0u);
  ASSERT_TRUE(pressPictured(panel, "button", "Record", "AppEndToEnd-panel-third"));
  const auto folder = newMeeting(before);
  ASSERT_TRUE(folder) << appLog();
  uitest::pumpFor(3s);  // the meeting's length
  ASSERT_TRUE(quitFromMenu("AppEndToEnd-panel-quit-while-recording"));
  ASSERT_EQ(waitExit(30s), 0) << appLog();
  EXPECT_EQ(field(*folder / "session.json", "finished", false), true);
  EXPECT_TRUE(readableTrack(*folder / "mic.caf"));
  EXPECT_TRUE(readableTrack(*folder / "system.caf"));
  for (const char* file : {"notes.json", "notes.html", "pipeline.log", "upload.json", "cloud.json"})
    EXPECT_FALSE(fs::exists(*folder / file)) << file;
  EXPECT_EQ(meetingRequests(), requestsAfterCloud_);
}

TEST_F(AppEndToEnd, FromFirstLaunchToNotesAndAQuitWhileRecording) {
  standIn_->scriptProcessing(
      BackendStandIn::Route::fromAudio,
      {R"({"stage":"transcribing"})",
       R"({"done":true,"full":{"engine":"tab","run":"run-1"},"warnings":[]})"});
  {
    SCOPED_TRACE("first launch and the microphone check");
    ASSERT_NO_FATAL_FAILURE(firstLaunch());
  }
  {
    SCOPED_TRACE("signing in with the app's own window");
    ASSERT_NO_FATAL_FAILURE(signInWithTheAppsWindow());
  }
  {
    SCOPED_TRACE("recording from the tray's panel after consent");
    ASSERT_NO_FATAL_FAILURE(recordWithConsent());
  }
  {
    SCOPED_TRACE("upload, cloud processing, the notice and the notes window");
    ASSERT_NO_FATAL_FAILURE(uploadToTheCloud());
  }
  {
    SCOPED_TRACE("local processing read back by the notes server");
    ASSERT_NO_FATAL_FAILURE(processLocally());
  }
  {
    SCOPED_TRACE("quit from the menu while recording");
    ASSERT_NO_FATAL_FAILURE(quitWhileRecording());
  }
}

// An install as the README's command makes it: no web service configuration, no processing
// script. Consent and the microphone check are stored as given, so only the panel is in the way.
class AppFreshInstall : public AppEndToEnd {
 protected:
  void SetUp() override {
    fresh_ = true;
    AppEndToEnd::SetUp();
  }
  // The microphone check passed and consent given, as stored by an earlier run.
  void consentGiven() {
    writeText(home_ / "config" / "Quillstead" / "defaults.ini",
              "[defaults]\npermissionTestPassed=true\nrecordingConsentAt=2026-12-01T10:00:00Z\n"
              "recordingConsentVersion=2026-10-16\n");
  }
  // The app launched, then Record and Stop pressed in the tray's panel, its pictures named
  // `snapshots`-panel-idle and -recording: the new meeting's folder.
  void recordAndStop(const std::string& snapshots, std::optional<fs::path>& folder) {
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_TRUE(uitest::pumpUntil([&] { return watcher_.registrations().size() == 1; }, 30s))
        << appLog();
    ASSERT_TRUE(waitWindow("^Velto$", wideWindow)) << "the notes window did not open";
    ASSERT_TRUE(pressInPanel("Record", snapshots + "-panel-idle"));
    folder = newMeeting(0);
    ASSERT_TRUE(folder) << appLog();
    uitest::pumpFor(2s);  // the meeting's length
    ASSERT_TRUE(pressInPanel("Stop", snapshots + "-panel-recording"));
  }
  // A real click on the button `name` of the panel shown from the tray, once it offers it. The
  // panel hides when another window takes the focus (the notes window that raises itself at
  // launch): the tray is asked again where it has gone.
  ::testing::AssertionResult pressInPanel(const std::string& name, const std::string& snapshot) {
    ::testing::AssertionResult pressed = ::testing::AssertionFailure() << "no panel";
    for (int attempt = 0; attempt < 3 && !pressed; ++attempt)
      if (const unsigned long panel = showPanel())
        pressed = pressPictured(panel, "button", name, snapshot);
    return pressed;
  }
};

TEST_F(AppFreshInstall, StopSaysWhereTheRecordingIsAndWhatNotesNeedThenAConfigurationIsTakenUp) {
  consentGiven();
  ASSERT_FALSE(fs::exists(prefix_ / "share" / "quillstead" / "web-config.json"));
  ASSERT_FALSE(fs::exists(prefix_ / "share" / "quillstead" / "pipeline"));
  const fs::path configFile = home_ / "config" / "Quillstead" / "web-config.json";
  const fs::path scriptFile = home_ / "data" / "Quillstead" / "pipeline" / "process_meeting.py";

  Tone system(tones(), "quill_sink", 523);
  Tone voice(tones(), "virtual_mic", 330);
  std::optional<fs::path> folder;
  ASSERT_NO_FATAL_FAILURE(recordAndStop("AppFreshInstall", folder));

  // At once, one notice: the recording is kept there, and notes need one of two files.
  ASSERT_TRUE(uitest::pumpUntil([&] { return !notices_.notices().empty(); }, 30s)) << appLog();
  uitest::pumpFor(1s);
  ASSERT_EQ(notices_.notices().size(), 1u);
  const auto notice = notices_.notices().front();
  EXPECT_EQ(notice.summary, "Recording saved, no notes yet");
  EXPECT_NE(notice.body.find("The recording is in " + folder->string()), std::string::npos)
      << notice.body;
  EXPECT_NE(notice.body.find("Notes need a web service configuration in " + configFile.string() +
                             " or the processing script in " + scriptFile.string()),
            std::string::npos)
      << notice.body;
  // The panel says the same for this meeting, with its folder to open; nothing was deleted.
  unsigned long panel = showPanel();
  ASSERT_NE(panel, 0u);
  EXPECT_TRUE(waitPressableIn(panel, "button", "Open folder")) << "no Open folder button";
  uitest::captureWindow(panel, "AppFreshInstall-panel-no-notes");
  EXPECT_NE(appLog().find("cannot process " + folder->string()), std::string::npos) << appLog();
  EXPECT_EQ(field(*folder / "status.json", "step", std::string()), "failed");
  EXPECT_NE(field(*folder / "status.json", "detail", std::string()).find(configFile.string()),
            std::string::npos);
  EXPECT_TRUE(readableTrack(*folder / "mic.caf"));
  EXPECT_TRUE(readableTrack(*folder / "system.caf"));
  EXPECT_EQ(field(*folder / "session.json", "finished", false), true);

  // A configuration in the person's own folder, no rebuild: the next launch takes it, takes up
  // the meeting, and processing it from the panel leads to the upload question, which a build
  // without a backend never asks; signed out, it offers to sign in and upload.
  ASSERT_TRUE(quitFromMenu("AppFreshInstall-panel-quit"));
  ASSERT_EQ(waitExit(30s), 0) << appLog();
  writeText(configFile, json{{"url", standIn_->baseUrl()}, {"key", standIn_->apiKey()}}.dump());
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_TRUE(uitest::pumpUntil([&] { return watcher_.registrations().size() == 2; }, 30s))
      << appLog();
  ASSERT_TRUE(waitWindow("^Velto$", wideWindow)) << "the notes window did not open";
  ASSERT_TRUE(pressInPanel("Process again", "AppFreshInstall-panel-configured"));
  ASSERT_TRUE(uitest::pumpUntil([&] { return fs::exists(*folder / "mix.m4a"); }, 60s))
      << appLog();
  EXPECT_EQ(meetingFolders(recordings()).size(), 1u) << "processed without recording again";
  auto question = waitWindow(alertTitle, alertWidth, 60s);
  ASSERT_TRUE(question) << "no upload question\n" << appLog();
  ASSERT_TRUE(waitPressableIn(*question, "button", "Sign in and upload"))
      << "signed out, the question does not offer to sign in and upload";
  uitest::captureWindow(*question, "AppFreshInstall-upload-question");
  ASSERT_TRUE(answerUpload(false, "AppFreshInstall-upload-question-answered"));
  // The question's record is there while it is asked; the answer changes its state.
  EXPECT_TRUE(uitest::pumpUntil(
      [&] { return field(*folder / "upload.json", "state", std::string()) == "skipped"; }, 20s))
      << "upload.json: " << readText(*folder / "upload.json");
  ASSERT_TRUE(quitFromMenu("AppFreshInstall-panel-quit-configured"));
  EXPECT_EQ(waitExit(30s), 0) << appLog();
}

// A fresh install and the README's example script, put where the README says, with nothing
// else: Process again from the panel makes notes that the panel, the completion notice, the notes
// window's page of this computer and the notes server each show, and nothing is left "processing".
TEST_F(AppFreshInstall, TheReadmesScriptMakesNotesThatEveryReaderShows) {
  consentGiven();
  const std::string script = readmeScript();
  ASSERT_NE(script.find("import"), std::string::npos) << "no python block in the README section";
  // The site cannot be reached: the notes window shows its own page of this computer's meetings.
  site_.page("/", "<p>down</p>", 503);
  const fs::path data = home_ / "data" / "Quillstead";

  Tone system(tones(), "quill_sink", 523);
  Tone voice(tones(), "virtual_mic", 330);
  std::optional<fs::path> folder;
  ASSERT_NO_FATAL_FAILURE(recordAndStop("AppFreshInstall-readme", folder));
  const std::string name = folder->filename().string();
  ASSERT_TRUE(uitest::pumpUntil([&] { return !notices_.notices().empty(); }, 30s)) << appLog();
  ASSERT_EQ(field(*folder / "status.json", "step", std::string()), "failed");

  // The notes server before any notes: its message names the files that are there.
  writeText(data / "agents.json", R"({"agents":{"cli":{"tools":{"read_transcripts":true}}}})");
  const auto mcp = [&](const std::string& tag, const std::vector<std::string>& calls) {
    const fs::path in = logs_ / ("mcp-" + tag + "-in.jsonl");
    const fs::path out = logs_ / ("mcp-" + tag + "-out.jsonl");
    {
      std::ofstream lines(in);
      lines << R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"e2e","version":"1"}}})"
            << "\n"
            << R"({"jsonrpc":"2.0","method":"notifications/initialized"})" << "\n";
      int id = 2;
      for (const std::string& call : calls)
        lines << R"({"jsonrpc":"2.0","id":)" << id++
              << R"(,"method":"tools/call","params":)" << call << "}\n";
    }
    std::string command = "env -i";
    for (const auto& e : environment()) command += " '" + e + "'";
    command += " '" + (prefix_ / "bin" / "velto-mcp").string() + "' --client cli < '" +
               in.string() + "' > '" + out.string() + "' 2> '" +
               (logs_ / ("mcp-" + tag + "-err.txt")).string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::map<int, json> answers;
    std::istringstream read(readText(out));
    for (std::string line; std::getline(read, line);) {
      const json answer = json::parse(line, nullptr, false);
      if (answer.is_object() && answer.contains("id")) answers[answer["id"].get<int>()] = answer;
    }
    return answers;
  };
  auto before = mcp("empty", {R"({"name":"list_meetings","arguments":{}})"});
  ASSERT_EQ(before.count(2), 1u);
  const std::string empty = before[2].dump();
  EXPECT_NE(empty.find("The index is empty"), std::string::npos) << empty;
  EXPECT_NE(empty.find((data / "mcp-config.json").string()), std::string::npos) << empty;
  EXPECT_TRUE(fs::exists(data / "mcp-config.json"));
  EXPECT_EQ(empty.find("config.example"), std::string::npos) << empty;

  // The script goes where the README says, and the panel's Process again runs it, pressed as a
  // person presses it once the panel offers it after the Stop.
  writeText(data / "pipeline" / "process_meeting.py", script);
  ASSERT_TRUE(pressInPanel("Process again", "AppFreshInstall-readme-panel-no-notes"));
  ASSERT_TRUE(uitest::pumpUntil(
      [&] { return field(*folder / "status.json", "step", std::string()) == "done"; }, 60s))
      << readText(*folder / "pipeline.log") << appLog();
  for (const char* file : {"notes.html", "notes.json", "web_row.json", "two_stage.json",
                           "transcript_raw.json"})
    EXPECT_TRUE(fs::exists(*folder / file)) << file;

  // The completion notice, from the script's counts: no transcript, said so.
  ASSERT_TRUE(uitest::pumpUntil(
      [&] {
        for (const auto& n : notices_.notices())
          if (n.summary == "Full version ready") return true;
        return false;
      },
      30s))
      << appLog();
  for (const auto& n : notices_.notices()) {
    if (n.summary != "Full version ready") continue;
    EXPECT_NE(n.body.find("Transcript 0 chars"), std::string::npos) << n.body;
  }

  // The notes window opens on the meeting, on its page of this computer (looked at in the
  // snapshot; what that page makes of the bridge's answers is the notes window's own test).
  if (auto notes = waitWindow("^Velto$", wideWindow)) {
    uitest::pumpFor(1500ms);
    uitest::captureWindow(*notes, "AppFreshInstall-readme-notes-meeting");
  }

  // The panel says the notes are ready, and opens them.
  const unsigned long panel = showPanel();
  ASSERT_NE(panel, 0u);
  EXPECT_TRUE(uitest::pumpUntil(
      [&] {
        uitest::captureWindow(panel, "AppFreshInstall-readme-panel-notes-ready");
        return anyNameHas(accessibleNames(app_), "Notes ready");
      },
      20s));
  EXPECT_FALSE(anyNameHas(accessibleNames(app_), "Processing"));

  // The notes server lists the meeting and finds it by a word of its notes.
  auto after = mcp("notes", {R"({"name":"list_meetings","arguments":{}})",
                             R"({"name":"list_meetings","arguments":{"query":"speech-to-text"}})"});
  ASSERT_EQ(after.size(), 3u) << readText(logs_ / "mcp-notes-err.txt");
  EXPECT_NE(after[2].dump().find("rec-" + name), std::string::npos) << after[2].dump();
  EXPECT_NE(after[3].dump().find("rec-" + name), std::string::npos) << after[3].dump();
  EXPECT_NE(after[3].dump().find("No transcript"), std::string::npos) << after[3].dump();

  // Opened again later, the page of this computer lists the meeting (the snapshot), and with the
  // site back the page hears from the app the same answers: made, not processing, with notes.
  ASSERT_TRUE(quitFromMenu("AppFreshInstall-readme-panel-quit"));
  ASSERT_EQ(waitExit(30s), 0) << appLog();
  ASSERT_NO_FATAL_FAILURE(launch());
  if (auto notes = waitWindow("^Velto$", wideWindow)) {
    uitest::pumpFor(3s);
    uitest::captureWindow(*notes, "AppFreshInstall-readme-notes-list");
  }
  ASSERT_TRUE(quitFromMenu("AppFreshInstall-readme-panel-quit-offline"));
  ASSERT_EQ(waitExit(30s), 0) << appLog();
  site_.page("/", R"(<!doctype html><html><head><meta charset="utf-8"><script>
async function tell() {
  const listed = await velto.local();
  const meetings = (listed && listed.meetings) || [];
  const one = meetings.length ? await velto.localMeeting(meetings[0].folder) : null;
  fetch('/report/local', {method: 'POST', body: JSON.stringify({meetings: meetings, one: one})});
}
tell();
</script></head><body>Meetings</body></html>)");
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_TRUE(uitest::pumpUntil([&] { return !site_.reports("local").empty(); }, 30s))
      << appLog();
  const json told = json::parse(site_.reports("local").front(), nullptr, false);
  ASSERT_TRUE(told.is_object()) << site_.reports("local").front();
  ASSERT_EQ(told["meetings"].size(), 1u) << told.dump();
  const json meeting = told["meetings"][0];
  EXPECT_EQ(meeting.value("folder", ""), name);
  EXPECT_EQ(meeting.value("step", ""), "done") << meeting.dump();
  EXPECT_EQ(meeting.value("has_notes", false), true) << meeting.dump();
  EXPECT_EQ(meeting.value("notes_version", ""), "full") << meeting.dump();
  EXPECT_EQ(told["one"]["row"]["verdict"], readJSON(*folder / "web_row.json")["verdict"])
      << told["one"].dump();
  ASSERT_TRUE(quitFromMenu("AppFreshInstall-readme-panel-quit-again"));
  EXPECT_EQ(waitExit(30s), 0) << appLog();
}

// A fresh install, consent given once: Record, then Stop with nothing set up for notes. The panel
// says where the recording is kept and still starts the next meeting: "Record a new one", pressed
// as a person presses it, records again without asking for consent a second time.
TEST_F(AppFreshInstall, RecordANewOneAfterAStopWithNothingSetUpStartsTheNextMeeting) {
  consentGiven();
  Tone system(tones(), "quill_sink", 523);
  Tone voice(tones(), "virtual_mic", 330);
  std::optional<fs::path> first;
  ASSERT_NO_FATAL_FAILURE(recordAndStop("AppFreshInstall-again", first));
  ASSERT_TRUE(uitest::pumpUntil(
      [&] { return field(*first / "status.json", "step", std::string()) == "failed"; }, 30s))
      << appLog();

  ASSERT_TRUE(pressInPanel("Record a new one", "AppFreshInstall-again-panel-no-notes"));

  // The next meeting records, in a folder of its own; consent was given once and is not asked.
  const auto second = newMeeting(1);
  ASSERT_TRUE(second) << appLog();
  EXPECT_NE(*second, *first);
  EXPECT_FALSE(window("^Before you record$"));
  uitest::pumpFor(2s);  // the meeting's length
  ASSERT_TRUE(pressInPanel("Stop", "AppFreshInstall-again-panel-second-recording"));
  ASSERT_TRUE(
      uitest::pumpUntil([&] { return field(*second / "session.json", "finished", false); }, 20s))
      << appLog();
  EXPECT_TRUE(readableTrack(*second / "mic.caf"));
  EXPECT_TRUE(fs::exists(*first / "mic.caf")) << "the first meeting is kept";
  ASSERT_TRUE(quitFromMenu("AppFreshInstall-again-panel-quit"));
  EXPECT_EQ(waitExit(30s), 0) << appLog();
}

// A fresh install's first launch: the microphone check passes, but nothing is set up for notes.
// The permission window says where the test recording stays and what it waits for, not that
// notes will open; the panel beside it offers the next meeting.
TEST_F(AppFreshInstall, APassedTestWithNothingSetUpSaysWhereItsRecordingStays) {
  Tone system(tones(), "quill_sink", 440);
  Tone voice(tones(), "virtual_mic", 660);
  ASSERT_TRUE(system.playing() && voice.playing());
  ASSERT_NO_FATAL_FAILURE(launch());
  auto permissions = waitWindow("^Velto Permissions$", {}, 30s);
  ASSERT_TRUE(permissions) << appLog();
  ASSERT_TRUE(waitWindow("^Velto$", wideWindow)) << "the notes window did not open";
  ASSERT_TRUE(pressPictured(*permissions, "button", "Test", "AppFreshInstall-permission-ready"));
  const auto folder = newMeeting(0);
  ASSERT_TRUE(folder) << appLog();
  ASSERT_TRUE(uitest::pumpUntil(
      [&] { return defaults().find("permissionTestPassed=true") != std::string::npos; }, 60s))
      << defaults() << appLog();
  const std::string stays = "No notes yet: this test recording stays in";
  EXPECT_TRUE(uitest::pumpUntil([&] { return anyNameHas(accessibleNames(app_), stays); }, 20s))
      << "the window does not say where the test recording stays\n"
      << appLog();
  EXPECT_FALSE(anyNameHas(accessibleNames(app_), "written up like any meeting"));
  EXPECT_TRUE(waitPressableIn(*permissions, "button", "Done"));
  uitest::captureWindow(*permissions, "AppFreshInstall-permission-passed-no-notes");
  EXPECT_EQ(field(*folder / "status.json", "step", std::string()), "failed");
  EXPECT_TRUE(fs::exists(*folder / "mic.caf")) << "the test recording is kept";
  ASSERT_TRUE(
      pressPictured(*permissions, "button", "Done", "AppFreshInstall-permission-passed-done"));
  EXPECT_TRUE(uitest::pumpUntil([&] { return !window("^Velto Permissions$"); }, 10s));
  EXPECT_TRUE(uitest::pumpUntil(
      [&] {
        const unsigned long panel = showPanel();
        if (panel) uitest::captureWindow(panel, "AppFreshInstall-permission-panel-no-notes");
        return panel && anyNameHas(accessibleNames(app_), "Record a new one");
      },
      20s))
      << "the panel offers no next meeting after the test recording";
  ASSERT_TRUE(quitFromMenu("AppFreshInstall-permission-panel-quit"));
  EXPECT_EQ(waitExit(30s), 0) << appLog();
}

}  // namespace
}  // namespace quill
