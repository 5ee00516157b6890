// The installed app opened again after something ended without it, under the private display,
// bus and sound server: a recording whose app was killed is listed as interrupted with what it
// kept, beside one that really records, and a processing run that ended while the app was
// closed is no longer "processing" anywhere. Every press is a real XTest event.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>

#include <nlohmann/json.hpp>

#include "../../TempFolder.h"
#include "AppInterrupted.h"
#include "ui/UiTest.h"

namespace quill {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::accessibleNames;
using testing::readJSON;
using testing::readText;
using testing::writeText;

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

// The process is gone, or ended and waits only to be collected.
bool ended(pid_t pid) {
  const std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return stat.empty() || (close != std::string::npos && close + 2 < stat.size() &&
                          (stat[close + 2] == 'Z' || stat[close + 2] == 'X'));
}

using testing::AppInterrupted;

// kill -9 in the middle of a recording, then the app again: the list shows that meeting as
// interrupted with the length it kept, not as recording; a recording started now is the one
// that records.
TEST_P(AppInterrupted, AKilledRecordingIsListedAsInterruptedWithItsLength) {
  unsigned long notes = 0, panel = 0;
  ASSERT_NO_FATAL_FAILURE(openOffline(notes, panel));
  ASSERT_TRUE(pressInPanel(panel, "Record", "panel-idle"));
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
  ASSERT_TRUE(pressInPanel(panel, "Record", "panel-idle-again"));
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
  ASSERT_TRUE(pressInPanel(panel, "Record", "run-panel-idle"));
  const auto folder = recordedFor(0);
  ASSERT_TRUE(folder) << appLog();
  uitest::pumpFor(1500ms);
  ASSERT_TRUE(pressInPanel(panel, "Stop", "run-panel-recording"));
  ASSERT_TRUE(uitest::pumpUntil([&] { return fs::exists(*folder / "script.pid"); }, 60s))
      << readText(*folder / "pipeline.log") << appLog();
  const pid_t script = std::stoi(readText(*folder / "script.pid"));
  uitest::pumpFor(1500ms);
  uitest::captureWindow(panel, snapshotName("run-panel-processing"));
  ASSERT_TRUE(pressQuit(panel));
  ASSERT_EQ(waitExit(30s), 0) << appLog();
  // The script goes on after the app, then ends without saying how.
  ASSERT_FALSE(ended(script));
  ASSERT_EQ(textIn(*folder / "status.json", "step"), "transcribe");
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
  EXPECT_EQ(textIn(*folder / "status.json", "step"), "transcribe");
  EXPECT_EQ(quitAndWait(), 0) << appLog();
}

INSTANTIATE_TEST_SUITE_P(Languages, AppScriptRun, ::testing::Values("en", "ja"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace quill
