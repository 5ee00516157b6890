// The installed app when its site cannot be reached, under the private display, bus and sound
// server: the notes window shows its offline page, and the panel's Sign in, Ctrl+N and Report
// still answer a person's real presses. Sign-in goes through the app's own window to the backend
// stand-in; a meeting that waited for a configuration says what holds after one is added and
// the app is opened again.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "../../TempFolder.h"
#include "BackendStandIn.h"
#include "InstalledApp.h"
#include "RefusedPort.h"
#include "WebPageServer.h"
#include "dbus/PrivateKeyring.h"
#include "ui/UiTest.h"

namespace quill {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::BackendStandIn;
using test::WebPageServer;
using testing::readText;
using testing::TempFolder;
using testing::writeText;
using uitest::WindowImage;

// How many pixels differ between two pictures of one window.
std::size_t changedPixels(const WindowImage& a, const WindowImage& b) {
  if (a.width != b.width || a.height != b.height) return std::size_t(a.width) * a.height;
  std::size_t n = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      const auto p = a.at(x, y), q = b.at(x, y);
      if (std::abs(p.r - q.r) + std::abs(p.g - q.g) + std::abs(p.b - q.b) > 30) ++n;
    }
  return n;
}

// A site page that reports what the bridge lists of this computer's meetings.
const char* meetingsPage = R"(<!doctype html><html><head><meta charset="utf-8"><title>Velto</title>
<script>
velto.local().then(r => fetch('/report/local', {method: 'POST', body: JSON.stringify(r)}));
</script></head><body><h1>Meetings</h1></body></html>)";

class AppOffline : public testing::InstalledAppTest<::testing::TestWithParam<const char*>> {
 protected:
  void SetUp() override {
    InstalledAppTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The desktop's keyring, unlocked as after a login and the test's own: a sign-in keeps its
    // session there, and a keyring the bus would start by itself is the machine's, shared.
    std::string why;
    ASSERT_TRUE(keyring_.start(&why)) << why;
    site_.page("/", meetingsPage);
    // The microphone check passed before: no permission window stands over the others.
    writeText(home_.path() / "config/Quillstead/defaults.ini",
              "[defaults]\npermissionTestPassed=true\n");
  }

  std::string language() const { return GetParam(); }
  std::string snapshotName(const std::string& step) const {
    return "AppOffline-" + step + "-" + language();
  }

  // The user's own configuration, as docs/install.md puts it: the backend stand-in.
  void configure() {
    writeText(home_.path() / "config/Quillstead/web-config.json",
              json{{"url", standIn_.baseUrl()}, {"key", standIn_.apiKey()}}.dump());
  }

  std::string unreachableSite() const { return refused_.url(); }

  void launch(const std::string& site) {
    ASSERT_LE(app_, 0) << "the app still runs";
    auto env = testing::appEnvironment(home_.path());
    env.push_back("VELTO_APP_URL=" + site);
    env.push_back("VELTO_LANG=" + language());
    ASSERT_TRUE(startApp({(prefix_ / "bin" / "quillstead").string()}, env, logs_));
  }

  std::optional<int> quitAndWait() {
    ::kill(app_, SIGTERM);
    return waitExit(30s);
  }

  // The notes window once it shows its offline page, and the panel (no tray host on this bus).
  void openOffline(unsigned long& notes, unsigned long& panel) {
    ASSERT_NO_FATAL_FAILURE(launch(unreachableSite()));
    ASSERT_TRUE(offlineWindows(notes, panel));
  }

  // The app's words for `key` in the test's language.
  std::string words(const std::string& key) const { return testing::appWords(language(), key); }
  // A real click on the button `key` (in the test's language) of window `xid`, once it is there;
  // the window as it stood then is kept as the picture `step`.
  ::testing::AssertionResult pressButton(unsigned long xid, const std::string& key,
                                         const std::string& step) {
    return pressPictured(xid, "button", words(key), snapshotName(step));
  }
  // Whether the panel names the account `email` above its Sign out, as a screen reader reads it.
  bool panelSignedIn(const std::string& email) {
    return uitest::pumpUntil(
        [&] {
          const auto names = testing::accessibleNames(app_);
          return testing::anyNameHas(names, email) &&
                 std::count(names.begin(), names.end(), words("Sign out")) > 0;
        },
        20s);
  }

