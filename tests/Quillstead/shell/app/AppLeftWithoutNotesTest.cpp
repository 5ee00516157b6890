// The installed app with the processing script in the data home and no web service
// configuration, opened again after a meeting was left without notes: a quit or a kill -9 while
// it recorded, a failed run of the script, and two such meetings at once. The panel (read over
// the accessibility bus) says what became of the newest and offers Process again, which alone
// starts a run; the page of this computer tells for any other meeting the command that makes its
// notes. Every press is a real XTest event.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../../TempFolder.h"
#include "AppInterrupted.h"
#include "core/Json.h"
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

// A processing script that fails as scripts do: a line of its own with FAILED, then exit 1.
const char* failingScript = R"(#!/usr/bin/env python3
"""Notes for one meeting folder (argv[1]): this one has no speech-to-text to run."""
import sys

print("transcribing", sys.argv[1])
print("PIPE_FAILED no speech-to-text engine here")
sys.exit(1)
)";
const char* failedLine = "PIPE_FAILED no speech-to-text engine here";

// The app's words for a meeting left without notes. A text with a value in it is in pieces: the
// words before it, and after it where the language puts some there.
struct Words {
  std::string notFinished;  // before what became of the notes
  std::string quit, killed, canBeMadeNow;
  std::string outputIn, outputInEnd;  // around the path of the script's output
  std::string processAgain, recordNew, openFolder;
  std::string chooseProcessAgain;  // what comes next for the meeting the panel took up
  std::string tryAgain;            // the same after a run that failed
  std::string savedIn;             // before the folder of a recording nothing could process
  // What notes need, around the configuration's path and the script's.
  std::string needs, needsOr, needsEnd;
};
const std::map<std::string, Words> wordsIn{
    {"en",
     {"Notes were not finished, the recording is still here: ",
      "Velto ended before the notes were made",
      "The recording was interrupted when Velto ended, before the notes were made",
      "the notes can be made now", "The processing script's output is in ", "", "Process again",
      "Record a new one", "Open folder",
      "The notes can be made now: choose Process again in Velto's panel window",
      "To try again, choose Process again in Velto's panel window",
      "No notes yet, the recording is saved in ", "Notes need a web service configuration in ",
      " or the processing script in ", ""}},
    {"ja",
     {"議事録は完成しませんでしたが、録音は残っています：", "議事録を作る前に Velto が終了しました",
      "Velto が終了したため録音が中断され、議事録はまだ作られていません", "今なら議事録を作れます",
      "処理スクリプトの出力は ", " にあります", "もう一度処理", "新しく録音", "フォルダを開く",
      "今なら議事録を作れます。Velto のパネルウィンドウで「もう一度処理」を選んでください",
      "もう一度試すには、Velto のパネルウィンドウで「もう一度処理」を選んでください",
      "議事録はまだありません。録音は ", "議事録を作るには、", " に Web サービスの設定を置くか、",
      " に処理スクリプトを置いてください"}},
};

// Files that a run of the processing script leaves; none of them before a run.
const std::vector<const char*> runFiles{"status.json", "pipeline.log", "notes.html",
                                        "web_row.json"};

class AppLeftWithoutNotes : public testing::AppInterrupted {
 protected:
  void SetUp() override {
    snapshotPrefix_ = "AppLeftWithoutNotes";
    AppInterrupted::SetUp();
  }

  // The person's home is the test's, so the panel writes the paths in it from ~.
  std::vector<std::string> environment() const override {
    auto env = testing::appEnvironment(home_.path(), {"HOME="}, data_);
    env.push_back("HOME=" + home_.path().string());
    return env;
  }

  const Words& words() const { return wordsIn.at(language()); }
  bool english() const { return language() == "en"; }
  fs::path script() const { return data_ / "Quillstead/pipeline/process_meeting.py"; }
  // `path` as the panel writes it, from ~.
  std::string shown(const fs::path& path) const {
    return "~" + path.string().substr(home_.path().string().size());
  }

