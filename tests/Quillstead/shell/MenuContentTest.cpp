/*
 * Tests the menu content object against the fakes of `MenuRig`: the `MenuPanelState` snapshot it
 * assembles from the session, cloud, permission and update objects, and how and when it pushes
 * snapshots to observers. They also cover what each `MenuAction` passed to `perform` does. Work
 * the menu queues runs only when the test drains the main context, so each step is followed by
 * `settle()` before results are checked. Fakes log what reaches them in `calls`, which the tests
 * compare as a whole, so both missing calls and extra calls fail. Gates on consent and processing
 * hold an answer back until the test releases it.
 */
#include "shell/MenuContent.h"

#include <gtest/gtest.h>

#include "MenuFakes.h"
#include "core/Runtime.h"
#include "core/Time.h"

namespace quill {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing;
using Kind = MenuAction::Kind;

// Adds a few steps to the shared rig that the tests repeat.
struct Rig : MenuRig {
  // Runs what the menu's tasks made ready.
  void settle() {
    // Five passes, so that tasks queued by tasks that ran in an earlier pass also run; work
    // chained more than five deep would still be pending when the checks start.
    for (int i = 0; i < 5; ++i) drainMainContext();
  }
  void record() {
    menu.perform(Kind::record);
    settle();
    // Reaching `Recording` relies on the rig's default of consent already stored; the consent
    // tests show that with no stored consent, `record` alone would stay `Idle` or ask first.
    ASSERT_TRUE(std::holds_alternative<RecordingSession::Recording>(*session.state));
  }
  // Makes `name` the last processed folder with notes.
  fs::path lastWithNotes(const std::string& name) {
    const fs::path folder = home / "recordings" / name;
    // Sets both the folder and its notes file, which is what `hasNotes` in the snapshot depends
    // on.
    session.lastFolder = folder;
    session.lastNotes = folder / "notes.html";
    return folder;
  }
};

// `canUpload` needs a last folder, its notes, and either a cloud backend or stub mode. An upload
// state of "done" blocks it, while "pending" or "skipped" still allow it. Example: the "skipped,
// stub mode" case has no backend but the stub, so it can upload.
TEST(MenuContentState, CanUploadNeedsFolderNotesAndAWayToUpload) {
  struct Case {
    const char* name;
    bool folder, notes, backend, stub;
    std::optional<std::string> uploadState;
    bool canUpload;
  };
  for (const Case& c : {
           Case{"no upload record", true, true, true, false, std::nullopt, true},
           Case{"done", true, true, true, false, "done", false},
           Case{"pending", true, true, true, false, "pending", true},
           Case{"skipped, stub mode", true, true, false, true, "skipped", true},
           Case{"no last folder", false, true, true, true, std::nullopt, false},
           Case{"no notes", true, false, true, true, std::nullopt, false},
           Case{"neither client nor stub", true, true, false, false, std::nullopt, false},
       }) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.cloud.backend = c.backend;
    rig.cloud.stub = c.stub;
    if (c.folder) rig.session.lastFolder = rig.home / "m1";
    if (c.notes) rig.session.lastNotes = rig.home / "m1" / "notes.html";
    // Upload states are keyed by the folder's name, so "m1" matches the `lastFolder` set above.
    if (c.uploadState) rig.cloud.states["m1"] = *c.uploadState;
    EXPECT_EQ(rig.menu.state().canUpload, c.canUpload);
  }
}

