// The cloud processing side of `Cloud`: the start of a job, its run, and the walk that resumes
// jobs left unfinished.
#include <algorithm>
#include <array>
#include <system_error>

#include "cloud/AudioUpload.h"
#include "cloud/Cloud.h"
#include "cloud/CloudJob.h"
#include "cloud/LocalMeetings.h"
#include "cloud/UploadRecord.h"
#include "core/Json.h"
#include "core/L10n.h"
#include "core/Runtime.h"

namespace quill {

namespace fs = std::filesystem;
using Failure = CloudProcess::Failure;

namespace {

// Failures for which a row this job created is marked failed; the service's own error line is
// not one of them.
bool marksRow(const std::string& kind) {
  // The kind is matched by exact string against these seven, so "failed", "malformed", "signedOut"
  // and any other kind leave the backend row as it is.
  static const std::array<const char*, 7> kinds = {"noFile",  "tooLarge", "storage", "network",
                                                   "credits", "refused",  "cut"};
  return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

// A "draft" whose full version a quit cut off is resumed too: nothing else would ever ask for
// its full version.
bool resumable(const nlohmann::json& job) {
  // A missing "state" or "kind" reads as the empty string and matches no branch, so a job file
  // without a state is never resumed. For example, state "failed" with kind "network" gives true,
  // but kind "credits" gives false.
  const std::string state = json::getString(job, "state").value_or("");
  const std::string kind = json::getString(job, "kind").value_or("");
  if (state == "uploading" || state == "processing") return true;
  // An absent "full_engine" compares unequal to "tab", so a draft without it counts as finished.
  if (state == "draft") return json::getString(job, "full_engine") == "tab";
  // A job that stopped because the session ended goes on after the next sign-in.
  return state == "failed" &&
         (kind == "storage" || kind == "network" || kind == "cut" || kind == "signedOut");
}

// Builds the bracketed, quoted list used only in the log line. For example, {"a","b"} gives ["a",
// "b"] and an empty vector gives [].
std::string listed(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) out += (i ? ", \"" : "\"") + texts[i] + "\"";
  return out + "]";
}

}  // namespace

// A missing access token becomes an empty string, so the step that uses it still runs and the
// request carries an empty bearer.
Task<std::string> Cloud::token() {
  auto asking = accessToken();
  auto token = co_await asking;
  co_return token.value_or(std::string());
}

// Returns the meeting id once the row step is over and the rest of the job has been launched. It
// returns none when the build has no configuration, nobody is signed in, mixing fails, or the
// backend ended the session.
Task<std::optional<std::string>> Cloud::processInCloud(fs::path folder, bool announce) {
  const std::string name = folder.filename().string();
  if (!api_ || !client_) {
    lastMessage.set(tr("This build has no site configuration"));
    co_return std::nullopt;
  }
  // A folder that is already busy returns the meeting id from its job file instead of starting a
  // second job. If the job file is not written yet, the result is none.
  if (cloudBusy->count(name)) {
    const auto job = LocalMeetings::json(folder, CloudJob::fileName);
    co_return job ? json::getString(*job, "meeting_id") : std::nullopt;
  }
  // Marked before the first await, so that no resume walk or second start takes the folder
  // while the page's session is fetched or the tracks are mixed.
  mark(cloudBusy, name);

  // Adopting the page's session first lets a sign-in made in the page count for this upload.
  auto adopting = adoptFreshSession();
  co_await adopting;
  if (!client_->currentSession()) {
    const std::string message = tr("Not signed in, it uploads again after you sign in");
    // "pending" puts the folder back among waitingFolders, so resume uploads it again after a
    // sign-in.
    UploadRecord::write(folder, "pending", std::nullopt, message);
    lastMessage.set(message);
    unmark(cloudBusy, name);
    // The panel counts the meeting among those waiting at once.
    auto refreshing = refresh();
    co_await refreshing;
    co_return std::nullopt;
  }
  BackendSession session = *client_->currentSession();

  auto mixer = setup_.mix;
  // The mix function is copied into the worker closure, so mixing runs off the main context. A
  // build without a mixer fails with "noMixer".
  auto mixing = runOnWorker([mixer, folder]() -> Result<fs::path> {
    if (!mixer) return fail("noMixer", tr("This build cannot mix recordings"));
    return mixer(folder);
  });
  const Result<fs::path> mixed = co_await mixing;
  // The upload record goes back to "pending" so the folder is offered again. The job kind "noFile"
  // is not one resumable accepts, so retryCloud leaves this job alone.
  if (!mixed) {
    const std::string message = mixed.error().message;
    UploadRecord::write(folder, "pending", std::nullopt, message);
    CloudJob::write(folder, "failed", std::nullopt, message, "noFile");
    setup_.log("cloud process failed folder=" + name + ": " + message);
    lastMessage.set(message);
    if (announce) {
      auto telling = notify(
          tr("Upload did not succeed, the recording is still on this computer. Reason: %@", message),
          std::nullopt);
      co_await telling;
    }
    unmark(cloudBusy, name);
    co_return std::nullopt;
  }
  // This runs on a worker and its result is not read. It finishes before CloudJob::meta reads the
  // folder below.
  if (auto ensure = setup_.ensureActivity) {
    auto analysing = runOnWorker([ensure, folder] { ensure(folder); });
    co_await analysing;
  }

  const CloudMeta meta =
      CloudJob::meta(folder, setup_.pageLocale ? setup_.pageLocale() : std::nullopt);
  // The session may have been renewed while the tracks were mixed.
  if (client_->currentSession()) session = *client_->currentSession();
  // The path is built from the renewed session's user id, not the one read before mixing.
  const std::string path = AudioUpload::audioPath(session.userID, meta.meetingID);
  const CloudProcess job{api_->url, api_->key, site_, withSession(cloudHTTP), &clock_};
  const std::string quality = meta.micActivity ? meta.micActivity->quality : "none";
  // Storing audio_path here lets retryCloud reuse this exact path rather than build one from
  // whoever is signed in later.
  CloudJob::write(folder, "uploading", meta.meetingID, std::nullopt, std::nullopt,
                  {{"audio_path", path},
                   {"duration_sec", meta.durationSec},
                   {"captions", meta.captions.size()},
                   {"mic_activity", quality}});
  setup_.log("cloud process start folder=" + name + " meeting=" + meta.meetingID +
             " captions=" + std::to_string(meta.captions.size()) +
             " duration=" + std::to_string(meta.durationSec) + " mic_activity=" + quality);

  auto creating = job.createRow(meta, path, session.accessToken);
  // A false result does not stop the job. It only travels on as rowCreated to start and to the
  // markFailed decision.
  const bool rowCreated = co_await creating;
  if (signedOut()) {
    // The backend ended the session: nothing can go up until the next sign-in, which takes the
    // meeting up again from its record.
    const std::string message = tr("Not signed in, it uploads again after you sign in");
    UploadRecord::write(folder, "pending", std::nullopt, message);
    CloudJob::write(folder, "failed", meta.meetingID, message, "signedOut");
    setup_.log("cloud process failed folder=" + name + ": " + message);
    lastMessage.set(message);
    // sessionEndTold_ keeps the user from being told about the same ended session more than once.
    if (announce && !sessionEndTold_) {
      auto telling = notify(
          tr("Upload did not succeed, the recording is still on this computer. Reason: %@", message),
          std::nullopt);
      co_await telling;
    }
    unmark(cloudBusy, name);
    auto refreshing = refresh();
    co_await refreshing;
    co_return std::nullopt;
  }
  // The upload record is set to "done" before the audio and processing finish. That takes the
  // folder out of waitingFolders, and retryCloud requires this state before it resumes the job.
  UploadRecord::write(folder, "done", "meeting " + meta.meetingID + ", processed in the cloud",
                      std::nullopt, meta.meetingID);
  UploadRecord::writeAudio(folder, {"uploading", std::nullopt, std::nullopt});
  logger_.info("cloud process ", name, " as ", meta.meetingID, ", row ",
               rowCreated ? "true" : "false");
  // Launched without waiting, so the meeting id returns at once. The folder stays in cloudBusy
  // until continueInCloud unmarks it.
  launch(continueInCloud(folder, meta, *mixed, path, rowCreated, job, announce));
  auto refreshing = refresh();
  co_await refreshing;
  co_return meta.meetingID;
}

Task<std::optional<Failure>> Cloud::uploadAndProcess(fs::path folder, CloudMeta meta, fs::path file,
                                                     std::string path, bool rowCreated,
                                                     CloudProcess job) {
  const std::string name = folder.filename().string();
  const std::string& id = meta.meetingID;
  // On a resume whose audio already went up, the storage upload is skipped. An absent "audio"
  // field compares unequal to "done", so the upload runs.
  if (json::getString(UploadRecord::read(folder), "audio") != "done") {
    // With no session the user id is empty and the upload still goes out.
    const std::string userID =
        client_->currentSession() ? client_->currentSession()->userID : std::string();
    auto fetching = token();
    const std::string bearer = co_await fetching;
    auto uploading = job.uploadAudio(file, userID, id, bearer);
    auto uploaded = co_await uploading;
    if (!uploaded) {
      // Recorded as the audio upload records its own, so the record never stays "uploading".
      UploadRecord::writeAudio(folder, {UploadRecord::audioFailure(uploaded.error().kind),
                                        uploaded.error().description, std::nullopt});
      co_return uploaded.error();
    }
    UploadRecord::writeAudio(folder, {"done", std::nullopt, *uploaded});
    setup_.log("cloud process audio done folder=" + name + " path=" + *uploaded);
  }

  // The job is "processing" from here, which resumable still accepts if the app quits before the
  // answer arrives.
  CloudJob::write(folder, "processing", id);
  auto fetching = token();
  const std::string bearer = co_await fetching;
  auto starting = job.start(meta, path, rowCreated, bearer);
  auto started = co_await starting;
  if (!started) co_return started.error();
  nlohmann::json extra = {{"warnings", started->warnings}};
  if (started->creditsCharged) extra["credits_charged"] = *started->creditsCharged;
  if (started->creditsBalance) extra["credits_balance"] = *started->creditsBalance;
  if (started->fullEngine) extra["full_engine"] = *started->fullEngine;
  if (started->fullRun) extra["full_run"] = *started->fullRun;
  // Only the engine "tab" needs a second, full run. Its job stays "draft" with full_run stored, so
  // a resume asks only for the full version.
  const bool full = started->fullEngine == "tab";
  CloudJob::write(folder, full ? "draft" : "done", id, std::nullopt, std::nullopt, extra);
  setup_.log("cloud process draft done folder=" + name + " full=" +
             started->fullEngine.value_or("none") + " warnings=" + listed(started->warnings));
  if (!full) co_return std::nullopt;
  auto finishing = fullVersion(folder, id, started->fullRun, meta.locale, job);
  co_return co_await finishing;
}

Task<std::optional<Failure>> Cloud::fullVersion(fs::path folder, std::string id,
                                                std::optional<std::string> run,
                                                std::optional<std::string> locale,
                                                CloudProcess job) {
  // The job is written "done" only on success. A failure is returned for continueInCloud to
  // record.
  auto fetching = token();
  const std::string bearer = co_await fetching;
  auto finishing = job.runFull(id, run, locale, bearer);
  auto finished = co_await finishing;
  if (!finished) co_return finished.error();
  CloudJob::write(folder, "done", id);
  co_return std::nullopt;
}

Task<void> Cloud::continueInCloud(fs::path folder, CloudMeta meta, fs::path file, std::string path,
                                  bool rowCreated, CloudProcess job, bool announce) {
  const std::string name = folder.filename().string();
  const std::string& id = meta.meetingID;
  // retryCloud has already marked the folder and processInCloud never unmarked it. Inserting a
  // name that is already there only sets the same set again.
  mark(cloudBusy, name);
  // Without a client nothing is written, so the job file keeps its last state for a later resume.
  if (!client_) {
    unmark(cloudBusy, name);
    co_return;
  }

  std::optional<Failure> failure;
  // A missing or unreadable job file counts as an empty object, which leads to the full
  // upload-and-start path.
  const nlohmann::json held =
      LocalMeetings::json(folder, CloudJob::fileName).value_or(nlohmann::json::object());
  // A draft waiting on the "tab" engine asks only for its full version with the stored full_run,
  // without uploading or starting the job again.
  if (json::getString(held, "state") == "draft" && json::getString(held, "full_engine") == "tab") {
    auto finishing = fullVersion(folder, id, json::getString(held, "full_run"), meta.locale, job);
    failure = co_await finishing;
  } else {
    auto processing = uploadAndProcess(folder, meta, file, path, rowCreated, job);
    failure = co_await processing;
  }

  if (!failure) {
    setup_.log("cloud process done folder=" + name + " meeting=" + id);
    lastMessage.set(std::nullopt);
    if (announce) {
      auto telling = notify(tr("Uploaded, it is on the site now"), site_);
      co_await telling;
    }
  } else {
    // A failure that happened after the session ended is recorded as "signedOut", so resumable
    // takes it up after the next sign-in. The service's own "failed" and the HTTP status are kept.
    if (signedOut() && failure->kind != "failed")
      failure = Failure{"signedOut", tr("Not signed in, it uploads again after you sign in"),
                        failure->status};
    CloudJob::write(folder, "failed", id, failure->description, failure->kind);
    setup_.log("cloud process failed folder=" + name + " kind=" + failure->kind +
               " status=" + std::to_string(failure->status) + ": " + failure->description);
    logger_.error("cloud process failed for ", name, ": ", failure->kind, " ",
                  failure->description);
    // retryCloud always passes rowCreated as true, so a resumed job's failure of these kinds marks
    // the row failed.
    if (rowCreated && marksRow(failure->kind)) {
      auto fetching = token();
      const std::string bearer = co_await fetching;
      auto marking = job.markFailed(id, failure->description, bearer);
      co_await marking;
    }
    lastMessage.set(failure->description);
    // A credits failure is shown as its own text. Every other failure is wrapped in the "did not
    // finish" line.
    if (announce && !(failure->kind == "signedOut" && sessionEndTold_)) {
      auto telling = notify(failure->kind == "credits"
                                ? failure->description
                                : tr("Processing did not finish: %@", failure->description),
                            std::nullopt);
      co_await telling;
    }
  }
  // The refresh runs while the folder is still marked, and the mark is cleared only after it.
  auto refreshing = refresh();
  co_await refreshing;
  unmark(cloudBusy, name);
}

// Resumes, one folder at a time and without notices, each cloud job whose upload record is "done"
// and whose job file resumable accepts. The check skips folders already busy and folders without a
// non-empty mix.m4a.
Task<void> Cloud::retryCloud() {
  if (!client_) co_return;
  // In local mode unfinished cloud jobs are left as they are.
  if (mode() == ProcessingMode::local) co_return;
  std::vector<fs::path> entries;
  {
    // The directory is listed in full before any await, so the walk works from a fixed list. A
    // directory that cannot be read ends the walk with nothing done.
    std::error_code error;
    fs::directory_iterator it(setup_.recordings, error);
    if (error) co_return;
    for (const auto& entry : it) entries.push_back(entry.path());
  }
  for (const fs::path& entry : entries) {
    const auto job = LocalMeetings::json(entry, CloudJob::fileName);
    if (!job) continue;
    const auto state = json::getString(*job, "state");
    const auto meetingID = json::getString(*job, "meeting_id");
    if (!state || !meetingID) continue;
    if (UploadRecord::state(entry) != "done") continue;
    if (!resumable(*job)) continue;
    const std::string name = entry.filename().string();
    if (cloudBusy->count(name)) continue;
    if (!api_) continue;
    std::error_code error;
    // A missing mix file reports an error and is skipped the same as an empty one.
    const auto size = fs::file_size(entry / "mix.m4a", error);
    if (error || size < 1) continue;

    const CloudMeta meta =
        CloudJob::meta(entry, setup_.pageLocale ? setup_.pageLocale() : std::nullopt);
    std::string path;
    // A job without a stored audio_path gets one from the current session's user id, which is
    // empty when signed out.
    if (auto stored = json::getString(*job, "audio_path")) {
      path = *stored;
    } else {
      const std::string userID =
          client_->currentSession() ? client_->currentSession()->userID : std::string();
      path = AudioUpload::audioPath(userID, *meetingID);
    }
    setup_.log("cloud process retry folder=" + name + " state=" + *state);
    const CloudProcess process{api_->url, api_->key, site_, withSession(cloudHTTP), &clock_};
    // Marked here as well, with no await since the check, whatever the run does first.
    mark(cloudBusy, name);
    auto resuming = continueInCloud(entry, meta, entry / "mix.m4a", path, true, process, false);
    co_await resuming;
  }
}

}  // namespace quill