  TempFolder home_;
  TempFolder keyringFolder_;
  test::PrivateKeyring keyring_{keyringFolder_.path()};
  BackendStandIn standIn_;
  WebPageServer site_;
  test::RefusedPort refused_;
};

// With a configuration and no site, the panel's Sign in opens the app's own window, which needs
// only the backend: the code request reaches it, and the code signs the person in.
TEST_P(AppOffline, SignInFromThePanelReachesTheBackendWithoutTheSite) {
  configure();
  unsigned long notes = 0, panel = 0;
  ASSERT_NO_FATAL_FAILURE(openOffline(notes, panel));
  ASSERT_TRUE(pressButton(panel, "Sign in", "panel-signed-out"));
  std::optional<unsigned long> login;
  ASSERT_TRUE(uitest::pumpUntil(
      [&] {
        for (unsigned long id : uitest::findWindows(app_, ""))
          if (id != panel && id != notes) {
            login = id;
            return true;
          }
        return false;
      },
      30s))
      << "no sign-in window\n"
      << appLog();
  ASSERT_TRUE(typeIn(*login, words("Email"), "ada@example.com"));
  ASSERT_TRUE(pressButton(*login, "Send code", "sign-in-email"));
  ASSERT_TRUE(uitest::pumpUntil([&] { return !standIn_.outbox().empty(); }, 30s)) << appLog();
  ASSERT_EQ(standIn_.outbox().size(), 1u);
  EXPECT_EQ(standIn_.outbox()[0].first, "ada@example.com");
  // The code step: its field slides in under the address.
  ASSERT_TRUE(waitPressableIn(*login, "text box", words("Code")));
  uitest::captureWindow(*login, snapshotName("sign-in-code-step"));
  ASSERT_TRUE(typeIn(*login, words("Code"), standIn_.outbox()[0].second));
  ASSERT_TRUE(pressButton(*login, "Sign in", "sign-in-code"));
  const bool closed = uitest::pumpUntil(
      [&] {
        for (unsigned long id : uitest::findWindows(app_, ""))
          if (id == *login) return false;
        return true;
      },
      30s);
  if (!closed) uitest::captureWindow(*login, snapshotName("sign-in-stayed"));
  ASSERT_TRUE(closed) << "the sign-in window stayed open\n"
      << appLog();
  bool verified = false;
  for (const auto& r : standIn_.requests())
    if (r.path.starts_with("/auth/v1/verify")) verified = true;
  EXPECT_TRUE(verified);
  // The panel names the account above Sign out, where Sign in stood.
  EXPECT_TRUE(panelSignedIn("ada@example.com")) << "the panel does not show the account\n"
                                                << appLog();
  uitest::captureWindow(panel, snapshotName("panel-signed-in"));
  EXPECT_EQ(quitAndWait(), 0) << appLog();
}

