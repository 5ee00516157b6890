/*
 * The status side of the page bridge. The constructor spawns pushLoop(), which calls tick() every
 * 100 ms while a recording runs and every second otherwise. tick() starts or stops captions to
 * follow the recording and builds status() from the session, the services, jobs_ and each running
 * folder's status.json. It then announces new drafts and emits the encoded status only when the
 * text differs from lastPushed_. pageLoaded() clears lastPushed_, so the next tick always pushes
 * in full to a new page. steps_ caches status.json reads by folder across ticks.
 */
#include "window/MainBridge.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <variant>

#include "cloud/CloudJob.h"
#include "cloud/LocalMeetings.h"
#include "core/Json.h"
#include "core/Time.h"
#include "recording/RecordingSession.h"
#include "window/MainWindow.h"
#include "window/NativeBridge.h"

namespace quill::window {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

MainBridge::MainBridge(BridgeServices services) : services_(std::move(services)) {
  tasks_.spawn(pushLoop());
}

MainBridge::~MainBridge() {
  tasks_.close();
  stopCaptions();
}

void MainBridge::pageLoaded() {
  lastPushed_.clear();
  tick();
}

void MainBridge::cancelSignIn() { services_.cloud.cancelSignIn(); }

// Only joins the name to the recordings root; the folder need not exist.
fs::path MainBridge::folderURL(const std::string& name) const {
  return services_.recordings / name;
}

bool MainBridge::localMode() const { return services_.processing.localMode(); }

bool MainBridge::inFront() const { return window_ && window_->isInFront(); }

void MainBridge::emit(const BridgeEvent& event) {
  if (window_) window_->emitJSON(NativeBridge::encode(event));
}

// --- Status push ---

Task<void> MainBridge::pushLoop() {
  for (;;) {
    tick();
    const bool recording =
        std::holds_alternative<RecordingSession::Recording>(*services_.session.state);
    auto pause =
        sleepFor(services_.clock, recording ? Clock::Duration(100ms) : Clock::Duration(1s));
    co_await pause;
  }
}

void MainBridge::tick() {
  const bool recording =
      std::holds_alternative<RecordingSession::Recording>(*services_.session.state);
  // Captions wait for a ready page; without a window they start on a later tick.
  if (recording && !captions_ && window_ && window_->pageReady()) startCaptions();
  if (!recording && captions_) stopCaptions();
  if (!window_ || (!window_->pageReady() && !window_->showingOffline())) return;
  BridgeStatus current = status();
  // Runs before the pushing checks, so drafts are announced even while the window is hidden or the
  // status text is unchanged.
  announceDrafts(current);
  // Nobody sees a hidden page's time and levels: they wait, unencoded, for the window to be
  // shown again or for a change the page may act on. Each push wakes the page's process.
  if (!window_->isVisible() && !lastPushed_.empty() && onlyLevelsMoved(current)) return;
  // When the window is hidden and only the timer moves, nothing is pushed; a pause changes the
  // state and is pushed.
  std::string text = NativeBridge::encode(current);
  if (text == lastPushed_) return;
  lastPushed_ = std::move(text);
  lastStatus_ = std::move(current);
  window_->emitJSON(lastPushed_);
}

void MainBridge::windowShown() {
  // Levels held back while the window was hidden reach the page before it is seen.
  tick();
}

bool MainBridge::onlyLevelsMoved(const BridgeStatus& current) const {
  // The start or the end of a recording always counts as more than levels moving.
  if (!current.recording || !lastStatus_.recording) return false;
  // Copies the last pushed elapsed time and levels into the new status, so any other difference
  // makes the comparison fail.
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
  // A missing status.json drops its cache entry and gives no step.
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
  // A new inode catches a file replaced by another with the same time and size.
  if (recent || known.written != written || known.inode != info.st_ino) {
    const auto json = LocalMeetings::json(folder, CloudJob::statusFile);
    // A file without JSON or without a step caches none, until the file changes.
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
  out.email = services_.cloud.signedInAs();
  out.cloudConfigured = services_.cloud.configured();
  out.pendingConsent = services_.cloud.consentsAsked();

  std::optional<BridgeStatus::Job> sessionJob;
  const RecordingSession::State& state = *session.state;
  // Recording gives "recording" or "paused", Processing gives "processing" with its job, and
  // ProcessingFailed gives "idle" with a failed job. Any other state leaves out.state as it was
  // defaulted.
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

  // Copied, so each tick fills the step of a running job without changing jobs_.
  for (BridgeStatus::Job job : jobs_) {
    if (job.state == "running") job.step = statusStep(folderURL(job.folder));
    out.jobs.push_back(std::move(job));
  }
  if (sessionJob) {
    const bool listed = std::any_of(jobs_.begin(), jobs_.end(), [&](const auto& job) {
      return job.folder == sessionJob->folder;
    });
    // A folder already in jobs_ is listed once, as jobs_ has it.
    if (!listed) out.jobs.push_back(*sessionJob);
  }
  return out;
}

void MainBridge::announceDrafts(const BridgeStatus& current) {
  for (const BridgeStatus::Job& job : current.jobs) {
    const std::string step = job.step.value_or("");
    // Each folder is announced once for the bridge's life, at its first running job that has
    // reached draft, correct or full.
    if (job.state != "running" || (step != "draft" && step != "correct" && step != "full") ||
        draftsAnnounced_.count(job.folder))
      continue;
    draftsAnnounced_.insert(job.folder);
    const auto row = LocalMeetings::displayRow(folderURL(job.folder));
    BridgeEvent draft{"draft"};
    draft.folder = job.folder;
    // The meeting's display row gives the title; when it has none, the job's title is used.
    draft.title = row ? quill::json::getString(*row, "title") : std::nullopt;
    if (!draft.title) draft.title = job.title;
    emit(draft);
  }
}

}  // namespace quill::window