  // In English `text` is `expected` to the letter; in another language it holds each of
  // `expected`'s pieces.
  bool says(const std::string& text, const std::vector<std::string>& expected) const {
    std::string whole;
    for (const std::string& piece : expected) whole += piece;
    if (english()) return text == whole;
    return std::all_of(expected.begin(), expected.end(), [&](const std::string& piece) {
      return text.find(piece) != std::string::npos;
    });
  }
  // Waits until a screen reader reads a text of the app that says `expected`.
  ::testing::AssertionResult reads(const std::vector<std::string>& expected) {
    std::vector<std::string> names;
    if (uitest::pumpUntil(
            [&] {
              names = accessibleNames(app_);
              return std::any_of(names.begin(), names.end(),
                                 [&](const std::string& n) { return says(n, expected); });
            },
            30s))
      return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure() << "a screen reader does not read \"";
    for (const std::string& piece : expected) failure << piece;
    failure << "\"; it reads:";
    for (const std::string& n : names) failure << "\n  " << n;
    return failure;
  }

  // Nothing ran on `folder`: none of the files a run leaves is there (but status.json where
  // the meeting was mixed for the cloud).
  static ::testing::AssertionResult nothingRan(const fs::path& folder, bool mixed = false) {
    for (const char* file : runFiles)
      if (fs::exists(folder / file) && !(mixed && std::string(file) == "status.json"))
        return ::testing::AssertionFailure() << file << " is there: " << readText(folder / file);
    return ::testing::AssertionSuccess();
  }

  // Record pressed in the panel; the new meeting's folder once it records.
  std::optional<fs::path> record(unsigned long panel, const std::string& shots,
                                 const std::optional<fs::path>& besides = {}) {
    const auto recording = pressInPanel(panel, "Record", shots + "-panel-idle");
    EXPECT_TRUE(recording);
    if (!recording) return std::nullopt;
    auto folder = recordedFor(0, besides);
    EXPECT_TRUE(folder) << appLog();
    return folder;
  }
  // A meeting recorded for a few seconds, then Quit pressed in the panel while it records.
  std::optional<fs::path> quitWhileRecording(const std::string& shots,
                                             const std::optional<fs::path>& besides = {}) {
    unsigned long notes = 0, panel = 0;
    openOffline(notes, panel);
    if (::testing::Test::HasFatalFailure()) return std::nullopt;
    auto folder = record(panel, shots, besides);
    if (!folder) return std::nullopt;
    uitest::pumpFor(4s);  // the meeting's length
    uitest::captureWindow(panel, snapshotName(shots + "-panel-recording"));
    EXPECT_TRUE(pressQuit(panel));
    EXPECT_EQ(waitExit(30s), 0) << appLog();
    return folder;
  }

  // The page's list row `index` (the newest first), opened as a keyboard user opens it; the
  // meeting's own view, once drawn, kept as `snapshot`. The page's parts are out of the
  // accessibility bus's reach (README, "What it does not do"), so nothing tells where a row lies
  // but a picture: the keys find it by the page's own order instead, the banner's Reconnect
  // first, then the rows, once the pictures show the list drawn with its rows.
  bool meetingPicture(unsigned long notes, std::size_t index, const std::string& snapshot) {
    // A row under the pointer is drawn lighter: the pointer stays off the list while it is
    // looked at, so that a list still shown shows its rows.
    uitest::xdotool({"mousemove", "--window", std::to_string(notes), "1", "1"});
    std::size_t rows = 0;
    uitest::pumpUntil(
        [&] {
          auto image = uitest::captureWindow(notes, snapshotName(snapshot));
          rows = image ? testing::listRows(*image).size() : 0;
          return rows > index;
        },
        30s);
    EXPECT_GT(rows, index) << "the page lists too few meetings";
    if (rows <= index) return false;
    std::vector<std::string> keys{"key", "--delay", "100"};
    keys.insert(keys.end(), index + 2, "Tab");
    keys.push_back("Return");
    if (uitest::xdotool({"windowfocus", "--sync", std::to_string(notes)}) != 0 ||
        uitest::xdotool(keys) != 0)
      return false;
    const bool shown = uitest::pumpUntil(
        [&] {
          auto image = uitest::captureWindow(notes, snapshotName(snapshot));
          return image && testing::listRows(*image).empty() && testing::inked(*image) > 1000;
        },
        30s);
    EXPECT_TRUE(shown) << "the meeting's view did not open\n" << appLog();
    if (!shown) return false;
    uitest::pumpFor(500ms);  // the view's last paragraphs
    return uitest::captureWindow(notes, snapshotName(snapshot)).has_value();
  }