// Checks the defaults first, then sets every source object and checks that each one shows up in
// its own field of the snapshot.
TEST(MenuContentState, SnapshotReadsEveryObject) {
  Rig rig;
  MenuPanelState s = rig.menu.state();
  EXPECT_FALSE(s.cloudConfigured);
  EXPECT_TRUE(s.permissionsReady);
  EXPECT_FALSE(s.hasNotes);
  EXPECT_TRUE(s.apps.empty());
  EXPECT_EQ(s.now, rig.clock.wallNow());

  rig.cloud.stub = true;  // stub mode alone counts as configured
  rig.cloud.account = "ada@example.org";
  rig.cloud.pending = 2;
  rig.cloud.consents = 1;
  rig.permissions.ready = false;
  // Permissions granted during this run, with permissions not yet ready, show up as
  // `systemNeedsRestart` in the snapshot.
  rig.permissions.grantedThisRun = true;
  rig.updates.version = "1.4.0";
  rig.session.source = AudioSource::app("spotify", "Spotify");
  rig.session.systemSilent = true;
  rig.lastWithNotes("m2");
  // Opening the panel refreshes permissions and reads the playing apps, which is why `apps` equals
  // `rig.playing` only after this call.
  rig.menu.shown();
  s = rig.menu.state();
  EXPECT_TRUE(s.cloudConfigured);
  EXPECT_EQ(s.email, "ada@example.org");
  EXPECT_EQ(s.pendingCount, 2);
  EXPECT_EQ(s.consentCount, 1);
  EXPECT_FALSE(s.permissionsReady);
  EXPECT_TRUE(s.systemNeedsRestart);
  EXPECT_EQ(s.update, "1.4.0");
  EXPECT_EQ(s.source, AudioSource::app("spotify", "Spotify"));
  EXPECT_TRUE(s.systemSilent);
  EXPECT_TRUE(s.hasNotes);
  EXPECT_EQ(s.apps, rig.playing);
  // The permission refresh from `shown()` is the only outside call that reading the state causes.
  EXPECT_EQ(rig.calls, Calls{"permissions refresh"});
}

// Changes only mark the state as changed, and observers receive one snapshot at the end of the
// turn, however many observed properties changed in it.
TEST(MenuContentState, RebuildsOncePerTurnWhenAnObservedPropertyChanges) {
  Rig rig;
  std::vector<MenuPanelState> seen;
  // The observer stays registered only while `sub` holds it, and `sub.reset()` below removes it.
  Subscription sub = rig.menu.observe([&](const MenuPanelState& s) { seen.push_back(s); });
  rig.session.systemSilent = true;
  rig.session.source = AudioSource::app("spotify", "Spotify");
  rig.cloud.changes.notify();
  EXPECT_TRUE(seen.empty());  // not inside the change itself
  rig.settle();
  // Three changes in one turn (silence, source and a cloud notification) give one snapshot that
  // already holds all of them.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].systemSilent);
  rig.permissions.changes.notify();
  rig.settle();
  rig.updates.changes.notify();
  rig.settle();
  rig.menu.perform(Kind::refreshApps);
  rig.settle();
  // Permission, update and app-list changes, each settled in its own turn, add one snapshot each:
  // 1 + 3 = 4.
  EXPECT_EQ(seen.size(), 4u);
  // Setting what is already set changes nothing.
  rig.session.systemSilent = true;
  rig.menu.perform(MenuAction::chooseSource(AudioSource::app("spotify", "Spotify")));
  rig.settle();
  EXPECT_EQ(seen.size(), 4u);
  // With the panel closed nobody observes: a change makes no snapshot, even for an observer
  // that arrives before the turn ends (the panel reads the state itself as it opens).
  sub.reset();
  rig.session.systemSilent = false;
  sub = rig.menu.observe([&](const MenuPanelState& s) { seen.push_back(s); });
  rig.settle();
  EXPECT_EQ(seen.size(), 4u);
}