// Over the offline page, Ctrl+N starts a recording as the panel's Record does (consent first
// here), and the page says what becomes of it: while the consent is asked, that a recording
// starts; once it is declined, the list again. Report says how to report without the site.
TEST_P(AppOffline, CtrlNAndReportAnswerOnTheOfflinePage) {
  configure();
  // One meeting on this computer, so that a picture tells the page's list (its row) from the
  // page still loading it.
  const fs::path folder = home_.path() / "data/Quillstead/recordings/2026-01-05-093000";
  writeText(folder / "session.json",
            R"({"started_at":"2026-01-05T09:30:00Z","finished":true,"duration_seconds":64})");
  writeText(folder / "mic.caf", std::string(4096, '\1'));
  unsigned long notes = 0, panel = 0;
  ASSERT_NO_FATAL_FAILURE(openOffline(notes, panel));
  // A row under the pointer is drawn lighter: the pointer stays off the page while it is looked at.
  uitest::xdotool({"mousemove", "--window", std::to_string(notes), "1", "1"});
  std::optional<WindowImage> list;
  // The list as it stands once drawn with its row: two pictures a moment apart agree.
  ASSERT_TRUE(uitest::pumpUntil(
      [&] {
        auto before = list;
        uitest::pumpFor(300ms);
        list = uitest::captureWindow(notes, snapshotName("offline-list"));
        return before && list && testing::listRows(*list).size() == 1 &&
               changedPixels(*before, *list) == 0;
      },
      30s))
      << "the page does not list the meeting\n"
      << appLog();

  ASSERT_TRUE(uitest::pressKeysInWindow(notes, "ctrl+n"));
  std::optional<unsigned long> consent;
  ASSERT_TRUE(uitest::pumpUntil(
      [&] {
        for (unsigned long id : uitest::findWindows(app_, ""))
          if (id != panel && id != notes) {
            consent = id;
            return true;
          }
        return false;
      },
      30s))
      << "Ctrl+N asked nothing\n"
      << appLog();
  uitest::captureWindow(*consent, snapshotName("ctrl-n-consent"));
  std::optional<WindowImage> asked;
  EXPECT_TRUE(uitest::pumpUntil(
      [&] {
        asked = uitest::captureWindow(notes, snapshotName("offline-new"));
        return asked && changedPixels(*list, *asked) > 2000;
      },
      20s))
      << "the offline page did not answer Ctrl+N";
  // Cancel: nothing starts, and the page no longer says that something does.
  ASSERT_TRUE(uitest::askToClose(*consent));
  std::optional<WindowImage> declined;
  EXPECT_TRUE(uitest::pumpUntil(
      [&] {
        declined = uitest::captureWindow(notes, snapshotName("offline-new-declined"));
        return declined && changedPixels(*list, *declined) < 200;
      },
      20s))
      << "after Cancel the page still waits for the recording to start";

  // Report, from the panel.
  ASSERT_TRUE(pressButton(panel, "Report", "panel-before-report"));
  std::optional<WindowImage> report;
  EXPECT_TRUE(uitest::pumpUntil(
      [&] {
        report = uitest::captureWindow(notes, snapshotName("offline-report"));
        return report && asked && changedPixels(*asked, *report) > 500 &&
               changedPixels(*list, *report) > 2000;
      },
      20s))
      << "the offline page did not answer Report";
  EXPECT_EQ(quitAndWait(), 0) << appLog();
}

// A meeting turned away for want of a configuration: once one is in place and the app opened
// again, the notes window no longer says a configuration is needed.
TEST_P(AppOffline, AMeetingThatWaitedForAConfigurationSaysWhatHoldsAfterARelaunch) {
  const fs::path folder = home_.path() / "data/Quillstead/recordings/2026-01-05-093000";
  writeText(folder / "session.json",
            R"({"started_at":"2026-01-05T09:30:00Z","finished":true,"duration_seconds":64})");
  writeText(folder / "mic.caf", std::string(4096, '\1'));
  writeText(folder / "status.json",
            json{{"step", "failed"},
                 {"ok", false},
                 {"mode", "cloud"},
                 {"needs", "setup"},
                 {"detail", "Notes need a web service configuration in "
                            "~/.config/Quillstead/web-config.json or the processing script"}}
                .dump());
  auto listedError = [&]() -> std::optional<std::string> {
    const auto reports = site_.reports("local");
    if (reports.empty()) return std::nullopt;
    const json reply = json::parse(reports.back(), nullptr, false);
    if (!reply.is_object() || !reply.contains("meetings") || reply["meetings"].empty())
      return std::string();
    return reply["meetings"][0].value("error", std::string());
  };

  ASSERT_NO_FATAL_FAILURE(launch(site_.url("/")));
  ASSERT_TRUE(uitest::pumpUntil([&] { return listedError().has_value(); }, 60s)) << appLog();
  EXPECT_NE(listedError()->find("web-config.json"), std::string::npos) << *listedError();
  const std::string before = *listedError();
  EXPECT_EQ(quitAndWait(), 0) << appLog();

  configure();
  const std::size_t reportsBefore = site_.reports("local").size();
  ASSERT_NO_FATAL_FAILURE(launch(site_.url("/")));
  ASSERT_TRUE(uitest::pumpUntil([&] { return site_.reports("local").size() > reportsBefore; },
                                60s))
      << appLog();
  const std::string after = listedError().value_or("");
  EXPECT_NE(after, before);
  EXPECT_EQ(after.find("web-config.json"), std::string::npos) << after;
  // No tray host shows the item here: the panel is a window of its own, and the text says so.
  if (language() == "en") {
    EXPECT_EQ(after, "The notes can be made now: choose Process again in Velto's panel window");
  }
  EXPECT_EQ(quitAndWait(), 0) << appLog();
}

INSTANTIATE_TEST_SUITE_P(Languages, AppOffline, ::testing::Values("en", "ja"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace quill