  // A file manager of the test's, the desktop's default for folders, that notes each folder it
  // is asked to open in the file it returns.
  fs::path fileManager() {
    const fs::path opened = home_.path() / "opened.txt";
    const fs::path program = home_.path() / "bin/open-folder";
    writeText(program, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened.string() + "'\n");
    fs::permissions(program, fs::perms::owner_all);
    writeText(data_ / "applications/quill-test-files.desktop",
              "[Desktop Entry]\nType=Application\nName=Test Files\nExec=" + program.string() +
                  " %f\nMimeType=inode/directory;\n");
    writeText(home_.path() / "config/mimeapps.list",
              "[Default Applications]\ninode/directory=quill-test-files.desktop\n");
    return opened;
  }

  // The upload question answered as a person does: Keep it on this computer.
  ::testing::AssertionResult answerKeep(const std::string& snapshot) {
    const auto alert = waitWindow(
        "^Velto$", [](int w) { return w > 400 && w <= 600; }, 60s);
    if (!alert) return ::testing::AssertionFailure() << "no upload question\n" << appLog();
    return answerAlert(*alert, testing::appWords(language(), "Keep it on this computer"),
                       snapshotName(snapshot));
  }

  // Runs `command` in a shell, as a person who pasted it there, in the person's environment; its
  // exit status.
  int pasteIntoShell(const std::string& command) {
    SpawnRequest request;
    request.argv = {"/bin/sh", "-c", command};
    request.environment = environment();
    return testing::runToEnd(request, logs_ / "pasted-command.txt", 60s).value_or(-1);
  }

  // Opened again after `folder` was recorded and never processed: the panel takes it up saying
  // `why`, the page of this computer lists it, and no run starts until Process again is pressed;
  // then its notes are made, and the list says so.
  void processAgainAfterRelaunch(const fs::path& folder, const std::string& why,
                                 const std::string& shots, bool mixed = false) {
    const std::string name = folder.filename().string();
    unsigned long notes = 0, panel = 0;
    ASSERT_NO_FATAL_FAILURE(openOffline(notes, panel));
    EXPECT_TRUE(reads({words().notFinished, why}));
    EXPECT_TRUE(reads({words().processAgain}));
    EXPECT_TRUE(reads({words().recordNew}));
    uitest::captureWindow(panel, snapshotName(shots + "-panel-taken-up"));
    EXPECT_TRUE(pagePicture(notes, shots + "-page-list"));
    EXPECT_TRUE(meetingPicture(notes, 0, shots + "-page-meeting"));
    EXPECT_TRUE(nothingRan(folder, mixed)) << "a run started by itself";
    EXPECT_EQ(quitAndWait(), 0) << appLog();

    ASSERT_NO_FATAL_FAILURE(openOnline(panel));
    // The panel has taken the meeting up: its dark button is Process again, not Record.
    ASSERT_TRUE(reads({words().notFinished, why}));
    auto meetings = listed([&](const auto& m) { return m.count(name) > 0; });
    ASSERT_EQ(meetings.count(name), 1u);
    EXPECT_TRUE(says(meetings[name].value("next", ""), {words().chooseProcessAgain}))
        << meetings[name].dump();
    EXPECT_EQ(meetings[name].value("has_notes", true), false) << meetings[name].dump();
    EXPECT_TRUE(nothingRan(folder, mixed)) << "a run started by itself";

    ASSERT_TRUE(pressInPanel(panel, "Process again", shots + "-panel-process-again"));
    ASSERT_TRUE(uitest::pumpUntil(
        [&] { return fs::exists(folder / "notes.html") && fs::exists(folder / "web_row.json"); },
        60s))
        << readText(folder / "pipeline.log") << appLog();
    meetings = listed([&](const auto& m) {
      return m.count(name) > 0 && m.at(name).value("has_notes", false) &&
             m.at(name).value("step", "") == "done";
    });
    const json made = meetings[name];
    EXPECT_EQ(made.value("has_notes", false), true) << made.dump();
    EXPECT_EQ(made.value("step", ""), "done") << made.dump();
    EXPECT_FALSE(made.contains("next")) << made.dump();
    EXPECT_EQ(textIn(folder / "web_row.json", "verdict"),
              "No transcript: this script has no speech-to-text.");
    uitest::pumpFor(1s);
    uitest::captureWindow(panel, snapshotName(shots + "-panel-notes-made"));
    EXPECT_EQ(quitAndWait(), 0) << appLog();
  }
};