// Each way of starting a recording gets three cases: consent already stored, consent asked and
// declined, and consent asked with the answer held back.
TEST(MenuContentActions, RecordAsksConsentOnlyWhenNotGiven) {
  for (Kind kind : {Kind::record, Kind::retryStart, Kind::recordNew}) {
    SCOPED_TRACE(int(kind));
    {
      Rig rig;  // consent stored: no window
      rig.menu.perform(kind);
      rig.settle();
      EXPECT_TRUE(std::holds_alternative<RecordingSession::Recording>(*rig.session.state));
      EXPECT_EQ(rig.calls, Calls{});
    }
    {
      Rig rig;
      rig.consent.stored = false;
      // A declined answer asks once, records nothing and leaves the stored consent unset.
      rig.consent.answer = false;
      rig.menu.perform(kind);
      rig.settle();
      EXPECT_TRUE(std::holds_alternative<RecordingSession::Idle>(*rig.session.state));
      EXPECT_EQ(rig.calls, Calls{"consent ask"});
      EXPECT_FALSE(rig.consent.stored);
    }
    {
      Rig rig;
      rig.consent.stored = false;
      // While the gate holds the answer, the session stays `Idle`. The recording starts only after
      // the consent has been recorded with the fake clock's time.
      rig.consent.gate.held = true;
      rig.menu.perform(kind);
      rig.settle();
      EXPECT_TRUE(std::holds_alternative<RecordingSession::Idle>(*rig.session.state));
      rig.consent.gate.release();
      rig.settle();
      EXPECT_EQ(rig.calls, (Calls{"consent ask", "consent record 2026-12-10T20:51:50Z"}));
      EXPECT_TRUE(std::holds_alternative<RecordingSession::Recording>(*rig.session.state));
    }
  }
}

// Ctrl+N over the offline page records as the panel's Record does; when nothing will start (the
// consent declined), the page is sent back to its list rather than left waiting for a start.
TEST(MenuContentActions, NewMeetingOverTheOfflinePageSendsItHomeWhenNothingStarts) {
  // `offline` tells whether the main window shows the app's own offline page, the only case in
  // which the menu starts the recording itself after routing the window to #/new.
  struct Case {
    const char* name;
    bool offline, stored, answer;
    Calls calls;
    bool records;
  };
  for (const Case& c : {
           Case{"consent given before", true, true, false, {"main show #/new"}, true},
           Case{"consent given now",
                true,
                false,
                true,
                {"main show #/new", "consent ask", "consent record 2026-12-10T20:51:50Z"},
                true},
           Case{"consent declined",
                true,
                false,
                false,
                {"main show #/new", "consent ask", "main go #/"},
                false},
           Case{"the site's page starts it itself", false, false, false, {"main show #/new"},
                false},
       }) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.mainWindow.offline = c.offline;
    rig.consent.stored = c.stored;
    rig.consent.answer = c.answer;
    rig.menu.newMeeting();
    rig.settle();
    EXPECT_EQ(rig.calls, c.calls);
    // With the site's own page open, the menu only routes it, so nothing is recorded here even
    // though consent is unset.
    EXPECT_EQ(std::holds_alternative<RecordingSession::Recording>(*rig.session.state), c.records);
  }
}

// Not ready to record (no microphone to record from): the start could only fail, so each way
// of starting brings the permission window forward instead, with no consent asked and nothing
// recorded.
TEST(MenuContentActions, RecordWithoutPermissionsBringsThePermissionWindow) {
  for (Kind kind : {Kind::record, Kind::retryStart, Kind::recordNew}) {
    SCOPED_TRACE(int(kind));
    Rig rig;
    rig.consent.stored = false;
    rig.permissions.ready = false;
    rig.menu.perform(kind);
    rig.settle();
    EXPECT_TRUE(std::holds_alternative<RecordingSession::Idle>(*rig.session.state));
    // The permission window is the only call: consent is not stored, yet it is never asked.
    EXPECT_EQ(rig.calls, Calls{"permissionWindow show"});
    EXPECT_EQ(rig.permissionWindow.shows, 1);
  }
}

