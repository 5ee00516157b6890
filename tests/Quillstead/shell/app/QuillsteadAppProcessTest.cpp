/*
 * Runs the installed app as a child process from a temporary prefix and checks it by what it
 * leaves behind: its exit status, its output log, the files under its data home, and its desktop
 * entry. Each test calls start to build the argument list and environment, spawn the app and
 * remember its pid, and to number its log. It then uses waitExit to poll for the status, or stop
 * to end the run. TearDown stops any launch still running so the next test can take the bus name.
 * The runs_ counter ties each output(run) to the start call that wrote it.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "../../TempFolder.h"
#include "InstalledApp.h"
#include "TestServices.h"
#include "core/Json.h"
#include "dbus/BusName.h"
#include "dbus/FakeNotificationServer.h"

#include <glib.h>

namespace quill {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::readJSON;
using testing::readText;
using testing::TempFolder;
using testing::writeText;

// An installed layout in a temporary prefix: bin/quillstead beside share/quillstead, whose
// processing script is the tests' stand-in. Data and settings go to folders of the test's own.
class AppProcess : public ::testing::Test, protected testing::TempInstall {
 protected:
  // Skips when the private display and sound server are absent. The processing script copied into
  // share/quillstead/pipeline is the one driven by the plan.json files of the processing tests.
  void SetUp() override {
    QUILL_SKIP_WITHOUT(testing::haveSoundServer() && testing::haveDisplay(),
                       "needs the private services of scripts/test-services.sh");
    // On failure, the install log says why the layout could not be built.
    ASSERT_TRUE(install()) << readText(logs_ / "install.txt");
    fs::path share = prefix_ / "share" / "quillstead";
    fs::create_directories(share / "pipeline");
    fs::copy_file(fs::path(QUILL_SOURCE_DIR) / "tests/Quillstead/cloud/fixtures/process_meeting.py",
                  share / "pipeline" / "process_meeting.py");
  }

  fs::path dataHome() const { return data_.path() / "Quillstead"; }
  // The app writes this file at the end of its test modes. Tests compare its text, not the output
  // log.
  std::string lastRun() const { return readText(dataHome() / "last-run.txt"); }

  // Starts the app with `args`; its output goes to a file of the test.
  pid_t start(std::vector<std::string> args, std::vector<std::string> extraEnv = {}) {
    // The installed binary's full path becomes argv[0], ahead of the test's own arguments.
    args.insert(args.begin(), (prefix_ / "bin" / "quillstead").string());
    SpawnRequest request;
    request.argv = args;
    std::vector<std::string> env;
    // Copies the test's environment but drops the two XDG homes and any variable that extraEnv
    // sets. For example, with extraEnv holding "DISPLAY=", an inherited DISPLAY entry has the name
    // "DISPLAY=", which "DISPLAY=" starts with, so the inherited entry is left out.
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      if (entry.starts_with("XDG_DATA_HOME=") || entry.starts_with("XDG_CONFIG_HOME=")) continue;
      // The name keeps its '=', so a variable is dropped only when an extra entry has exactly that
      // name, not merely the same prefix.
      const std::string name = entry.substr(0, entry.find('=') + 1);
      if (std::any_of(extraEnv.begin(), extraEnv.end(),
                      [&](const std::string& e) { return e.starts_with(name); }))
        continue;
      env.push_back(entry);
    }
    // These point the app's data and settings at the fixture's empty folders, which lets tests
    // assert on what they contain afterwards.
    env.push_back("XDG_DATA_HOME=" + data_.path().string());
    env.push_back("XDG_CONFIG_HOME=" + config_.path().string());
    // Sends GLib debug messages to the run's log too, where tests search for lines.
    env.push_back("G_MESSAGES_DEBUG=all");
    // Extra entries come last and are the only entries left with their names, so they take effect.
    for (auto& e : extraEnv) env.push_back(e);
    request.environment = env;
    // Incrementing before the name is built means the first launch writes out-1.txt, and
    // afterwards runs_ always names the latest log.
    auto pid = testing::spawnLogged(request, logs_ / ("out-" + std::to_string(++runs_) + ".txt"));
    EXPECT_TRUE(pid.has_value());
    // A failed spawn is not tracked, and -1 is returned in its place.
    if (pid) started_.push_back(*pid);
    return pid ? *pid : -1;
  }
  // A launch that a failed test left running would hold the app's bus name, and every later
  // launch would only reopen it.
  void TearDown() override {
    // Only a pid for which WNOHANG reports 0, meaning it is still running, is stopped. A child
    // that already exited is reaped by this same call.
    for (pid_t pid : started_) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == 0) stop(pid);
    }
  }
  std::string output(int run) const {
    return readText(logs_ / ("out-" + std::to_string(run) + ".txt"));
  }
  // The exit status, or none when it is still running after `limit`.
  static std::optional<int> waitExit(pid_t pid, std::chrono::seconds limit) {
    // Polls every 50 ms. A death by signal maps to 128 plus the signal number, so SIGTERM (15)
    // reads as 143.
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid)
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }
  // Gives the app up to 20 s to end after SIGTERM. After that it sends SIGKILL and blocks until
  // the child is reaped.
  static void stop(pid_t pid) {
    ::kill(pid, SIGTERM);
    if (!waitExit(pid, 20s)) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  // These serve as XDG_DATA_HOME and XDG_CONFIG_HOME for every launch of one test.
  TempFolder data_;
  TempFolder config_;
  int runs_ = 0;
  // Every pid that start spawned, kept so TearDown can end the leftovers.
  std::vector<pid_t> started_;
};

// Checks the binaries, translation tables, icons and desktop entry of the install, then runs one
// real launch from it.
TEST_F(AppProcess, TheInstalledLayoutIsOneADesktopKnows) {
  for (const char* file :
       {"bin/quillstead", "bin/velto-mcp", "share/applications/ai.kelmorand.velto.desktop",
        "share/quillstead/en.lproj/Localizable.strings",
        "share/quillstead/zh-Hant.lproj/Localizable.strings"})
    EXPECT_TRUE(fs::exists(prefix_ / file)) << file;
  // file_size throws when an icon is missing, so a missing icon fails the test as well as an empty
  // one.
  for (const char* size : {"16x16", "32x32", "48x48", "128x128", "256x256", "512x512"})
    EXPECT_GT(fs::file_size(prefix_ / "share/icons/hicolor" / size / "apps/ai.kelmorand.velto.png"),
              0u)
        << size;
  std::string desktop = readText(prefix_ / "share/applications/ai.kelmorand.velto.desktop");
  // The full path: the desktop's menu starts it even without the prefix on the PATH.
  EXPECT_NE(desktop.find("\nExec=" + (prefix_ / "bin" / "quillstead").string() + "\n"),
            std::string::npos)
      << desktop;
  EXPECT_NE(desktop.find("\nIcon=ai.kelmorand.velto\n"), std::string::npos);
  EXPECT_NE(desktop.find("\nStartupWMClass=ai.kelmorand.velto\n"), std::string::npos);
  // The validator runs only when the shell finds it. Without it, the entry is checked by the lines
  // above alone.
  if (std::system("command -v desktop-file-validate >/dev/null") == 0) {
    std::string check = "desktop-file-validate '" +
                        (prefix_ / "share/applications/ai.kelmorand.velto.desktop").string() + "'";
    EXPECT_EQ(std::system(check.c_str()), 0);
  }
  // Installed, the app finds its tables beside it: a test run shows no missing-table line.
  pid_t pid = start({"--record", "0"}, {"VELTO_LANG=ja"});
  ASSERT_EQ(waitExit(pid, 60s), 0) << output(runs_);
  EXPECT_EQ(output(runs_).find("L10N_MISSING"), std::string::npos) << output(runs_);
  EXPECT_TRUE(lastRun().starts_with("RECORD_DONE "));
}

// Menus and launchers read the installed entry in the session's locale, with GLib's rules for
// which key of a language serves it: the name stays Velto, and what the program is and does is
// said in the app's languages (a region without words of its own takes its language's).
TEST_F(AppProcess, TheDesktopEntrySaysWhatItIsInEachLanguage) {
  struct Case {
    const char* locale;
    const char* genericName;
    const char* comment;
    const char* keywords;
  };
  const fs::path entry = prefix_ / "share/applications/ai.kelmorand.velto.desktop";
  // The deleter frees the key file on every exit, including an ASSERT's early return.
  std::unique_ptr<GKeyFile, decltype(&g_key_file_free)> keys(g_key_file_new(), g_key_file_free);
  // Without G_KEY_FILE_KEEP_TRANSLATIONS, GLib drops localized keys for locales other than the
  // current one, and the per-locale lookups below would all read the untranslated value.
  ASSERT_TRUE(
      g_key_file_load_from_file(keys.get(), entry.c_str(), G_KEY_FILE_KEEP_TRANSLATIONS, nullptr))
      << readText(entry);
  // An absent key reads as "(none)", so the failure shows readable text instead of comparing
  // against a null.
  const auto value = [&](const char* key, const char* locale) {
    char* text =
        g_key_file_get_locale_string(keys.get(), G_KEY_FILE_DESKTOP_GROUP, key, locale, nullptr);
    std::string found = text ? text : "(none)";
    g_free(text);
    return found;
  };
  // GLib tries the locale's variants from most to least specific, so es_MX is served by the es
  // keys unless the file has es_MX ones.
  for (const Case& c : {
           Case{"en_US.UTF-8", "Meeting recorder", "Record meetings and turn them into notes",
                "meeting;notes;transcript;record;"},
           Case{"es_ES.UTF-8", "Grabadora de reuniones", "Graba reuniones y conviértelas en notas",
                "reunión;notas;transcripción;grabar;"},
           Case{"es_MX.UTF-8", "Grabadora de reuniones", "Graba reuniones y conviértelas en notas",
                "reunión;notas;transcripción;grabar;"},
           Case{"ja_JP.UTF-8", "会議レコーダー", "会議を録音して議事録にします",
                "会議;議事録;文字起こし;録音;"},
           Case{"zh_CN.UTF-8", "会议录音机", "录下会议并整理成纪要", "会议;纪要;转写;录音;"},
           Case{"zh_TW.UTF-8", "會議錄音機", "錄下會議並整理成紀要", "會議;紀要;逐字稿;錄音;"},
           // The app reads Hong Kong's Chinese as Traditional; its launcher does too.
           Case{"zh_HK.UTF-8", "會議錄音機", "錄下會議並整理成紀要", "會議;紀要;逐字稿;錄音;"},
       }) {
    SCOPED_TRACE(c.locale);
    // The name is the same in every locale, while the other three keys change.
    EXPECT_EQ(value(G_KEY_FILE_DESKTOP_KEY_NAME, c.locale), "Velto");
    EXPECT_EQ(value(G_KEY_FILE_DESKTOP_KEY_GENERIC_NAME, c.locale), c.genericName);
    EXPECT_EQ(value(G_KEY_FILE_DESKTOP_KEY_COMMENT, c.locale), c.comment);
    EXPECT_EQ(value("Keywords", c.locale), c.keywords);
  }
}

// Every case must exit 0, begin its output with the expected text, and leave both folders empty. A
// run that reached for a display, sound server or bus would fail under this environment.
TEST_F(AppProcess, HelpAndVersionPrintAndExitTouchingNothing) {
  // No display, sound server or bus to reach: the answer needs none of them.
  const std::vector<std::string> bare{"DISPLAY=", "WAYLAND_DISPLAY=", "PULSE_SERVER=/nonexistent",
                                      "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"};
  // A case pairs the arguments with the text the output must begin with.
  struct Case {
    std::vector<std::string> args;
    const char* begins;
  };
  // The last case checks that --help still wins when it follows a valid --record.
  for (const Case& c : {Case{{"--help"}, "Usage: quillstead [OPTION...]\n"},
                        Case{{"-h"}, "Usage: quillstead [OPTION...]\n"},
                        Case{{"--version"}, "quillstead " QUILLSTEAD_VERSION "\n"},
                        Case{{"--record", "5", "--help"}, "Usage: quillstead [OPTION...]\n"}}) {
    SCOPED_TRACE(c.args.back());
    pid_t pid = start(c.args, bare);
    ASSERT_EQ(waitExit(pid, 30s), 0) << output(runs_);
    EXPECT_TRUE(output(runs_).starts_with(c.begins)) << output(runs_);
    // The check runs after each case, so the folders must stay empty across all four launches.
    EXPECT_TRUE(fs::is_empty(data_.path())) << "the data home was touched";
    EXPECT_TRUE(fs::is_empty(config_.path())) << "the settings were touched";
  }
}

// Both a 2-second recording and a zero-length one must leave a finished session folder with both
// audio files.
TEST_F(AppProcess, TimedRecordingsWriteTheirFolder) {
  for (const char* seconds : {"2", "0"}) {
    SCOPED_TRACE(seconds);
    pid_t pid = start({"--record", seconds});
    ASSERT_EQ(waitExit(pid, 60s), 0) << output(runs_);
    std::string line = lastRun();
    // The reported folder must lie under the data home's recordings folder.
    ASSERT_TRUE(line.starts_with("RECORD_DONE " + (dataHome() / "recordings").string())) << line;
    // "RECORD_DONE " is 12 characters, and the extra 1 drops the trailing newline. "RECORD_DONE
    // /x\n" has 15 characters, so substr(12, 2) gives "/x".
    fs::path folder = line.substr(12, line.size() - 13);
    EXPECT_TRUE(fs::exists(folder / "mic.caf"));
    EXPECT_TRUE(fs::exists(folder / "system.caf"));
    // The false default makes a session.json without "finished" count as unfinished.
    EXPECT_EQ(quill::json::readObjectOrEmpty(folder / "session.json").value("finished", false),
              true);
  }
}

// "5s" is not a plain number of seconds. The app must still be running after 4 s, must not have
// started a recording, and must have written no last-run line, so the test stops it itself.
TEST_F(AppProcess, AnUnusableValueStartsNoRunAndTheAppKeepsRunning) {
  pid_t pid = start({"--record", "5s"});
  EXPECT_FALSE(waitExit(pid, 4s).has_value()) << output(runs_);
  EXPECT_FALSE(fs::exists(dataHome() / "last-run.txt"));
  EXPECT_FALSE(fs::exists(dataHome() / "recordings"));
  stop(pid);
}

// Waits up to 30 s for a recording folder to appear, lets it record for 2 s, then sends SIGTERM.
// The app must exit 0 with the session marked finished. A run cut short this way is expected to
// write no last-run line.
TEST_F(AppProcess, QuittingWhileRecordingFinishesTheRecording) {
  pid_t pid = start({"--record", "60"});
  fs::path recordings = dataHome() / "recordings";
  auto deadline = std::chrono::steady_clock::now() + 30s;
  fs::path folder;
  while (folder.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(200ms);
    // With the error_code overload, a recordings folder that does not exist yet gives no entries
    // instead of throwing.
    std::error_code ec;
    for (auto& entry : fs::directory_iterator(recordings, ec))
      if (fs::exists(entry.path() / "session.json")) folder = entry.path();
  }
  ASSERT_FALSE(folder.empty()) << output(runs_);
  // Keeps the recording going long enough to have audio before quitting.
  std::this_thread::sleep_for(2s);
  ::kill(pid, SIGTERM);
  EXPECT_EQ(waitExit(pid, 30s), 0) << output(runs_);
  EXPECT_EQ(quill::json::readObjectOrEmpty(folder / "session.json").value("finished", false), true);
  EXPECT_FALSE(fs::exists(dataHome() / "last-run.txt"));
}

// A reprocess run writes four lines: FIRST_RUN, then RERUN_DONE or RERUN_FAILED, then MENU_STEPS
// and UPLOAD_OFFER_CALLED. The plan.json in the folder tells the copied processing script what to
// do. Here the first plan names a key variable, and the first run must report processingFailed
// while the rerun completes.
TEST_F(AppProcess, ProcessingTestReportsFourLines) {
  fs::path folder = dataHome() / "recordings" / "2026-12-10-205150";
  writeText(folder / "plan.json",
            R"({"steps":["transcribe"],"fail_unless_env":"ELEVENLABS_API_KEY"})");
  pid_t pid = start({"--reprocess-test", folder.string()},
                    {"ELEVENLABS_API_KEY=test-key", "VELTO_LOCAL_PIPELINE=1"});
  ASSERT_EQ(waitExit(pid, 120s), 0) << output(runs_);
  std::string text = lastRun();
  EXPECT_TRUE(text.starts_with("FIRST_RUN processingFailed folder=2026-12-10-205150 message="))
      << text;
  EXPECT_NE(text.find("\nRERUN_DONE " + folder.string()), std::string::npos) << text;
  EXPECT_NE(text.find("\nMENU_STEPS "), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("\nUPLOAD_OFFER_CALLED true (cloud configured: false)\n")) << text;

  // A first run that works: the rerun has nothing to do.
  fs::path good = dataHome() / "recordings" / "2026-12-10-205151";
  writeText(good / "plan.json", R"({"steps":["transcribe"]})");
  pid = start({"--reprocess-test", good.string()}, {"VELTO_LOCAL_PIPELINE=1"});
  ASSERT_EQ(waitExit(pid, 120s), 0) << output(runs_);
  text = lastRun();
  EXPECT_NE(text.find("\nRERUN_FAILED idle\nMENU_STEPS \nUPLOAD_OFFER_CALLED false"),
            std::string::npos)
      << text;
}

// The fake notification server lives in this process, so the test keeps iterating the default GLib
// main context while it waits. That lets the server answer the app's bus calls. When nothing is
// dispatched, pumpUntil sleeps 10 ms.
TEST_F(AppProcess, AProcessingTestRunPostsItsCompletionNoticeWhenItEnds) {
  test::FakeNotificationServer notices;
  auto pumpUntil = [](const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(10ms);
    }
    return true;
  };
  // The server must own its name before the launch, or the app's notice would have nowhere to go.
  ASSERT_TRUE(pumpUntil([&] { return notices.owned(); }, 10s));
  fs::path folder = dataHome() / "recordings" / "2026-12-10-205152";
  writeText(folder / "plan.json", R"({"steps":["transcribe"],"full_version":true})");
  pid_t pid = start({"--reprocess-test", folder.string()}, {"VELTO_LOCAL_PIPELINE=1"});
  int status = -1;
  // Waiting for the exit through pumpUntil keeps serving the bus while the app runs.
  ASSERT_TRUE(pumpUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 120s))
      << output(runs_);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output(runs_);
  EXPECT_TRUE(lastRun().starts_with("FIRST_RUN unexpected state idle")) << lastRun();
  // The result is not checked here. The size assertion below reports a missing notice with the
  // output.
  pumpUntil([&] { return !notices.notices().empty(); }, 5s);
  ASSERT_EQ(notices.notices().size(), 1u) << output(runs_);
  EXPECT_EQ(notices.notices()[0].summary, "Full version ready");
}

// With --stub-upload and --phantom-press, the question is answered without a person and the app
// exits 0. Without them it prints the same result line within 30 s but must still be running 2 s
// later, so the test stops it itself.
TEST_F(AppProcess, TheUploadQuestionRunPrintsItsLineAndQuitsOnlyInStubMode) {
  fs::path folder = dataHome() / "recordings" / "2026-12-10-205150";
  writeText(folder / "session.json", R"({"finished":true})");
  pid_t stub = start({"--offer-upload", folder.string(), "--stub-upload", "--phantom-press"});
  ASSERT_EQ(waitExit(stub, 60s), 0) << output(runs_);
  EXPECT_NE(output(runs_).find("OFFER_UPLOAD_RESULT "), std::string::npos) << output(runs_);

  pid_t real = start({"--offer-upload", folder.string()});
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (output(runs_).find("OFFER_UPLOAD_RESULT ") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(100ms);
  EXPECT_NE(output(runs_).find("OFFER_UPLOAD_RESULT "), std::string::npos) << output(runs_);
  EXPECT_FALSE(waitExit(real, 2s).has_value());
  stop(real);
}

// The first launch counts as the app once it owns the bus name. The second launch must exit 0, and
// the first must log that it was reopened within 60 s.
TEST_F(AppProcess, ASecondLaunchReopensTheFirst) {
  pid_t first = start({});
  // The first launch is the app once it holds its name on the bus.
  ASSERT_TRUE(test::waitForBusName("ai.kelmorand.velto")) << output(1);
  ASSERT_FALSE(waitExit(first, 0s).has_value()) << output(1);
  pid_t second = start({});
  EXPECT_EQ(waitExit(second, 60s), 0) << output(2);
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (output(1).find("reopened by another launch") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(100ms);
  EXPECT_NE(output(1).find("reopened by another launch"), std::string::npos) << output(1);
  stop(first);
}

}  // namespace
}  // namespace quill
