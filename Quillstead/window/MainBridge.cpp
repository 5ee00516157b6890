#include "window/MainBridge.h"

#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <system_error>
#include <variant>

#include "cloud/CloudJob.h"
#include "cloud/LocalMeetings.h"
#include "cloud/UploadRecord.h"
#include "core/Json.h"
#include "core/Runtime.h"
#include "core/Time.h"
#include "recording/FolderProcessing.h"
#include "recording/RecordingSession.h"
#include "window/LocalAudio.h"
#include "window/MainWindow.h"
#include "window/NativeBridge.h"

namespace quill::window {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr const char* uploadHow = "click on 上傳 in the main window";
constexpr const char* audioHow = "click on 上傳錄音 in the main window";
constexpr const char* keepHow = "只存在這台 Mac in the main window";

Json refused(const char* code) { return {{"ok", false}, {"error", code}}; }

Json orNull(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// The meeting's notes for the web service exist.
bool notesForWeb(const fs::path& folder) {
  std::error_code error;
  return fs::exists(folder / "web_row.json", error);
}

std::optional<std::int64_t> wholeNumber(const Json& record, const char* key) {
  return quill::json::getWhole(record, key);
}

Json stored(const Json& record, const char* key) {
  const Json* value = quill::json::find(record, key);
  return value ? *value : Json(nullptr);
}

Task<std::optional<std::string>> noToken() { co_return std::nullopt; }

MainBridge* alive(const std::weak_ptr<MainBridge*>& guard) {
  auto self = guard.lock();
  return self ? *self : nullptr;
}

}  // namespace

// One upload under way, and the tasks that wait for its outcome.
struct MainBridge::UploadFlight {
  bool done = false;
  UploadOutcome outcome;
  std::vector<std::coroutine_handle<>> waiting;

  struct Wait {
    UploadFlight& flight;
    bool await_ready() const { return flight.done; }
    void await_suspend(std::coroutine_handle<> handle) { flight.waiting.push_back(handle); }
    void await_resume() const {}
  };
  Wait wait() { return Wait{*this}; }