// Stopping while idle neither processes nor calls anything; stopping a recording mixes it and then
// offers that folder for upload.
TEST(MenuContentActions, StopProcessesThenOffersTheStoppedFolder) {
  Rig rig;
  rig.menu.perform(Kind::stop);  // idle: nothing
  rig.settle();
  EXPECT_EQ(rig.calls, Calls{});
  EXPECT_EQ(rig.processing.inner.mixes, 0);

  rig.record();
  // Copies the recording's folder before stopping, because the session state moves on to
  // `Processing`.
  const auto recording = std::get<RecordingSession::Recording>(*rig.session.state);
  // Holding the gate keeps processing unfinished across `settle()`, so the session's last folder
  // can be changed in between.
  rig.processing.gate.held = true;
  rig.menu.perform(Kind::stop);
  rig.settle();
  ASSERT_TRUE(std::holds_alternative<RecordingSession::Processing>(*rig.session.state));
  // While it processes, something else moves the session's last folder on.
  rig.session.lastFolder = rig.home / "recordings" / "someone-else";
  rig.processing.gate.release();
  rig.settle();
  // An empty removal list keeps cloud mode's road: mixed, no local script.
  EXPECT_EQ(rig.processing.inner.mixes, 1);
  EXPECT_EQ(rig.processing.inner.pipelineRuns, 0);
  // The offer names the folder that was stopped, not the session's `lastFolder` as it stands when
  // processing ends.
  EXPECT_EQ(rig.calls, Calls{"cloud offerUpload " + recording.folder.filename().string()});
}

// A failed mix ends in `ProcessingFailed`, and no upload is offered.
TEST(MenuContentActions, NoUploadQuestionWhenProcessingFails) {
  Rig rig;
  rig.record();
  rig.processing.inner.mixFailure = "no audio";
  rig.menu.perform(Kind::stop);
  rig.settle();
  ASSERT_TRUE(std::holds_alternative<RecordingSession::ProcessingFailed>(*rig.session.state));
  EXPECT_EQ(rig.calls, Calls{});
}

// Reprocessing with no failed recording does nothing. After a failure, it processes the failed
// folder and offers that folder, even if `lastFolder` moves on in the meantime.
TEST(MenuContentActions, ReprocessOffersTheFolderThatFailed) {
  Rig rig;
  rig.menu.perform(Kind::reprocess);  // nothing failed: processes nothing, asks nothing
  rig.settle();
  EXPECT_EQ(rig.calls, Calls{});

  rig.record();
  const fs::path failed = std::get<RecordingSession::Recording>(*rig.session.state).folder;
  rig.processing.inner.mixFailure = "no audio";
  rig.menu.perform(Kind::stop);
  rig.settle();
  ASSERT_TRUE(std::holds_alternative<RecordingSession::ProcessingFailed>(*rig.session.state));

  rig.processing.inner.mixFailure.reset();
  rig.processing.gate.held = true;
  rig.menu.perform(Kind::reprocess);
  rig.settle();
  rig.session.lastFolder = rig.home / "recordings" / "someone-else";
  rig.processing.gate.release();
  rig.settle();
  EXPECT_EQ(rig.calls, Calls{"cloud offerUpload " + failed.filename().string()});
}

