// The installed app opened again after something ended without it, under the private display,
// bus and sound server: a recording whose app was killed is listed as interrupted with what it
// kept, beside one that really records, and a processing run that ended while the app was
// closed is no longer "processing" anywhere. Every press is a real XTest event.
#include <algorithm>
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <map>

#include <nlohmann/json.hpp>

#include "../../TempFolder.h"
#include "InstalledApp.h"
#include "TestHttpServer.h"
#include "WebPageServer.h"
#include "dbus/PrivateKeyring.h"
#include "ui/AccessibleTree.h"
#include "ui/UiTest.h"

namespace quill {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::WebPageServer;
using testing::darkFill;
using testing::narrowWindow;
using testing::readJSON;
using testing::readText;
using testing::TempFolder;
using testing::textLinesFromBottom;
using testing::writeText;

// A site page that tells the test, twice a second, what the app lists of this computer's
// meetings: the same answers the offline page draws its list from.
const char* meetingsPage = R"(<!doctype html><html><head><meta charset="utf-8"><title>Velto</title>
<script>
function tell() {
  velto.local().then(r => fetch('/report/local', {method: 'POST', body: JSON.stringify(r)}));
}
tell();
setInterval(tell, 500);
</script></head><body><h1>Meetings</h1></body></html>)";

// The processing script of the test: it says it transcribes, leaves its pid, waits for the
// test's word and then ends as a crash would, without a last step.
const char* waitingScript = R"(import json, os, sys, time
folder = sys.argv[1]
def write(name, text):
    temporary = os.path.join(folder, "." + name + ".tmp")
    with open(temporary, "w") as f:
        f.write(text)
    os.replace(temporary, os.path.join(folder, name))
write("status.json", json.dumps({"step": "transcribe", "ok": True, "mode": "local"}))
write("script.pid", str(os.getpid()))
while not os.path.exists(os.path.join(folder, "release")):
    time.sleep(0.05)
os._exit(3)
)";

// A state the panel must not claim, in the app's language.
const std::map<std::string, std::string> processingWord{
    {"en", "Processing"}, {"es", "Procesando"}, {"ja", "処理中"}, {"zh-Hans", "处理中"},
    {"zh-Hant", "處理中"}};

const std::map<std::string, std::string> processAgain{{"en", "Process again"},
                                                      {"ja", "もう一度処理"}};
const std::map<std::string, std::string> interruptedRun{
    {"en", "The processing was interrupted before the notes were finished"},
    {"ja", "議事録が完成する前に処理が中断されました"}};

std::vector<std::string> accessibleNames(pid_t pid) {
  std::vector<std::string> names;
  std::string error;
  const auto tree = uitest::readAccessibleTree(pid, error);
  if (!tree) return names;
  tree->walk([&](const uitest::AccessibleNode& node, const std::string&) {
    if (!node.name.empty()) names.push_back(node.name);
  });
  return names;
}

// The process is gone, or ended and waits only to be collected.
bool ended(pid_t pid) {
  const std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return stat.empty() || (close != std::string::npos && close + 2 < stat.size() &&
                          (stat[close + 2] == 'Z' || stat[close + 2] == 'X'));
}

// Pixels of text in a picture of the page: none until the web view has painted it.
std::size_t inked(const uitest::WindowImage& image) {
  std::size_t n = 0;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const auto p = image.at(x, y);
      if (p.r + p.g + p.b < 200) ++n;
    }
  return n;
}

class AppInterrupted : public testing::InstalledAppTest<::testing::TestWithParam<const char*>> {
 protected:
  void SetUp() override {
    InstalledAppTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::string why;
    ASSERT_TRUE(keyring_.start(&why)) << why;
    site_.page("/", meetingsPage);
    // The microphone check passed and recording was agreed to: Record starts at once.
    writeText(home_.path() / "config/Quillstead/defaults.ini",
              "[defaults]\npermissionTestPassed=true\nrecordingConsentAt=2026-12-01T10:00:00Z\n"
              "recordingConsentVersion=2026-10-16\n");
  }

