/*
 * Starts and follows the processing of one recording folder: the full local pipeline, or in cloud
 * mode only a mix. startJob refuses a second run and records a failure when processing is
 * impossible, then spawns runLocalJob or runCloudJob. Each of these takes the name out of
 * runningJobs_ when its work returns. On failure it lists the job as failed; on success it drops
 * the job and asks awaitDecision whether the upload question goes to the person now. After a cloud
 * refresh, a "ready" event may go to the page; for local notes it carries counts read from
 * two_stage.json.
 */
#include "window/MainBridge.h"

#include <algorithm>
#include <variant>

#include "cloud/LocalMeetings.h"
#include "cloud/UploadRecord.h"
#include "core/Json.h"
#include "recording/FolderProcessing.h"
#include "recording/RecordingSession.h"
#include "window/MainWindow.h"

// The processing jobs that a stop or a reprocess starts, the list the page's status shows them
// in, and what their end tells the page.
namespace quill::window {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Removing first keeps one entry per folder name, so a rerun after a failure shows only the new
// job, placed last in the list.
void MainBridge::setJob(BridgeStatus::Job job) {
  removeJob(job.folder);
  jobs_.push_back(std::move(job));
  tick();
}

void MainBridge::removeJob(const std::string& name) {
  // Jobs are matched by the folder's last path part alone, so two folders with that name in
  // different places share one entry.
  std::erase_if(jobs_, [&](const BridgeStatus::Job& job) { return job.folder == name; });
}

void MainBridge::startJob(const fs::path& folder, const std::optional<std::string>& title) {
  const std::string name = folder.filename().string();
  // A second run on the same files would race the first one's writes, whether the first is this
  // app's or one that outlived an earlier run of the app.
  if (activity().processing(folder)) {
    logger_.info("processing of ", name, " already runs, not starting another");
    return;
  }
  draftsAnnounced_.erase(name);
  // When the current mode cannot process, the reason goes both into the folder's status file and
  // into a failed job; no task is spawned and runningJobs_ is left alone.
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
  // The name enters runningJobs_ before the task exists, and the task erases it when the pipeline
  // returns, on success or failure.
  runningJobs_.insert(name);
  setJob(BridgeStatus::Job{name, title, "running", std::nullopt, std::nullopt});
  tasks_.spawn(runLocalJob(folder, title));
}

// On failure the job stays in the list as failed with the error message; on success finishJob
// takes it out and tells the page.
Task<void> MainBridge::runLocalJob(fs::path folder, std::optional<std::string> title) {
  const std::string name = folder.filename().string();
  auto running = services_.processing.runPipeline(folder, {});
  const Result<fs::path> notes = co_await std::move(running);
  runningJobs_.erase(name);
  if (!notes) {
    const std::string message = notes.error().message;
    setJob(BridgeStatus::Job{name, title, "failed", "failed", message});
    logger_.error("pipeline failed for ", name, ": ", message);
    tick();
    co_return;
  }
  auto finishing = finishJob(folder, title);
  co_await std::move(finishing);
  tick();
}

Task<void> MainBridge::finishJob(fs::path folder, std::optional<std::string> title) {
  const std::string name = folder.filename().string();
  // The job leaves the list before the refresh is awaited, so the status stops showing it while
  // the event is prepared.
  removeJob(name);
  const bool ask =
      awaitDecision(folder, "notes ready", "notes ready", "nobody at the window, asked later");
  auto refreshing = services_.cloud.refresh();
  co_await std::move(refreshing);

  const auto row = LocalMeetings::row(folder);
  std::optional<std::string> shownTitle =
      row ? quill::json::getString(*row, "title") : std::nullopt;
  // The title stored for the meeting wins; the title the job started with is used only when there
  // is no row or the row has no title string.
  if (!shownTitle) shownTitle = title;
  BridgeEvent ready{"ready"};
  ready.folder = name;
  ready.title = shownTitle;
  ready.ask = ask;
  ready.counts = counts(folder);
  emit(ready);
  services_.notices.postIfFull(folder);
}

// Returns false and writes nothing when the cloud is not configured or the folder already has an
// upload record, so an earlier decision is never asked again. Otherwise the folder is marked
// pending-consent with `ready` in the record, while `logged` and `nobody` go only into the log
// line.
bool MainBridge::awaitDecision(const fs::path& folder, const std::string& ready,
                               const std::string& logged, const std::string& nobody) {
  CloudService& cloud = services_.cloud;
  if (!cloud.configured() || UploadRecord::state(folder)) return false;
  UploadRecord::write(folder, "pending-consent", ready + "; asked in the main window");
  // True only with the window in front and someone signed in; in front but signed out gives false,
  // leaves the pending record and ends the log line with `nobody`.
  const bool ask = inFront() && cloud.signedInAs().has_value();
  UploadRecord::log("upload decision folder=" + folder.filename().string() +
                    " decision=pending-consent how=" + logged + ", " +
                    (ask ? "asked in the main window" : nobody));
  return ask;
}

// The status file says "mix" before the task starts, so the file and the job list both show that
// stage from the outset.
void MainBridge::startCloudJob(const fs::path& folder, const std::optional<std::string>& title) {
  const std::string name = folder.filename().string();
  services_.processing.writeStatus(folder, "mix", true, std::nullopt);
  runningJobs_.insert(name);
  setJob(BridgeStatus::Job{name, title, "running", "mix", std::nullopt});
  tasks_.spawn(runCloudJob(folder, title));
}

Task<void> MainBridge::runCloudJob(fs::path folder, std::optional<std::string> title) {
  const std::string name = folder.filename().string();
  FolderProcessing& processing = services_.processing;
  auto mixing = processing.mix(folder);
  const Result<fs::path> mix = co_await std::move(mixing);
  runningJobs_.erase(name);
  if (!mix) {
    const std::string message = mix.error().message;
    processing.writeStatus(folder, "failed", false, message);
    setJob(BridgeStatus::Job{name, title, "failed", "failed", message});
    logger_.error("mix failed for ", name, ": ", message);
    tick();
    co_return;
  }
  // After a mix the folder is marked "recorded" and the job is dropped; nothing further is
  // processed here.
  processing.writeStatus(folder, "recorded", true, std::nullopt);
  removeJob(name);
  const bool ask = awaitDecision(folder, "recording ready", "recording ready (cloud mode)",
                                 "nobody at the window or not signed in, asked later");
  auto refreshing = services_.cloud.refresh();
  co_await std::move(refreshing);
  // Unlike the local path, the ready event goes out only when the person is asked now and a window
  // exists, and it carries no counts.
  if (ask && window_) {
    const auto summary = LocalMeetings::read(folder);
    BridgeEvent ready{"ready"};
    ready.folder = name;
    ready.title = summary && summary->title ? summary->title : title;
    ready.ask = true;
    emit(ready);
  }
  tick();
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
    // For example, 12.9 gives 12 and -0.5 gives 0, while -1 or 2^53 and above mark the counts
    // unreadable.
    if (number > -1.0 && number < 9007199254740992.0) return static_cast<long long>(number);
    static const Logger log("Bridge");
    log.error("two_stage.json of ", folder.filename().string(), ": refine.counts.", key, " is ",
              value->dump(), ", which no count can be");
    readable = false;
    return 0;
  };
  const BridgeEvent::Counts read{whole("duration_sec"), whole("notes_chars"),
                                 whole("transcript_chars")};
  // One bad key drops all three counts, though every key is still read and logged.
  if (!readable) return std::nullopt;
  return read;
}

}  // namespace quill::window