// Each case sets whether there is a last folder, whether the main window exists and whether
// building one succeeds, then compares the exact calls. For example, `report` builds a window when
// there is none, routes it to #/report, and brings it forward only if a window exists afterwards.
TEST(MenuContentActions, SimpleActionsReachTheirObject) {
  struct Case {
    const char* name;
    MenuAction action;
    bool lastFolder;
    bool mainHasWindow;
    bool buildMakesWindow;
    Calls calls;
  };
  // This name is used as the last folder's name, so the expected routes and upload calls can
  // include it.
  const std::string folder = "2026-12-10-205150";
  for (const Case& c : {
           Case{"openNotes", Kind::openNotes, true, false, true, {"main show #/local/" + folder}},
           Case{"openNotes without a folder", Kind::openNotes, false, false, true, {}},
           Case{
               "upload", Kind::upload, true, false, true, {"cloud upload " + folder + " announce"}},
           Case{"upload without a folder", Kind::upload, false, false, true, {}},
           Case{"askConsent", Kind::askConsent, false, false, true, {"cloud askPendingConsent"}},
           Case{"retryPending", Kind::retryPending, false, false, true, {"cloud retryPending"}},
           Case{"report builds, routes, brings forward",
                Kind::report,
                false,
                false,
                true,
                {"main build", "main go #/report", "main bringForward"}},
           Case{"report with a window",
                Kind::report,
                false,
                true,
                true,
                {"main go #/report", "main bringForward"}},
           Case{"report without a buildable window still routes",
                Kind::report,
                false,
                false,
                false,
                {"main build", "main go #/report"}},
           Case{"checkPermissions",
                Kind::checkPermissions,
                false,
                false,
                true,
                {"permissionWindow show"}},
           Case{
               "openSite", Kind::openSite, false, false, true, {"main build", "main bringForward"}},
           Case{
               "openMain", Kind::openMain, false, false, true, {"main build", "main bringForward"}},
           Case{"openMain with a window", Kind::openMain, false, true, true, {"main bringForward"}},
           Case{"openMain, nothing to build", Kind::openMain, false, false, false, {"main build"}},
           Case{"signIn", Kind::signIn, false, false, true, {"cloud signIn"}},
           Case{"signOut", Kind::signOut, false, false, true, {"cloud signOut"}},
           Case{"quit", Kind::quit, false, false, true, {"system quit"}},
           Case{"relaunch", Kind::relaunch, false, false, true, {"system relaunch"}},
           Case{"update opens the download page with nothing on offer",
                Kind::update,
                false,
                false,
                true,
                {"system openURL https://velto.test/download/linux"}},
       }) {
    SCOPED_TRACE(c.name);
    Rig rig;
    if (c.lastFolder) rig.session.lastFolder = rig.home / "recordings" / folder;
    rig.mainWindow.window = c.mainHasWindow;
    rig.mainWindow.buildMakesWindow = c.buildMakesWindow;
    rig.menu.perform(c.action);
    rig.settle();
    EXPECT_EQ(rig.calls, c.calls);
  }
}

// `openFolder` creates the recordings folder if it is missing and opens it; with a last folder
// set, it opens that folder instead.
TEST(MenuContentActions, OpenFolderCreatesTheRecordingsFolder) {
  Rig rig;
  const fs::path recordings = rig.home / "recordings";
  ASSERT_FALSE(fs::exists(recordings));
  rig.menu.perform(Kind::openFolder);
  // Checked before any other call, since the folder is created as part of the action itself.
  EXPECT_TRUE(fs::is_directory(recordings));
  rig.session.lastFolder = recordings / "m1";
  rig.menu.perform(Kind::openFolder);
  EXPECT_EQ(rig.calls, (Calls{"system openFolder " + recordings.string(),
                              "system openFolder " + (recordings / "m1").string()}));
}

// Choosing the source that is already set notifies no observer. Refreshing reads the playing apps
// once and keeps them for `apps()`.
TEST(MenuContentActions, SourcesAndApps) {
  Rig rig;
  int notified = 0;
  Subscription sub = rig.session.source.observe([&](const AudioSource&) { ++notified; });
  rig.menu.perform(MenuAction::chooseSource(AudioSource::allSystem()));  // already chosen
  EXPECT_EQ(notified, 0);
  rig.menu.perform(MenuAction::chooseSource(AudioSource::app("spotify", "Spotify")));
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(*rig.session.source, AudioSource::app("spotify", "Spotify"));

  EXPECT_TRUE(rig.menu.apps().empty());
  rig.menu.perform(Kind::refreshApps);
  EXPECT_EQ(rig.menu.apps(), rig.playing);
  EXPECT_EQ(rig.appReads, 1);
  // A running recording keeps its own source.
  rig.record();
  rig.menu.perform(MenuAction::chooseSource(AudioSource::allSystem()));
  // The source that a running recording uses does not follow a later choice made in the menu.
  EXPECT_EQ(*rig.session.recordingSource, AudioSource::app("spotify", "Spotify"));
}

}  // namespace
}  // namespace quill