  std::string language() const { return GetParam(); }
  std::string snapshotName(const std::string& step) const {
    return "AppInterrupted-" + step + "-" + language();
  }
  fs::path recordings() const { return home_.path() / "data/Quillstead/recordings"; }

  std::string unreachableSite() {
    test::TestHttpServer probe;
    return "http://127.0.0.1:" + std::to_string(probe.port()) + "/";
  }

  void launch(const std::string& site) {
    ASSERT_LE(app_, 0) << "the app still runs";
    auto env = testing::appEnvironment(home_.path());
    env.push_back("VELTO_APP_URL=" + site);
    env.push_back("VELTO_LANG=" + language());
    ASSERT_TRUE(startApp({(prefix_ / "bin" / "quillstead").string()}, env, logs_));
  }

  // The app with its site out of reach: the notes window on its page of this computer, and the
  // panel as a window of its own (no tray host on this bus).
  void openOffline(unsigned long& notes, unsigned long& panel) {
    ASSERT_NO_FATAL_FAILURE(launch(unreachableSite()));
    ASSERT_TRUE(offlineWindows(notes, panel));
  }
  // The app on the test's site page, which reports the app's list; the panel as above.
  void openOnline(unsigned long& panel) {
    const std::size_t before = site_.reports("local").size();
    ASSERT_NO_FATAL_FAILURE(launch(site_.url("/")));
    ASSERT_TRUE(
        uitest::pumpUntil([&] { return site_.reports("local").size() > before; }, 60s))
        << appLog();
    auto p = waitWindow("^Velto$", narrowWindow, 60s);
    ASSERT_TRUE(p) << appLog();
    panel = *p;
  }

  // The page of this computer once painted with its list (the heading and a row under the
  // banner), kept as `snapshot`.
  bool pagePicture(unsigned long notes, const std::string& snapshot) {
    const bool painted = uitest::pumpUntil(
        [&] {
          auto image = uitest::captureWindow(notes, snapshotName(snapshot));
          return image && inked(*image) > 3000;
        },
        30s);
    uitest::pumpFor(1500ms);  // the list follows the banner
    return painted && uitest::captureWindow(notes, snapshotName(snapshot)).has_value();
  }

  std::optional<int> quitAndWait() {
    ::kill(app_, SIGTERM);
    return waitExit(30s);
  }

  // A real click on the panel's dark button (Record, or Stop while recording).
  bool pressDark(unsigned long panel, const std::string& snapshot) {
    std::optional<uitest::Region> button;
    uitest::pumpUntil(
        [&] {
          auto image = uitest::captureWindow(panel, snapshotName(snapshot));
          if (!image) return false;
          auto found = uitest::regions(*image, darkFill, 400);
          if (!found.empty()) button = found.front();
          return button.has_value();
        },
        20s);
    EXPECT_TRUE(button) << "no button in " << snapshot << "\n" << appLog();
    return button && uitest::clickWindow(panel, button->centreX(), button->centreY());
  }
  // A real click on Quit, the panel's last row.
  bool pressQuit(unsigned long panel) {
    auto image = uitest::captureWindow(panel, snapshotName("panel-quit"));
    if (!image) return false;
    const auto rows = textLinesFromBottom(*image);
    return !rows.empty() && uitest::clickWindow(panel, rows.front().first, rows.front().second);
  }

  // The only meeting folder once its summary says it has recorded `seconds` or more.
  std::optional<fs::path> recordedFor(double seconds, const std::optional<fs::path>& besides = {}) {
    std::optional<fs::path> found;
    uitest::pumpUntil(
        [&] {
          std::error_code ec;
          for (const auto& entry : fs::directory_iterator(recordings(), ec)) {
            if (besides && entry.path() == *besides) continue;
            const json summary = readJSON(entry.path() / "session.json");
            if (summary.is_object() && summary.value("duration_seconds", 0.0) >= seconds) {
              found = entry.path();
              return true;
            }
          }
          return false;
        },
        60s);
    return found;
  }