// Quit pressed in the panel while a meeting records; opened again, the app takes the meeting up
// and makes its notes on Process again, and not before.
TEST_P(AppLeftWithoutNotes, AQuitWhileRecordingIsProcessedOnProcessAgain) {
  writeText(script(), testing::readmeScript());
  ASSERT_NE(readText(script()).find("import"), std::string::npos) << "no script in the README";
  const auto folder = quitWhileRecording("quit");
  ASSERT_TRUE(folder);
  ASSERT_FALSE(HasFailure());
  const json summary = readJSON(*folder / "session.json");
  EXPECT_EQ(summary.value("finished", false), true) << summary.dump();
  EXPECT_GE(summary.value("duration_seconds", 0.0), 3.0) << summary.dump();
  ASSERT_TRUE(nothingRan(*folder));
  ASSERT_NO_FATAL_FAILURE(processAgainAfterRelaunch(*folder, words().quit, "quit"));
}

// kill -9 while a meeting records; opened again, the app takes up what the tracks kept, as they
// are, and makes its notes on Process again.
TEST_P(AppLeftWithoutNotes, AKilledRecordingIsProcessedAsItWasKeptOnProcessAgain) {
  writeText(script(), testing::readmeScript());
  unsigned long notes = 0, panel = 0;
  ASSERT_NO_FATAL_FAILURE(openOffline(notes, panel));
  ASSERT_TRUE(pressInPanel(panel, "Record", "killed-panel-idle"));
  // Past the first of the summary's 5-second rewrites: what a crash keeps.
  const auto folder = recordedFor(5);
  ASSERT_TRUE(folder) << appLog();
  killApp();
  const json kept = readJSON(*folder / "session.json");
  ASSERT_EQ(kept.value("finished", true), false) << kept.dump();
  std::map<std::string, std::uintmax_t> tracks;
  for (const char* track : {"mic.caf", "system.caf"})
    tracks[track] = fs::file_size(*folder / track);
  ASSERT_TRUE(nothingRan(*folder));

  ASSERT_NO_FATAL_FAILURE(processAgainAfterRelaunch(*folder, words().killed, "killed"));
  EXPECT_EQ(readJSON(*folder / "session.json"), kept);
  for (const auto& [track, size] : tracks) EXPECT_EQ(fs::file_size(*folder / track), size) << track;
  EXPECT_EQ(quill::json::readObjectOrEmpty(*folder / "web_row.json").value("duration_sec", 0.0),
            std::round(kept.value("duration_seconds", 0.0)));
}

// The processing script fails after Stop: the panel says its FAILED line and where its whole
// output is, and Open folder asks the desktop's file manager for the meeting's folder. Opened
// again, the app takes the meeting up with the same words, and the list gives the log's path.
TEST_P(AppLeftWithoutNotes, AFailedScriptNamesItsOutputAndOpensTheFolder) {
  writeText(script(), failingScript);
  const fs::path opened = fileManager();
  unsigned long notes = 0, panel = 0;
  const auto folder = recordAndStop(notes, panel, "failed");
  ASSERT_TRUE(folder);
  ASSERT_TRUE(
      uitest::pumpUntil([&] { return textIn(*folder / "status.json", "step") == "failed"; }, 60s))
      << readText(*folder / "pipeline.log") << appLog();
  const fs::path log = *folder / "pipeline.log";
  ASSERT_NE(readText(log).find(failedLine), std::string::npos) << readText(log);

  const auto panelSaysTheRunFailed = [&] {
    EXPECT_TRUE(reads({words().notFinished, failedLine}));
    EXPECT_TRUE(reads({words().outputIn, shown(log), words().outputInEnd}));
    for (const std::string& button : {words().processAgain, words().recordNew, words().openFolder})
      EXPECT_TRUE(reads({button}));
  };
  panelSaysTheRunFailed();
  EXPECT_TRUE(pagePicture(notes, "failed-page-list"));
  EXPECT_TRUE(meetingPicture(notes, 0, "failed-page-meeting"));

  ASSERT_TRUE(pressInPanel(panel, "Open folder", "failed-panel"));
  ASSERT_TRUE(uitest::pumpUntil([&] { return !readText(opened).empty(); }, 30s))
      << "no file manager was asked to open a folder\n"
      << appLog();
  EXPECT_EQ(readText(opened), folder->string() + "\n");
  EXPECT_EQ(quitAndWait(), 0) << appLog();

  ASSERT_NO_FATAL_FAILURE(openOnline(panel));
  panelSaysTheRunFailed();
  uitest::captureWindow(panel, snapshotName("failed-panel-taken-up"));
  const std::string name = folder->filename().string();
  auto meetings = listed([&](const auto& m) { return m.count(name) > 0; });
  ASSERT_EQ(meetings.count(name), 1u);
  const json failed = meetings[name];
  EXPECT_EQ(failed.value("step", ""), "failed") << failed.dump();
  EXPECT_EQ(failed.value("error", ""), failedLine) << failed.dump();
  EXPECT_EQ(failed.value("log", ""), log.string()) << failed.dump();
  EXPECT_TRUE(says(failed.value("next", ""), {words().tryAgain})) << failed.dump();
  EXPECT_EQ(quitAndWait(), 0) << appLog();
}