  void finish(UploadOutcome result) {
    outcome = std::move(result);
    done = true;
    for (auto handle : std::exchange(waiting, {})) postToMain([handle] { handle.resume(); });
  }
};

MainBridge::MainBridge(BridgeServices services)
    : services_(std::move(services)), self_(std::make_shared<MainBridge*>(this)) {
  pushTask_ = spawn(pushLoop(self_, &services_.clock));
}

MainBridge::~MainBridge() {
  pushTask_.cancel();
  if (captions_) captions_->stop();
  self_.reset();
}

void MainBridge::pageLoaded() {
  lastPushed_.clear();
  tick();
}

void MainBridge::cancelSignIn() { services_.cloud.cancelSignIn(); }

fs::path MainBridge::folderURL(const std::string& name) const {
  return services_.recordings / name;
}

bool MainBridge::localMode() const { return services_.processing.localMode(); }

bool MainBridge::inFront() const { return window_ && window_->isInFront(); }

void MainBridge::emit(const BridgeEvent& event) {
  if (window_) window_->emitJSON(NativeBridge::encode(event));
}

// --- Commands ---

Task<Json> MainBridge::handle(BridgeCommand command) {
  using C = BridgeCommand;
  if (auto* c = std::get_if<C::Start>(&command.value)) {
    auto started = start(*c);
    co_return co_await std::move(started);
  }
  if (auto* c = std::get_if<C::Stop>(&command.value)) co_return stop(c->title);
  if (auto* c = std::get_if<C::Pause>(&command.value)) co_return pause(c->paused);
  if (auto* c = std::get_if<C::Language>(&command.value)) co_return setLanguage(c->language);
  if (auto* c = std::get_if<C::UiLocale>(&command.value)) {
    services_.notices.setPageLocale(c->locale);
    co_return Json{{"ok", true}};
  }
  if (auto* c = std::get_if<C::Session>(&command.value)) {
    auto adopted = session(c->session);
    co_return co_await std::move(adopted);
  }
  if (auto* c = std::get_if<C::LocalMeeting>(&command.value)) co_return localMeeting(c->folder);
  if (auto* c = std::get_if<C::LocalAudio>(&command.value)) co_return localAudio(c->key);
  if (auto* c = std::get_if<C::Upload>(&command.value)) {
    auto sent = upload(*c);
    co_return co_await std::move(sent);
  }
  if (auto* c = std::get_if<C::UploadAudio>(&command.value)) {
    auto sent = uploadAudio(c->meetingID);
    co_return co_await std::move(sent);
  }
  if (auto* c = std::get_if<C::KeepLocal>(&command.value)) {
    auto kept = keepLocal(c->folder);
    co_return co_await std::move(kept);
  }
  if (auto* c = std::get_if<C::Reprocess>(&command.value)) {
    auto again = reprocess(c->folder);
    co_return co_await std::move(again);
  }
  switch (std::get<C::Simple>(command.value)) {
    case C::Simple::hello:
      co_return hello();
    case C::Simple::status:
      co_return Json{{"ok", true}, {"status", NativeBridge::object(status())}};
    case C::Simple::apps:
      co_return apps();
    case C::Simple::discard:
      co_return discard();
    case C::Simple::local:
      co_return Json{{"ok", true},
                     {"meetings", NativeBridge::object(LocalMeetings::scan(services_.recordings))}};
    case C::Simple::openPermissions:
      if (services_.openPermissions) services_.openPermissions();
      co_return Json{{"ok", true}};
    case C::Simple::reconnect:
      if (window_) window_->loadSite();
      co_return Json{{"ok", true}};
    case C::Simple::relaunch:
      if (services_.relaunch) services_.relaunch();
      co_return Json{{"ok", true}};
  }
  co_return refused("unknown");
}

Task<Json> MainBridge::start(BridgeCommand::Start command) {
  RecordingSession& session = services_.session;
  // A start that waits for the microphone answer is a recording on its way.
  if (std::holds_alternative<RecordingSession::Recording>(*session.state) || starting_ > 0)
    co_return refused("busy");
  if (std::holds_alternative<RecordingSession::Processing>(*session.state))
    co_return refused("processing");
  session.source.set(command.source);
  language_ = command.language;
  captionLog_.clear();

  ++starting_;
  auto starting = session.start(false);
  try {
    co_await std::move(starting);
  } catch (...) {
    --starting_;
    throw;
  }
  --starting_;

  if (const auto* failed = std::get_if<RecordingSession::StartFailed>(&*session.state)) {
    services_.permissions.refresh();
    co_return Json{{"ok", false},
                   {"error", "startFailed"},
                   {"message", failed->message},
                   {"permissions", !services_.permissions.readyToRecord()}};
  }
  tick();
  if (const auto* recording = std::get_if<RecordingSession::Recording>(&*session.state))
    co_return Json{{"ok", true},
                   {"folder", recording->folder.filename().string()},
                   {"started_at", formatISO8601(recording->startedAt)}};
  co_return refused("startFailed");
}

Json MainBridge::stop(const std::string& title) {
  stopCaptions();
  const std::optional<fs::path> folder = services_.session.stop();
  if (!folder) return refused("notRecording");
  LocalMeetings::annotate(*folder, language_, title);
  if (!captionLog_.empty()) {
    CloudJob::writeCaptions(*folder, captionLog_);
    captionLog_.clear();
  }
  const auto summary = LocalMeetings::read(*folder);
  const double duration = summary && summary->durationSec ? *summary->durationSec : 0.0;
  startJob(*folder, title.empty() ? std::nullopt : std::optional<std::string>(title));
  return {{"ok", true}, {"folder", folder->filename().string()}, {"duration_sec", duration}};
}

Json MainBridge::pause(bool paused) {
  RecordingSession& session = services_.session;
  const bool result = session.setPaused(paused);
  if (captions_) captions_->setPaused(*session.isPaused);
  tick();
  return {{"ok", result}, {"paused", *session.isPaused}};
}

Json MainBridge::discard() {
  stopCaptions();
  const std::optional<fs::path> folder = services_.session.stop();
  if (!folder) return refused("notRecording");
  if (services_.moveToTrash) services_.moveToTrash(*folder);
  logger_.info("discarded ", folder->filename().string(),
               " from the main window (moved to the Trash)");
  tick();
  return {{"ok", true}};
}

Json MainBridge::setLanguage(const std::string& language) {
  language_ = language;
  if (std::holds_alternative<RecordingSession::Recording>(*services_.session.state)) {
    stopCaptions();
    tick();
  }
  return {{"ok", true}};
}

Json MainBridge::hello() const {
  const bool offline = window_ && window_->showingOffline();
  return {{"ok", true},
          {"version", 1},
          {"offline", offline},
          {"error", window_ ? orNull(window_->lastLoadError()) : Json(nullptr)},
          {"cloud", services_.cloud.configured()},
          {"email", orNull(services_.cloud.email())}};
}

Json MainBridge::apps() const {
  Json list = Json::array();
  if (services_.audioApps)
    for (const AudioApp& app : services_.audioApps())
      list.push_back({{"bundleID", app.bundleID}, {"name", app.name}, {"playing", app.playing}});
  return {{"ok", true}, {"apps", std::move(list)}};
}

Task<Json> MainBridge::session(std::optional<WebSession> session) {
  if (session) {
    auto adopting = services_.cloud.adopt(std::move(*session));
    co_await std::move(adopting);
  } else {
    auto signingOut = services_.cloud.signOutLocal();
    co_await std::move(signingOut);
  }
  tick();
  co_return Json{{"ok", true}, {"email", orNull(services_.cloud.email())}};
}

Json MainBridge::localMeeting(const std::string& name) const {
  const fs::path folder = folderURL(name);
  const auto summary = LocalMeetings::read(folder);
  if (!summary) return refused("noFolder");
  const auto row = LocalMeetings::displayRow(folder);
  return {{"ok", true},
          {"meeting", NativeBridge::object(*summary)},
          {"row", row ? *row : Json(nullptr)}};
}

Json MainBridge::localAudio(const std::string& key) const {
  const auto folder = LocalAudio::folder(key, services_.recordings);
  if (!folder) return refused("noAudio");
  const std::string name = folder->filename().string();
  if (!LocalAudio::file(name, services_.recordings)) return refused("noAudio");
  const auto url = window_ ? window_->localAudioURL(name) : std::nullopt;
  if (!url) return refused("noAudio");
  const Json record = UploadRecord::read(*folder);
  return {{"ok", true},
          {"url", *url},
          {"folder", name},
          {"consent", wholeNumber(record, "consent").value_or(1)},
          {"audio_state", stored(record, "audio")},
          {"audio_error", stored(record, "audio_error")}};
}

Task<Json> MainBridge::upload(BridgeCommand::Upload command) {
  const fs::path folder = folderURL(command.folder);
  if (!notesForWeb(folder) && (localMode() || !CloudJob::canProcess(folder)))
    co_return refused("noNotes");
  // Read before any wait, so a slow sign-in does not need a second click.
  if (!window_ || !window_->uploadConsentAllowed()) {
    UploadRecord::log("main window upload refused folder=" + command.folder +
                      ": no click or key press seen in the window");
    co_return refused("noClick");
  }
  if (command.session) {
    auto adopting = services_.cloud.adopt(std::move(*command.session));
    co_await std::move(adopting);
  }
  if (!services_.cloud.email()) co_return refused("signedOut");
  UploadRecord::write(folder, "consented", std::string(uploadHow), std::nullopt, std::nullopt,
                      command.consent);
  UploadRecord::log("upload decision folder=" + command.folder + " decision=consented consent=" +
                    std::to_string(command.consent) + " how=" + uploadHow);
  auto sending = uploadAndReply(folder);
  co_return co_await std::move(sending);
}

Task<Json> MainBridge::uploadAndReply(fs::path folder) {
  const std::string name = folder.filename().string();
  UploadOutcome outcome;
  if (auto running = uploads_.find(name); running != uploads_.end()) {
    // One meeting row per meeting: a second upload waits for the first one's outcome.
    std::shared_ptr<UploadFlight> flight = running->second;
    auto waiting = flight->wait();
    co_await waiting;
    outcome = flight->outcome;
  } else {
    auto flight = std::make_shared<UploadFlight>();
    uploads_[name] = flight;
    auto sending = services_.cloud.upload(folder, false);
    outcome.id = co_await std::move(sending);
    if (!outcome.id) outcome.message = services_.cloud.lastMessage().value_or("");
    uploads_.erase(name);
    flight->finish(outcome);
    if (outcome.id) {
      BridgeEvent uploaded{"uploaded"};
      uploaded.folder = name;
      uploaded.id = outcome.id;
      emit(uploaded);
    }
  }
  if (!outcome.id)
    co_return Json{{"ok", false}, {"error", "uploadFailed"}, {"message", outcome.message}};
  co_return Json{{"ok", true}, {"id", *outcome.id}};
}

Task<Json> MainBridge::uploadAudio(std::string meetingID) {
  const auto folder = LocalAudio::folder(meetingID, services_.recordings);
  if (!folder) co_return refused("noFolder");
  const std::string name = folder->filename().string();
  if (!window_ || !window_->uploadConsentAllowed()) {
    UploadRecord::log("audio upload refused folder=" + name +
                      ": no click or key press seen in the window");
    co_return refused("noClick");
  }
  UploadRecord::setConsent(*folder, 2, audioHow);
  UploadRecord::log("audio upload decision folder=" + name + " consent=2 how=" + audioHow);
  auto sending = services_.cloud.uploadAudio(*folder);
  const std::optional<std::string> failure = co_await std::move(sending);
  if (failure) co_return Json{{"ok", false}, {"error", "audioFailed"}, {"message", *failure}};
  co_return Json{{"ok", true}, {"path", stored(UploadRecord::read(*folder), "audio_path")}};
}

Task<Json> MainBridge::keepLocal(std::string name) {
  const fs::path folder = folderURL(name);
  UploadRecord::write(folder, "skipped", std::string(keepHow));
  UploadRecord::log("upload decision folder=" + name + " decision=skipped how=" + keepHow);
  auto refreshing = services_.cloud.refresh();
  co_await std::move(refreshing);
  co_return Json{{"ok", true}};
}

Task<Json> MainBridge::reprocess(std::string name) {
  const fs::path folder = folderURL(name);
  std::error_code error;
  if (!fs::exists(folder, error)) co_return refused("noFolder");
  if (localMode() || notesForWeb(folder)) {
    startJob(folder, std::nullopt);
    co_return Json{{"ok", true}};
  }
  if (!services_.cloud.email()) co_return refused("signedOut");
  const std::string state = UploadRecord::state(folder).value_or("");
  const auto consent = wholeNumber(UploadRecord::read(folder), "consent");
  if ((state == "consented" || state == "done") && consent && *consent > 1) {
    auto sending = uploadAndReply(folder);
    co_return co_await std::move(sending);
  }
  if (!CloudJob::canProcess(folder)) co_return refused("noAudio");
  const auto summary = LocalMeetings::read(folder);
  BridgeEvent ready{"ready"};
  ready.folder = name;
  if (summary) ready.title = summary->title;
  ready.ask = true;
  emit(ready);
  co_return Json{{"ok", true}, {"asked", true}};
}

// --- Status push ---

Task<void> MainBridge::pushLoop(Guard guard, Clock* clock) {
  for (;;) {
    MainBridge* bridge = alive(guard);
    if (!bridge) co_return;
    bridge->tick();
    const bool recording =
        std::holds_alternative<RecordingSession::Recording>(*bridge->services_.session.state);
    auto pause = sleepFor(*clock, recording ? Clock::Duration(100ms) : Clock::Duration(1s));
    co_await pause;
  }
}

void MainBridge::tick() {
  const bool recording =
      std::holds_alternative<RecordingSession::Recording>(*services_.session.state);
  if (recording && !captions_ && window_ && window_->pageReady()) startCaptions();
  if (!recording && captions_) stopCaptions();
  if (!window_ || (!window_->pageReady() && !window_->showingOffline())) return;
  BridgeStatus current = status();
  announceDrafts(current);
  std::string text = NativeBridge::encode(current);
  if (text == lastPushed_) return;
  const Clock::Instant now = services_.clock.now();
  if (!window_->isVisible() && !lastPushed_.empty() && onlyLevelsMoved(current) &&
      now - lastPushAt_ < hiddenLevelsEvery) {
    return;
  }
  lastPushed_ = std::move(text);
  lastStatus_ = std::move(current);
  lastPushAt_ = now;
  window_->emitJSON(lastPushed_);
}

void MainBridge::windowShown() {
  // Levels held back while the window was hidden reach the page before it is seen.
  tick();
}

bool MainBridge::onlyLevelsMoved(const BridgeStatus& current) const {
  if (!current.recording || !lastStatus_.recording) return false;
  BridgeStatus levelsAsBefore = current;
  levelsAsBefore.recording->elapsed = lastStatus_.recording->elapsed;
  levelsAsBefore.recording->mic = lastStatus_.recording->mic;
  levelsAsBefore.recording->system = lastStatus_.recording->system;
  return levelsAsBefore == lastStatus_;
}

std::optional<std::string> MainBridge::statusStep(const fs::path& folder) const {
  // Read ten times a second while a recording runs: the file is parsed again only when it
  // may have been written since.
  const fs::path file = folder / CloudJob::statusFile;
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) {
    steps_.erase(folder.string());
    return std::nullopt;
  }
  StepFile& known = steps_[folder.string()];
  const std::pair<std::int64_t, std::int64_t> written{
      std::int64_t(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
      std::int64_t(info.st_size)};
  // File times are coarse: a file written within the last second may have been written
  // again in the same tick of the file clock, with the same size.
  struct timespec wall {};
  clock_gettime(CLOCK_REALTIME, &wall);
  const bool recent = wall.tv_sec - info.st_mtim.tv_sec <= 1;
  if (recent || known.written != written || known.inode != info.st_ino) {
    const auto json = LocalMeetings::json(folder, CloudJob::statusFile);
    known.step = json ? quill::json::getString(*json, "step") : std::nullopt;
    known.written = written;
    known.inode = info.st_ino;
  }
  return known.step;
}

BridgeStatus MainBridge::status() const {
  const RecordingSession& session = services_.session;
  BridgeStatus out;
  out.permissionsReady = services_.permissions.readyToRecord();
  out.email = services_.cloud.email();
  out.cloudConfigured = services_.cloud.configured();
  out.pendingConsent = services_.cloud.consentCount();

  std::optional<BridgeStatus::Job> sessionJob;
  const RecordingSession::State& state = *session.state;
  if (const auto* recording = std::get_if<RecordingSession::Recording>(&state)) {
    const bool paused = *session.isPaused;
    out.state = paused ? "paused" : "recording";
    out.recording = BridgeStatus::Recording{recording->folder.filename().string(),
                                            formatISO8601(recording->startedAt),
                                            session.activeSeconds(services_.clock.wallNow()),
                                            paused,
                                            session.micActivity->level,
                                            session.systemActivity->level,
                                            *session.systemSilent,
                                            session.recordingSource->label()};
    out.needsRestart = *session.systemSilent && services_.permissions.systemAudioGrantedThisRun();
  } else if (const auto* processing = std::get_if<RecordingSession::Processing>(&state)) {
    out.state = "processing";
    const std::string name = processing->folder.filename().string();
    sessionJob = BridgeStatus::Job{name, std::nullopt, "running", statusStep(processing->folder),
                                   std::nullopt};
  } else if (const auto* failed = std::get_if<RecordingSession::StartFailed>(&state)) {
    out.state = "startFailed";
    out.message = failed->message;
  } else if (const auto* failed = std::get_if<RecordingSession::ProcessingFailed>(&state)) {
    out.state = "idle";
    sessionJob = BridgeStatus::Job{failed->folder.filename().string(), std::nullopt, "failed",
                                   "failed", failed->message};
  }

  for (BridgeStatus::Job job : jobs_) {
    if (job.state == "running") job.step = statusStep(folderURL(job.folder));
    out.jobs.push_back(std::move(job));
  }
  if (sessionJob) {
    const bool listed = std::any_of(jobs_.begin(), jobs_.end(), [&](const auto& job) {
      return job.folder == sessionJob->folder;
    });
    if (!listed) out.jobs.push_back(*sessionJob);
  }
  return out;
}

void MainBridge::announceDrafts(const BridgeStatus& current) {
  for (const BridgeStatus::Job& job : current.jobs) {
    const std::string step = job.step.value_or("");
    if (job.state != "running" || (step != "draft" && step != "correct" && step != "full") ||
        draftsAnnounced_.count(job.folder))
      continue;
    draftsAnnounced_.insert(job.folder);
    const auto row = LocalMeetings::displayRow(folderURL(job.folder));
    BridgeEvent draft{"draft"};
    draft.folder = job.folder;
    draft.title = row ? quill::json::getString(*row, "title") : std::nullopt;
    if (!draft.title) draft.title = job.title;
    emit(draft);
  }
}

// --- Jobs ---

void MainBridge::setJob(BridgeStatus::Job job) {
  removeJob(job.folder);
  jobs_.push_back(std::move(job));
  tick();
}

void MainBridge::removeJob(const std::string& name) {
  std::erase_if(jobs_, [&](const BridgeStatus::Job& job) { return job.folder == name; });
}

void MainBridge::startJob(const fs::path& folder, const std::optional<std::string>& title) {
  const std::string name = folder.filename().string();
  // A second run on the same files would race the first one's writes.
  const auto* processing = std::get_if<RecordingSession::Processing>(&*services_.session.state);
  if (runningJobs_.count(name) || (processing && processing->folder.filename() == name)) {
    logger_.info("processing of ", name, " already runs, not starting another");
    return;
  }
  draftsAnnounced_.erase(name);
  if (auto why = services_.processing.cannotProcess(localMode())) {
    services_.processing.writeStatus(folder, "failed", false, *why);
    setJob(BridgeStatus::Job{name, title, "failed", "failed", *why});
    logger_.error("cannot process ", name, ": ", *why);
    return;
  }
  if (!localMode()) {
    startCloudJob(folder, title);
    return;
  }
  runningJobs_.insert(name);
  setJob(BridgeStatus::Job{name, title, "running", std::nullopt, std::nullopt});
  spawn(runLocalJob(self_, folder, title));
}

Task<void> MainBridge::runLocalJob(Guard guard, fs::path folder, std::optional<std::string> title) {
  MainBridge* bridge = alive(guard);
  if (!bridge) co_return;
  const std::string name = folder.filename().string();
  auto running = bridge->services_.processing.runPipeline(folder, {});
  const Result<fs::path> notes = co_await std::move(running);
  bridge = alive(guard);
  if (!bridge) co_return;
  bridge->runningJobs_.erase(name);
  if (!notes) {
    const std::string message = notes.error().message;
    bridge->setJob(BridgeStatus::Job{name, title, "failed", "failed", message});
    bridge->logger_.error("pipeline failed for ", name, ": ", message);
    bridge->tick();
    co_return;
  }
  auto finishing = finishJob(guard, folder, title);
  co_await std::move(finishing);
  if (MainBridge* after = alive(guard)) after->tick();
}

Task<void> MainBridge::finishJob(Guard guard, fs::path folder, std::optional<std::string> title) {
  MainBridge* bridge = alive(guard);
  if (!bridge) co_return;
  const std::string name = folder.filename().string();
  bridge->removeJob(name);
  const bool ask = bridge->awaitDecision(folder, "notes ready", "notes ready",
                                         "nobody at the window, asked later");
  auto refreshing = bridge->services_.cloud.refresh();
  co_await std::move(refreshing);
  bridge = alive(guard);
  if (!bridge) co_return;

  const auto row = LocalMeetings::row(folder);
  std::optional<std::string> shownTitle =
      row ? quill::json::getString(*row, "title") : std::nullopt;
  if (!shownTitle) shownTitle = title;
  BridgeEvent ready{"ready"};
  ready.folder = name;
  ready.title = shownTitle;
  ready.ask = ask;
  ready.counts = counts(folder);
  bridge->emit(ready);
  bridge->services_.notices.postIfFull(folder);
}

bool MainBridge::awaitDecision(const fs::path& folder, const std::string& ready,
                               const std::string& logged, const std::string& nobody) {
  BridgeCloud& cloud = services_.cloud;
  if (!cloud.configured() || UploadRecord::state(folder)) return false;
  UploadRecord::write(folder, "pending-consent", ready + "; asked in the main window");
  const bool ask = inFront() && cloud.email().has_value();
  UploadRecord::log("upload decision folder=" + folder.filename().string() +
                    " decision=pending-consent how=" + logged + ", " +
                    (ask ? "asked in the main window" : nobody));
  return ask;
}

void MainBridge::startCloudJob(const fs::path& folder, const std::optional<std::string>& title) {
  const std::string name = folder.filename().string();
  services_.processing.writeStatus(folder, "mix", true, std::nullopt);
  runningJobs_.insert(name);
  setJob(BridgeStatus::Job{name, title, "running", "mix", std::nullopt});
  spawn(runCloudJob(self_, folder, title));
}

Task<void> MainBridge::runCloudJob(Guard guard, fs::path folder, std::optional<std::string> title) {
  MainBridge* bridge = alive(guard);
  if (!bridge) co_return;
  const std::string name = folder.filename().string();
  auto mixing = bridge->services_.processing.mix(folder);
  const Result<fs::path> mix = co_await std::move(mixing);
  bridge = alive(guard);
  if (!bridge) co_return;
  bridge->runningJobs_.erase(name);
  FolderProcessing& processing = bridge->services_.processing;
  if (!mix) {
    const std::string message = mix.error().message;
    processing.writeStatus(folder, "failed", false, message);
    bridge->setJob(BridgeStatus::Job{name, title, "failed", "failed", message});
    bridge->logger_.error("mix failed for ", name, ": ", message);
    bridge->tick();
    co_return;
  }
  processing.writeStatus(folder, "recorded", true, std::nullopt);
  bridge->removeJob(name);
  const bool ask = bridge->awaitDecision(folder, "recording ready", "recording ready (cloud mode)",
                                         "nobody at the window or not signed in, asked later");
  auto refreshing = bridge->services_.cloud.refresh();
  co_await std::move(refreshing);
  bridge = alive(guard);
  if (!bridge) co_return;
  if (ask && bridge->window_) {
    const auto summary = LocalMeetings::read(folder);
    BridgeEvent ready{"ready"};
    ready.folder = name;
    ready.title = summary && summary->title ? summary->title : title;
    ready.ask = true;
    bridge->emit(ready);
  }
  bridge->tick();
}

std::optional<BridgeEvent::Counts> MainBridge::counts(const fs::path& folder) {
  const auto twoStage = LocalMeetings::json(folder, "two_stage.json");
  if (!twoStage || quill::json::getString(*twoStage, "notes_version") != "full")
    return std::nullopt;
  const auto refine = quill::json::getObject(*twoStage, "refine");
  const auto numbers = refine ? quill::json::getObject(*refine, "counts") : std::nullopt;
  if (!numbers) return std::nullopt;
  // Fractions are cut toward zero and a value that is no number counts 0; a number that no count
  // can be (negative, or beyond any length) makes the counts unreadable.
  bool readable = true;
  const auto whole = [&](const char* key) -> long long {
    const Json* value = quill::json::find(*numbers, key);
    if (!value || !value->is_number()) return 0;
    const double number = value->get<double>();
    if (number > -1.0 && number < 9007199254740992.0) return static_cast<long long>(number);
    static const Logger log("Bridge");
    log.error("two_stage.json of ", folder.filename().string(), ": refine.counts.", key, " is ",
              value->dump(), ", which no count can be");
    readable = false;
    return 0;
  };
  const BridgeEvent::Counts read{whole("duration_sec"), whole("notes_chars"),
                                 whole("transcript_chars")};
  if (!readable) return std::nullopt;
  return read;
}

// --- Live captions ---

void MainBridge::startCaptions() {
  RecordingSession& session = services_.session;
  const Guard guard = self_;
  RealtimeCaptions::Setup setup{
      session.micCaptions,
      session.systemCaptions,
      language_,
      [guard]() -> Task<std::optional<std::string>> {
        if (MainBridge* bridge = alive(guard)) return bridge->services_.cloud.accessToken();
        return noToken();
      },
      [guard] {
        MainBridge* bridge = alive(guard);
        return bridge ? bridge->services_.session.activeSeconds(bridge->services_.clock.wallNow())
                      : 0.0;
      },
      [guard] {
        MainBridge* bridge = alive(guard);
        return bridge ? *bridge->services_.session.isPaused : false;
      },
      [guard](const CaptionEvent& event) {
        if (MainBridge* bridge = alive(guard)) bridge->captionEvent(event);
      }};
  captions_ = RealtimeCaptions::make(std::move(setup), services_.captions, services_.clock);
  captions_->start();
}

void MainBridge::stopCaptions() {
  if (captions_) captions_->stop();
  captions_.reset();
}

void MainBridge::captionEvent(const CaptionEvent& event) {
  if (event.text && event.t) captionLog_.push_back(CloudCaption{*event.t, *event.text});
  if (window_) window_->emitJSON(NativeBridge::encode(event));
}

}  // namespace quill::window