  // The latest list the site page heard from the app, by folder name, once `ready` holds for it.
  std::map<std::string, json> listed(const std::function<bool(const std::map<std::string, json>&)>&
                                         ready) {
    std::map<std::string, json> meetings;
    uitest::pumpUntil(
        [&] {
          const auto reports = site_.reports("local");
          if (reports.empty()) return false;
          const json reply = json::parse(reports.back(), nullptr, false);
          meetings.clear();
          if (reply.is_object() && reply.contains("meetings") && reply["meetings"].is_array())
            for (const json& m : reply["meetings"]) meetings[m.value("folder", "")] = m;
          return ready(meetings);
        },
        60s);
    return meetings;
  }

  TempFolder home_;
  TempFolder keyringFolder_;
  test::PrivateKeyring keyring_{keyringFolder_.path()};
  WebPageServer site_;
};

// kill -9 in the middle of a recording, then the app again: the list shows that meeting as
// interrupted with the length it kept, not as recording; a recording started now is the one
// that records.
TEST_P(AppInterrupted, AKilledRecordingIsListedAsInterruptedWithItsLength) {
  unsigned long notes = 0, panel = 0;
  ASSERT_NO_FATAL_FAILURE(openOffline(notes, panel));
  ASSERT_TRUE(pressDark(panel, "panel-idle"));
  // Past the first of the summary's 5-second rewrites: what a crash keeps.
  const auto killed = recordedFor(5);
  ASSERT_TRUE(killed) << appLog();
  EXPECT_TRUE(pagePicture(notes, "offline-list-recording"));
  killApp();
  const json kept = readJSON(*killed / "session.json");
  ASSERT_EQ(kept.value("finished", true), false) << kept.dump();
  const double seconds = kept.value("duration_seconds", 0.0);

  ASSERT_NO_FATAL_FAILURE(openOffline(notes, panel));
  EXPECT_TRUE(pagePicture(notes, "offline-list-interrupted"));
  uitest::captureWindow(panel, snapshotName("panel-after-relaunch"));
  EXPECT_EQ(quitAndWait(), 0) << appLog();

  ASSERT_NO_FATAL_FAILURE(openOnline(panel));
  const std::string name = killed->filename().string();
  auto meetings = listed([&](const auto& m) { return m.count(name) > 0; });
  ASSERT_EQ(meetings.count(name), 1u);
  const json interrupted = meetings[name];
  EXPECT_EQ(interrupted.value("finished", true), false) << interrupted.dump();
  EXPECT_EQ(interrupted.value("interrupted", false), true) << interrupted.dump();
  EXPECT_EQ(interrupted.value("duration_sec", 0.0), std::round(seconds)) << interrupted.dump();
  EXPECT_GE(interrupted.value("duration_sec", 0.0), 5.0);
  EXPECT_FALSE(interrupted.contains("step")) << interrupted.dump();
  // The files stay as the recording left them.
  EXPECT_EQ(readJSON(*killed / "session.json"), kept);

  // A recording that runs now is listed as recording, beside the interrupted one.
  ASSERT_TRUE(pressDark(panel, "panel-idle-again"));
  const auto live = recordedFor(0, killed);
  ASSERT_TRUE(live) << appLog();
  const std::string liveName = live->filename().string();
  meetings = listed([&](const auto& m) { return m.count(liveName) > 0 && m.count(name) > 0; });
  ASSERT_EQ(meetings.count(liveName), 1u);
  EXPECT_EQ(meetings[liveName].value("finished", true), false) << meetings[liveName].dump();
  EXPECT_FALSE(meetings[liveName].contains("interrupted")) << meetings[liveName].dump();
  EXPECT_EQ(meetings[name].value("interrupted", false), true) << meetings[name].dump();
  EXPECT_EQ(quitAndWait(), 0) << appLog();
}

