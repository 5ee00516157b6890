/*
 * Turns the recording session, cloud service, permissions and update state into one menu-panel
 * snapshot, and carries out the panel's actions, most of them by spawning coroutine tasks. The
 * constructor subscribes to every observable that the snapshot reads. Each change funnels through
 * scheduleChange, which posts at most one notification per main-loop turn, and only while someone
 * observes. Observers get a fresh state() at notification time, not the values that changed. Task
 * coroutines take the folder they act on as an argument, fixed when the action starts, so later
 * session changes cannot redirect them.
 */
#include "shell/MenuContent.h"

#include <system_error>
#include <utility>
#include <variant>

#include "core/Runtime.h"

namespace quill {

using Kind = MenuAction::Kind;

// Watching starts in the constructor, so every change from then on reaches scheduleChange; without
// observers it is dropped there.
MenuContent::MenuContent(Services services) : s_(std::move(services)) { watch(); }

MenuContent::~MenuContent() = default;

// Built whole from the live services on every call; nothing is cached.
MenuPanelState MenuContent::state() const {
  RecordingSession& session = s_.session;
  MenuPanelState s;
  s.session = *session.state;
  s.mic = *session.micActivity;
  s.system = *session.systemActivity;
  s.systemSilent = *session.systemSilent;
  s.now = s_.clock.wallNow();
  s.source = *session.source;
  s.recordingSource = *session.recordingSource;
  s.apps = *apps_;
  s.permissionsReady = s_.permissions.readyToRecord();
  s.hasNotes = session.lastNotes->has_value();
  const bool uploadsPossible = s_.cloud.hasBackendClient() || s_.cloud.stubUpload();
  // canUpload keeps its default unless there is a last folder with notes and either a backend
  // client or the stub upload exists.
  if (session.lastFolder->has_value() && session.lastNotes->has_value() && uploadsPossible) {
    // No record, or any state but "done", still leaves the meeting to upload.
    s.canUpload = s_.cloud.uploadState(**session.lastFolder) != "done";
  }
  s.consentCount = s_.cloud.consentsAsked();
  s.pendingCount = s_.cloud.pendingUploads();
  s.cloudConfigured = uploadsPossible;
  s.configProblem = s_.cloud.configProblem();
  s.email = s_.cloud.signedInAs();
  s.systemNeedsRestart = s_.permissions.systemAudioGrantedThisRun();
  s.update = s_.updates.available();
  return s;
}

void MenuContent::newMeeting() {
  const MenuPanelState now = state();
  const bool busy = std::holds_alternative<RecordingSession::Recording>(now.session) ||
                    std::holds_alternative<RecordingSession::Processing>(now.session);
  // The page records at once only when it shows its offline view, permissions are ready and the
  // session is neither recording nor processing; the window goes to "#/new" in every case.
  if (s_.mainWindow.showingOffline() && now.permissionsReady && !busy)
    spawn(recordFromPage(s_.session, s_.consent, s_.clock, s_.mainWindow));
  s_.mainWindow.show(std::string("#/new"));
}

void MenuContent::perform(const MenuAction& action) {
  RecordingSession& session = s_.session;
  switch (action.kind) {
    case Kind::chooseSource:
      // Assigning the observable also schedules a panel change through watch.
      session.source = action.source;
      return;
    case Kind::record:
    case Kind::retryStart:
    case Kind::recordNew:
      // Without a microphone to record from the start could only fail: the permission window,
      // which says what is missing and how to mend it, comes forward instead.
      if (!s_.permissions.readyToRecord()) {
        s_.permissionWindow.show();
        return;
      }
      // The lambda takes everything by reference, and startRecording's result is discarded here; a
      // declined consent simply ends the task.
      spawn([](RecordingSession& session, MenuConsent& consent, Clock& clock) -> Task<void> {
        auto start = startRecording(session, consent, clock);
        co_await std::move(start);
      }(session, s_.consent, s_.clock));
      return;
    case Kind::stop: {
      // Nothing is spawned when stop gives no folder.
      std::optional<std::filesystem::path> folder = session.stop();
      if (folder) spawn(processThenOffer(session, s_.cloud, std::move(*folder)));
      return;
    }
    case Kind::reprocess: {
      // The folder to offer is the one that failed, taken now: by the time processing ends,
      // another run may have moved the session's last folder on.
      std::filesystem::path folder;
      if (const auto* failed = std::get_if<RecordingSession::ProcessingFailed>(&*session.state)) {
        folder = failed->folder;
      }
      // When the state is not ProcessingFailed the folder stays empty, and reprocessThenOffer then
      // reprocesses without offering an upload.
      spawn(reprocessThenOffer(session, s_.cloud, std::move(folder)));
      return;
    }
    case Kind::refreshApps:
      // Without a currentApps provider the list becomes empty.
      apps_ = s_.currentApps ? s_.currentApps() : std::vector<AudioApp>{};
      return;
    case Kind::openNotes:
      if (*session.lastFolder) {
        // The route names the folder by its last component only.
        s_.mainWindow.show("#/local/" + (*session.lastFolder)->filename().string());
      }
      return;
    case Kind::upload:
      if (*session.lastFolder) {
        spawn([](CloudService& cloud, std::filesystem::path folder) -> Task<void> {
          auto upload = cloud.upload(std::move(folder), true);
          co_await std::move(upload);
        }(s_.cloud, **session.lastFolder));
      }
      return;
    case Kind::askConsent:
      spawn(s_.cloud.askPendingConsent());
      return;
    case Kind::retryPending:
      spawn(s_.cloud.retryPending());
      return;
    case Kind::openFolder: {
      std::error_code error;
      // The recordings folder is created so there is something to open even before the first
      // recording; a failure is logged and the open is still tried.
      std::filesystem::create_directories(s_.recordings, error);
      if (error) logger_.error("could not create ", s_.recordings, ": ", error.message());
      s_.system.openFolder(session.lastFolder->value_or(s_.recordings));
      return;
    }
    case Kind::report:
      // Building may still leave no window, so the later check guards bringForward; the route is
      // set either way.
      if (!s_.mainWindow.hasWindow()) s_.mainWindow.build();
      s_.mainWindow.go("#/report");
      if (s_.mainWindow.hasWindow()) s_.mainWindow.bringForward();
      return;
    case Kind::checkPermissions:
      s_.permissionWindow.show();
      return;
    case Kind::openSite:
    case Kind::openMain:
      // openSite and openMain do the same here: the main window, built if needed, comes forward.
      if (!s_.mainWindow.hasWindow()) s_.mainWindow.build();
      if (s_.mainWindow.hasWindow()) s_.mainWindow.bringForward();
      return;
    case Kind::signIn:
      spawn([](CloudService& cloud) -> Task<void> {
        auto signIn = cloud.signIn();
        co_await std::move(signIn);
      }(s_.cloud));
      return;
    case Kind::signOut:
      spawn(s_.cloud.signOut());
      return;
    case Kind::quit:
      s_.system.quit();
      return;
    case Kind::relaunch:
      s_.system.relaunch(session);
      return;
    case Kind::update:
      s_.system.openURL(s_.updates.downloadURL());
      return;
  }
}

// Runs as the panel opens: permissions and the app list are read afresh, so the first snapshot is
// current.
void MenuContent::shown() {
  s_.permissions.refresh();
  apps_ = s_.currentApps ? s_.currentApps() : std::vector<AudioApp>{};
  s_.session.followSetup();
}

Task<bool> MenuContent::startRecording(RecordingSession& session, MenuConsent& consent,
                                       Clock& clock) {
  // Consent is asked only while not yet given; its time is recorded, and a refusal returns false
  // before anything starts. True means a start was awaited, whatever that start did.
  if (!consent.given()) {
    auto ask = consent.ask();
    const bool yes = co_await std::move(ask);
    if (!yes) co_return false;
    consent.record(clock.wallNow());
  }
  auto start = session.start(false);
  co_await std::move(start);
  co_return true;
}

Task<void> MenuContent::recordFromPage(RecordingSession& session, MenuConsent& consent,
                                       Clock& clock, window::NotesWindow& page) {
  auto start = startRecording(session, consent, clock);
  const bool consented = co_await std::move(start);
  // Nothing will start: the page's new-recording view would wait for ever, so it goes back to
  // its list. A start that was tried is the recorder's to tell the page.
  if (!consented && page.showingOffline()) page.go("#/");
}

Task<void> MenuContent::processThenOffer(RecordingSession& session, CloudService& cloud,
                                         std::filesystem::path folder) {
  auto process = session.process(folder, {}, true);
  const bool processed = co_await std::move(process);
  // A failed processing ends here, with no upload offer.
  if (!processed) co_return;
  // Ask about the folder just processed: the session's last folder may be another one by now.
  auto offer = cloud.offerUpload(std::move(folder));
  co_await std::move(offer);
}

Task<void> MenuContent::reprocessThenOffer(RecordingSession& session, CloudService& cloud,
                                           std::filesystem::path folder) {
  auto reprocess = session.reprocess(true);
  const bool processed = co_await std::move(reprocess);
  // An empty folder means there was no failed folder to offer, so only the reprocessing runs.
  if (!processed || folder.empty()) co_return;
  auto offer = cloud.offerUpload(std::move(folder));
  co_await std::move(offer);
}

Subscription MenuContent::observe(std::function<void(const MenuPanelState&)> changed) {
  // The subscription is held in a shared_ptr so the returned Subscription's closure can end it;
  // that closure also lowers the observer count, so scheduleChange stops posting once the last
  // observer is gone.
  auto observation = std::make_shared<Subscription>(
      changes_.observe([this, changed = std::move(changed)] { changed(state()); }));
  ++*observers_;
  return Subscription([observation, count = observers_] {
    observation->reset();
    --*count;
  });
}

void MenuContent::watch() {
  RecordingSession& session = s_.session;
  const auto on = [this](auto& observable) {
    // Every subscription is kept in watches_, which ties its life to this object's.
    watches_.push_back(observable.observe([this](const auto&) { scheduleChange(); }));
  };
  on(session.state);
  on(session.micActivity);
  on(session.systemActivity);
  on(session.systemSilent);
  on(session.source);
  on(session.recordingSource);
  on(session.lastFolder);
  on(session.lastNotes);
  on(apps_);
  watches_.push_back(s_.cloud.observe([this] { scheduleChange(); }));
  watches_.push_back(s_.permissions.observe([this] { scheduleChange(); }));
  watches_.push_back(s_.updates.observe([this] { scheduleChange(); }));
}

void MenuContent::scheduleChange() {
  // Several changes in one main-loop turn (both meters, then the state) give one snapshot; with
  // the panel closed nobody takes one, and it reads the state afresh as it opens.
  if (*pending_ || *observers_ == 0) return;
  *pending_ = true;
  // Example: mic meter, system meter, then state, all in one turn. The first sets the flag and
  // posts; the other two return above, and one notification follows.
  std::weak_ptr<bool> pending = pending_;
  // The posted task holds only a weak pointer, so once the flag has been freed the task does
  // nothing and never touches this.
  postToMain([this, pending] {
    auto flag = pending.lock();
    if (!flag || !*flag) return;
    *flag = false;
    // The flag is cleared before notifying, so a change made by an observer during notify
    // schedules a fresh turn.
    changes_.notify();
  });
}

}  // namespace quill
