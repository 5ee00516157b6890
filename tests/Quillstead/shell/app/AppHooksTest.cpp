/*
 * Tests that wireHooks routes the recording session's, cloud's and completion notifier's requests
 * to the notes window, and that the permission window opens one second after launch. Rig builds
 * fakes and real objects over one temporary home, with the session and cloud sharing its
 * recordings folder. Each test drives calls, then checks what the fakes recorded.
 */
#include "shell/app/AppHooks.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "../../RunTask.h"
#include "../../TempFolder.h"
#include "../../../support/FakeNotesWindow.h"
#include "../MenuFakes.h"
#include "../../recording/SessionFakes.h"
#include "cloud/Cloud.h"
#include "shell/CompletionNotifier.h"
#include "shell/MenuServices.h"

namespace quill {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

struct Rig {
  TestClock clock;
  testing::FakeRecorders recorders;
  testing::FakePermissions permissions;
  testing::FakeProcessing processing;
  TempFolder home;
  RecordingSession session{{clock, recorders, permissions, processing, home / "recordings"}};
  // Members initialize in declaration order, so the clock and home used here already exist.
  Cloud cloud{true, [this] {
                CloudSetup setup;
                setup.clock = &clock;
                setup.recordings = home / "recordings";
                return setup;
              }()};
  CompletionNotifier notifier{nullptr, false, {"en"}};
  testing::FakeNotesWindow notes;
};

TEST(AppHooks, EveryHookEndsInTheNotesWindow) {
  Rig rig;
  wireHooks(rig.session, rig.cloud, rig.notifier, rig.notes);

  rig.session.showNotes(rig.home / "recordings" / "2026-12-10-205150");
  rig.notifier.respond(std::string("2026-12-11-090000"), CompletionNotifier::kViewAction);
  // Lets queued main-context work run before the shown routes are checked.
  drainMainContext();
  // Each route is "#/local/" plus a folder name: the session path's last part, then the notifier's
  // id.
  EXPECT_EQ(rig.notes.shown, (std::vector<std::optional<std::string>>{
                                 "#/local/2026-12-10-205150", "#/local/2026-12-11-090000"}));

  rig.cloud.showSignIn();
  rig.cloud.openSite();
  // Sign-in and opening the site each bring the notes window forward once, giving 2.
  EXPECT_EQ(rig.notes.forward, 2);
  // The offline page has no sign-in: there the app's own window is the way in.
  EXPECT_TRUE(rig.cloud.siteCanSignIn());
  rig.notes.offline = true;
  EXPECT_FALSE(rig.cloud.siteCanSignIn());

  rig.cloud.onSignedOut();
  ASSERT_EQ(rig.notes.events.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(rig.notes.events[0]).value("type", ""), "signedOut");

  rig.notes.page = WebSession{"access", "refresh"};
  EXPECT_EQ(testing::runTask(rig.cloud.freshSession()), rig.notes.page);

  testing::LogLines log;
  rig.session.postIfFull(rig.home / "recordings" / "2026-12-10-205150");
  EXPECT_TRUE(log.contains("Notify: no completion notice for 2026-12-10-205150: two_stage.json "
                           "is not a finished full version"));
}

TEST(AppHooks, ThePermissionWindowOpensOneSecondAfterLaunch) {
  TestClock clock;
  testing::FakePermissionWindow window;
  spawn(openPermissionWindowSoon(clock, window));
  // Runs the spawned task up to its wait before the clock moves.
  drainMainContext();
  clock.advance(std::chrono::milliseconds(999));
  EXPECT_EQ(window.shows, 0);
  // 999 ms shows nothing, and the next 1 ms reaches exactly 1000 ms and one show.
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(window.shows, 1);
}

}  // namespace
}  // namespace quill