// Stop with nothing set up: the panel asks for the processing script. The README's script is
// put in place while the app runs, and a second launch brings the panel forward: it no longer
// asks for the script but offers Process again, which makes the notes.
TEST_P(AppLeftWithoutNotes, AScriptAddedWhileTheAppRunsIsOfferedWhenThePanelComesForward) {
  unsigned long notes = 0, panel = 0;
  const auto folder = recordAndStop(notes, panel, "added");
  ASSERT_TRUE(folder);
  ASSERT_TRUE(reads({words().savedIn, shown(*folder)}));
  const fs::path config = home_.path() / "config/Quillstead/web-config.json";
  ASSERT_TRUE(
      reads({words().needs, shown(config), words().needsOr, shown(script()), words().needsEnd}));
  uitest::captureWindow(panel, snapshotName("added-panel-needs-script"));

  writeText(script(), testing::readmeScript());
  ASSERT_TRUE(launchAgain());
  EXPECT_TRUE(reads({words().notFinished, words().canBeMadeNow}));
  EXPECT_TRUE(reads({words().processAgain}));
  EXPECT_TRUE(reads({words().recordNew}));
  EXPECT_FALSE(testing::anyNameHas(accessibleNames(app_), words().needsOr));
  uitest::captureWindow(panel, snapshotName("added-panel-forward"));
  EXPECT_TRUE(nothingRan(*folder, true)) << "a run started by itself";

  // Process again, the dark button now.
  ASSERT_TRUE(pressInPanel(panel, "Process again", "added-panel-process-again"));
  // The script's last step comes after its files.
  ASSERT_TRUE(uitest::pumpUntil(
      [&] {
        return fs::exists(*folder / "notes.html") && fs::exists(*folder / "web_row.json") &&
               textIn(*folder / "status.json", "step") == "done";
      },
      60s))
      << readText(*folder / "pipeline.log") << textIn(*folder / "status.json", "step") << "\n"
      << appLog();
  EXPECT_EQ(quitAndWait(), 0) << appLog();
}

// With a web configuration whose site cannot be reached, Stop asks about the upload, and the
// person keeps the meeting on this computer. Later the configuration goes and the script comes:
// opened again, the app takes the meeting up like any other left without notes.
TEST_P(AppLeftWithoutNotes, AMeetingKeptOnThisComputerIsTakenUpOnceTheScriptIsThere) {
  const fs::path config = home_.path() / "config/Quillstead/web-config.json";
  writeText(config, json{{"url", unreachableSite()}, {"key", "public-key"}}.dump());
  unsigned long notes = 0, panel = 0;
  const auto folder = recordAndStop(notes, panel, "kept");
  ASSERT_TRUE(folder);
  ASSERT_TRUE(answerKeep("kept-upload-question"));
  ASSERT_TRUE(
      uitest::pumpUntil([&] { return textIn(*folder / "upload.json", "state") == "skipped"; }, 30s))
      << readText(*folder / "upload.json") << appLog();
  EXPECT_EQ(textIn(*folder / "status.json", "step"), "recorded");
  EXPECT_EQ(quitAndWait(), 0) << appLog();

  fs::remove(config);
  writeText(script(), testing::readmeScript());
  ASSERT_NO_FATAL_FAILURE(processAgainAfterRelaunch(*folder, words().canBeMadeNow, "kept", true));
  EXPECT_EQ(textIn(*folder / "upload.json", "state"), "skipped");
}

