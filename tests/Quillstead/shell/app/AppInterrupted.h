#pragma once

// The installed app opened again and again on one data home, in the language of the test's
// parameter, under the private display, bus and sound server: on a site that cannot be reached
// (the notes window shows its page of this computer) or on the test's site page, which reports
// what the app lists of this computer's meetings. The panel is a window of its own (no tray host
// on the test's bus), pressed with real XTest clicks.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../../TempFolder.h"
#include "InstalledApp.h"
#include "RefusedPort.h"
#include "WebPageServer.h"
#include "core/Json.h"
#include "dbus/PrivateKeyring.h"
#include "ui/UiTest.h"

namespace quill::testing {

// A site page that tells the test, twice a second, what the app lists of this computer's
// meetings: the same answers the offline page draws its list from.
inline constexpr const char* meetingsReportPage =
    R"(<!doctype html><html><head><meta charset="utf-8"><title>Velto</title>
<script>
function tell() {
  velto.local().then(r => fetch('/report/local', {method: 'POST', body: JSON.stringify(r)}));
}
tell();
setInterval(tell, 500);
</script></head><body><h1>Meetings</h1></body></html>)";

class AppInterrupted : public InstalledAppTest<::testing::TestWithParam<const char*>> {
 protected:
  void SetUp() override {
    InstalledAppTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::string why;
    ASSERT_TRUE(keyring_.start(&why)) << why;
    site_.page("/", meetingsReportPage);
    // The microphone check passed and recording was agreed to: Record starts at once.
    writeText(home_.path() / "config/Quillstead/defaults.ini",
              "[defaults]\npermissionTestPassed=true\nrecordingConsentAt=2026-12-01T10:00:00Z\n"
              "recordingConsentVersion=2026-10-16\n");
  }

  std::string language() const { return GetParam(); }
  std::string snapshotName(const std::string& step) const {
    return snapshotPrefix_ + "-" + step + "-" + language();
  }
  std::filesystem::path recordings() const { return data_ / "Quillstead/recordings"; }

  // The app's environment; a fixture may give it more of the person's own.
  virtual std::vector<std::string> environment() const {
    return appEnvironment(home_.path(), {}, data_);
  }

  std::string unreachableSite() const { return refused_.url(); }

  // The language VELTO_LANG pins; none leaves the choice to the locale.
  virtual std::optional<std::string> pinnedLanguage() const { return language(); }
  // The language the app's windows speak.
  virtual std::string speaks() const { return language(); }

  std::vector<std::string> launchEnvironment(const std::string& site) const {
    auto env = environment();
    env.push_back("VELTO_APP_URL=" + site);
    if (auto pinned = pinnedLanguage()) env.push_back("VELTO_LANG=" + *pinned);
    return env;
  }
  void launch(const std::string& site) {
    ASSERT_LE(app_, 0) << "the app still runs";
    siteInUse_ = site;
    ASSERT_TRUE(
        startApp({(prefix_ / "bin" / "quillstead").string()}, launchEnvironment(site), logs_));
  }
  // A second launch as a person makes one while the app runs: it brings the running app's
  // windows forward and ends. True once it has ended well.
  ::testing::AssertionResult launchAgain() {
    SpawnRequest request;
    request.argv = {(prefix_ / "bin" / "quillstead").string()};
    request.environment = launchEnvironment(siteInUse_);
    const std::filesystem::path log =
        logs_ / ("again-" + std::to_string(++againLaunches_) + ".txt");
    if (runToEnd(request, log, std::chrono::seconds(60)) != 0)
      return ::testing::AssertionFailure() << "the second launch did not end well\n"
                                           << readText(log);
    return ::testing::AssertionSuccess();
  }

  // The app with its site out of reach: the notes window on its page of this computer, and the
  // panel as a window of its own (no tray host on this bus).
  void openOffline(unsigned long& notes, unsigned long& panel) {
    ASSERT_NO_FATAL_FAILURE(launch(unreachableSite()));
    ASSERT_TRUE(offlineWindows(notes, panel));
  }
  // The app on the test's site page, which reports the app's list; the panel as above.
  void openOnline(unsigned long& panel) {
    using namespace std::chrono_literals;
    const std::size_t before = site_.reports("local").size();
    ASSERT_NO_FATAL_FAILURE(launch(site_.url("/")));
    ASSERT_TRUE(uitest::pumpUntil([&] { return site_.reports("local").size() > before; }, 60s))
        << appLog();
    auto p = waitWindow("^Velto$", narrowWindow, 60s);
    ASSERT_TRUE(p) << appLog();
    panel = *p;
  }