INSTANTIATE_TEST_SUITE_P(Languages, AppInterrupted,
                         ::testing::Values("en", "es", "ja", "zh-Hans", "zh-Hant"),
                         [](const auto& info) {
                           std::string name = info.param;
                           std::erase(name, '-');
                           return name;
                         });

using AppScriptRun = AppInterrupted;

// Quit while the processing script runs; the script ends while the app is closed, without a
// last step. Opened again, neither the list nor the panel says "processing": the list says the
// run was interrupted.
TEST_P(AppScriptRun, ARunThatEndedWhileTheAppWasClosedIsNoLongerProcessing) {
  writeText(home_.path() / "data/Quillstead/pipeline/process_meeting.py", waitingScript);
  unsigned long notes = 0, panel = 0;
  ASSERT_NO_FATAL_FAILURE(openOffline(notes, panel));
  ASSERT_TRUE(pressDark(panel, "run-panel-idle"));
  const auto folder = recordedFor(0);
  ASSERT_TRUE(folder) << appLog();
  uitest::pumpFor(1500ms);
  ASSERT_TRUE(pressDark(panel, "run-panel-recording"));
  ASSERT_TRUE(uitest::pumpUntil([&] { return fs::exists(*folder / "script.pid"); }, 60s))
      << readText(*folder / "pipeline.log") << appLog();
  const pid_t script = std::stoi(readText(*folder / "script.pid"));
  uitest::pumpFor(1500ms);
  uitest::captureWindow(panel, snapshotName("run-panel-processing"));
  ASSERT_TRUE(pressQuit(panel));
  ASSERT_EQ(waitExit(30s), 0) << appLog();
  // The script goes on after the app, then ends without saying how.
  ASSERT_FALSE(ended(script));
  ASSERT_EQ(readJSON(*folder / "status.json").value("step", ""), "transcribe");
  writeText(*folder / "release", "");
  ASSERT_TRUE(uitest::pumpUntil([&] { return ended(script); }, 30s));

  ASSERT_NO_FATAL_FAILURE(openOffline(notes, panel));
  EXPECT_TRUE(pagePicture(notes, "run-offline-list"));
  EXPECT_EQ(quitAndWait(), 0) << appLog();
  ASSERT_NO_FATAL_FAILURE(openOnline(panel));
  const std::string name = folder->filename().string();
  auto meetings = listed([&](const auto& m) { return m.count(name) > 0; });
  ASSERT_EQ(meetings.count(name), 1u);
  const json meeting = meetings[name];
  EXPECT_EQ(meeting.value("step", ""), "failed") << meeting.dump();
  EXPECT_EQ(meeting.value("finished", false), true) << meeting.dump();
  EXPECT_FALSE(meeting.contains("interrupted")) << meeting.dump();
  if (language() == "en") {
    EXPECT_EQ(meeting.value("error", ""),
              "The processing was interrupted before the notes were finished");
  } else {
    EXPECT_FALSE(meeting.value("error", "").empty()) << meeting.dump();
  }
  uitest::pumpFor(1s);
  uitest::captureWindow(panel, snapshotName("run-panel-after-relaunch"));
  const auto names = accessibleNames(app_);
  EXPECT_FALSE(names.empty());
  for (const std::string& n : names)
    EXPECT_EQ(n.find(processingWord.at(language())), std::string::npos) << n;
  // The panel takes the meeting up again, saying the run was interrupted.
  const auto has = [&](const std::string& text) {
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& n) { return n.find(text) != std::string::npos; });
  };
  EXPECT_TRUE(has(processAgain.at(language()))) << appLog();
  EXPECT_TRUE(has(interruptedRun.at(language()))) << appLog();
  // What the script left stays as it left it.
  EXPECT_EQ(readJSON(*folder / "status.json").value("step", ""), "transcribe");
  EXPECT_EQ(quitAndWait(), 0) << appLog();
}

INSTANTIATE_TEST_SUITE_P(Languages, AppScriptRun, ::testing::Values("en", "ja"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace quill