INSTANTIATE_TEST_SUITE_P(Languages, AppLeftWithoutNotes, ::testing::Values("en", "ja"),
                         [](const auto& info) { return std::string(info.param); });

using AppLeftWithoutNotesTwoMeetings = AppLeftWithoutNotes;

// Two meetings recorded with nothing set up for notes (a Quit while the first recorded, a Stop
// after the second), then the script added and the app opened again: the panel takes up the
// newest, and the page tells for the older one the command that makes its notes, each path whole
// and quoted for the shell (the data home has a space in it). That command, pasted into a shell,
// makes the older meeting's notes.
TEST_P(AppLeftWithoutNotesTwoMeetings, TheOlderMeetingTellsTheCommandThatMakesItsNotes) {
  data_ = home_.path() / "Velto data";
  const auto older = quitWhileRecording("two-older");
  ASSERT_TRUE(older);
  ASSERT_FALSE(HasFailure());

  // Nothing could make notes: the panel stays ready to record, and records the newest.
  unsigned long notes = 0, panel = 0;
  ASSERT_NO_FATAL_FAILURE(openOffline(notes, panel));
  ASSERT_TRUE(reads({"Record"}));
  EXPECT_FALSE(testing::anyNameHas(accessibleNames(app_), words().notFinished));
  const auto newest = record(panel, "two-newest", older);
  ASSERT_TRUE(newest);
  uitest::pumpFor(3s);  // the meeting's length
  ASSERT_TRUE(pressInPanel(panel, "Stop", "two-newest-panel-recording"));
  EXPECT_TRUE(reads({"No notes yet, the recording is saved in ", shown(*newest)}));
  EXPECT_EQ(textIn(*newest / "status.json", "step"), "failed");
  EXPECT_EQ(quitAndWait(), 0) << appLog();
  EXPECT_TRUE(nothingRan(*older));

  writeText(script(), testing::readmeScript());
  ASSERT_NO_FATAL_FAILURE(openOffline(notes, panel));
  EXPECT_TRUE(reads({words().notFinished, words().canBeMadeNow}));
  uitest::captureWindow(panel, snapshotName("two-panel-taken-up"));
  EXPECT_TRUE(pagePicture(notes, "two-page-list"));
  EXPECT_TRUE(meetingPicture(notes, 1, "two-page-older-meeting"));
  EXPECT_EQ(quitAndWait(), 0) << appLog();

  ASSERT_NO_FATAL_FAILURE(openOnline(panel));
  ASSERT_TRUE(reads({words().notFinished, words().canBeMadeNow}));
  const std::string olderName = older->filename().string();
  const std::string newestName = newest->filename().string();
  auto meetings = listed([&](const auto& m) { return m.count(olderName) && m.count(newestName); });
  ASSERT_EQ(meetings.size(), 2u);
  EXPECT_EQ(meetings[newestName].value("next", ""), words().chooseProcessAgain)
      << meetings[newestName].dump();
  const std::string next = meetings[olderName].value("next", "");
  EXPECT_EQ(next, "To make its notes, run the processing script on its folder in a terminal:");
  EXPECT_EQ(next.find(words().processAgain), std::string::npos) << next;
  const std::string command = meetings[olderName].value("command", "");
  EXPECT_EQ(command, "python3 '" + script().string() + "' '" + older->string() + "'");

  // Pasted into a shell as the page gives it.
  ASSERT_EQ(pasteIntoShell(command), 0) << readText(logs_ / "pasted-command.txt");
  meetings = listed([&](const auto& m) {
    return m.count(olderName) && m.at(olderName).value("has_notes", false);
  });
  EXPECT_EQ(meetings[olderName].value("has_notes", false), true) << meetings[olderName].dump();
  EXPECT_EQ(meetings[olderName].value("step", ""), "done") << meetings[olderName].dump();
  EXPECT_TRUE(fs::exists(*older / "notes.html"));
  EXPECT_EQ(meetings[newestName].value("has_notes", true), false);
  EXPECT_EQ(meetings[newestName].value("next", ""), words().chooseProcessAgain);
  uitest::captureWindow(panel, snapshotName("two-panel-after-command"));
  EXPECT_EQ(quitAndWait(), 0) << appLog();
}

INSTANTIATE_TEST_SUITE_P(Languages, AppLeftWithoutNotesTwoMeetings, ::testing::Values("en"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace quill