  // The page of this computer once painted with its list (the heading and a row under the
  // banner), kept as `snapshot`.
  bool pagePicture(unsigned long notes, const std::string& snapshot) {
    using namespace std::chrono_literals;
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
    return waitExit(std::chrono::seconds(30));
  }

  // A real click on the panel's button `key` (Record, Stop, Process again) in the test's
  // language, once the panel offers it; the panel as it stood then is kept as `snapshot`.
  ::testing::AssertionResult pressInPanel(unsigned long panel, const std::string& key,
                                          const std::string& snapshot) {
    return pressPictured(panel, "button", appWords(speaks(), key), snapshotName(snapshot));
  }
  // A real click on Quit, the panel's last row.
  ::testing::AssertionResult pressQuit(unsigned long panel) {
    return pressIn(panel, "button", appWords(speaks(), "Quit"));
  }

  // The only meeting folder (but `besides`) once its summary says it has recorded `seconds` or
  // more.
  std::optional<std::filesystem::path> recordedFor(
      double seconds, const std::optional<std::filesystem::path>& besides = {}) {
    namespace fs = std::filesystem;
    std::optional<fs::path> found;
    uitest::pumpUntil(
        [&] {
          std::error_code ec;
          for (const auto& entry : fs::directory_iterator(recordings(), ec)) {
            if (besides && entry.path() == *besides) continue;
            const nlohmann::json summary = readJSON(entry.path() / "session.json");
            if (summary.is_object() && summary.value("duration_seconds", 0.0) >= seconds) {
              found = entry.path();
              return true;
            }
          }
          return false;
        },
        std::chrono::seconds(60));
    return found;
  }

  // Opened with its site out of reach, a meeting recorded from the panel for a moment and
  // stopped there: the meeting's folder.
  std::optional<std::filesystem::path> recordAndStop(unsigned long& notes, unsigned long& panel,
                                                     const std::string& shots) {
    openOffline(notes, panel);
    if (::testing::Test::HasFatalFailure()) return std::nullopt;
    const auto recording = pressInPanel(panel, "Record", shots + "-panel-idle");
    EXPECT_TRUE(recording);
    if (!recording) return std::nullopt;
    auto folder = recordedFor(0);
    EXPECT_TRUE(folder) << appLog();
    if (!folder) return std::nullopt;
    uitest::pumpFor(std::chrono::seconds(2));  // the meeting's length
    const auto stopped = pressInPanel(panel, "Stop", shots + "-panel-recording");
    EXPECT_TRUE(stopped);
    if (!stopped) return std::nullopt;
    return folder;
  }

  // The text under `key` in the JSON object of `file`; empty while the file is not there whole.
  static std::string textIn(const std::filesystem::path& file, const char* key) {
    return quill::json::readObjectOrEmpty(file).value(key, "");
  }

  // The latest list the site page heard from the app, by folder name, once `ready` holds for it.
  using Listed = std::map<std::string, nlohmann::json>;
  Listed listed(const std::function<bool(const Listed&)>& ready) {
    Listed meetings;
    uitest::pumpUntil(
        [&] {
          const auto reports = site_.reports("local");
          if (reports.empty()) return false;
          const nlohmann::json reply = nlohmann::json::parse(reports.back(), nullptr, false);
          meetings.clear();
          if (reply.is_object() && reply.contains("meetings") && reply["meetings"].is_array())
            for (const nlohmann::json& m : reply["meetings"]) meetings[m.value("folder", "")] = m;
          return ready(meetings);
        },
        std::chrono::seconds(60));
    return meetings;
  }

  std::string snapshotPrefix_ = "AppInterrupted";
  std::string siteInUse_;
  int againLaunches_ = 0;
  TempFolder home_;
  // The data home, XDG_DATA_HOME.
  std::filesystem::path data_ = home_.path() / "data";
  TempFolder keyringFolder_;
  test::PrivateKeyring keyring_{keyringFolder_.path()};
  test::WebPageServer site_;
  // A site address where nothing answers.
  test::RefusedPort refused_;
};

}  // namespace quill::testing
