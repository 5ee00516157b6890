// The upload side of `Cloud`: the upload offer, the meeting-row upload, the audio upload and the
// retries of what did not finish.
#include <cstdio>
#include <system_error>

#include "cloud/AudioUpload.h"
#include "cloud/Cloud.h"
#include "cloud/CloudFolderProcessing.h"
#include "cloud/CloudJob.h"
#include "cloud/LocalMeetings.h"
#include "cloud/MeetingID.h"
#include "cloud/UploadRecord.h"
#include "core/Json.h"
#include "core/L10n.h"
#include "core/UserDefaults.h"

namespace quill {

namespace fs = std::filesystem;

namespace {

// With the anyway flag set or no probe, presence is reported as present without checking.
// Otherwise the clock pointer is dereferenced, so it must be set.
Task<Presence> offerPresence(std::shared_ptr<PresenceProbe> probe, Clock* clock, bool anyway) {
  // Nothing to check with: the alert itself decides whether anybody answers.
  if (anyway || !probe) co_return Presence::present;
  auto checking = currentPresence(*probe, *clock);
  co_return co_await checking;
}

Task<Answer> offerAsk(std::shared_ptr<AlertAsker> alert, Question question,
                      std::optional<int> phantom) {
  // A desktop without an alert gets an "unobserved" answer instead of a question.
  if (!alert) co_return Answer::unobserved("no alert on this desktop");
  auto asking = alert->ask(std::move(question), phantom);
  co_return co_await asking;
}

// The weak alive flag makes this step return false once the Cloud's flag is gone or set false. In
// that case no call reaches the Cloud.
Task<bool> offerSignIn(std::weak_ptr<bool> alive, Cloud* cloud,
                       std::function<void(const std::string&)> log) {
  auto held = alive.lock();
  if (!held || !*held) co_return false;
  if (cloud->stubUpload()) {
    log("stub: sign-in skipped");
    // A stubbed build reports a sign-in without asking for one.
    co_return true;
  }
  auto signingIn = cloud->signIn();
  co_return co_await signingIn;
}

Task<void> offerUploadStep(std::weak_ptr<bool> alive, Cloud* cloud, fs::path folder) {
  auto held = alive.lock();
  // This step is guarded by the alive flag in the same way as the sign-in step. The upload here
  // always announces its outcome.
  if (!held || !*held) co_return;
  auto uploading = cloud->upload(std::move(folder), true);
  co_await uploading;
}

// Awaits the task and discards its result, so launch can run uploadAudio without anyone waiting
// for its text.
Task<void> dropResult(Task<std::optional<std::string>> task) { co_await task; }

// A consent of 2 or more covers the recording. For example, 1 gives false and a missing consent
// gives false.
bool coversRecording(const nlohmann::json& record) {
  const auto consent = json::getInt(record, "consent");
  return consent && *consent >= 2;
}

}  // namespace

// symlink_status counts a dangling link as present. Any error makes the folder count as having no
// notes.
bool Cloud::hasNotes(const fs::path& folder) {
  std::error_code error;
  return fs::symlink_status(folder / "web_row.json", error).type() != fs::file_type::not_found &&
         !error;
}

ProcessingMode Cloud::mode() const {
  if (setup_.mode) return setup_.mode();
  return currentProcessingMode(CloudFolderProcessing::processEnvironment(), standardDefaults());
}

// The set is copied, changed and set back whole, so the Observable receives a new value even when
// the name was already present.
void Cloud::mark(Observable<std::set<std::string>>& busy, const std::string& name) {
  auto names = busy.get();
  names.insert(name);
  busy.set(std::move(names));
}

void Cloud::unmark(Observable<std::set<std::string>>& busy, const std::string& name) {
  auto names = busy.get();
  names.erase(name);
  busy.set(std::move(names));
}

// A "pending" folder always waits. A "consented" folder waits only when a client exists and
// neither an upload nor a cloud job holds its name. An unreadable directory gives no folders.
std::vector<fs::path> Cloud::waitingFolders() const {
  std::vector<fs::path> waiting;
  std::error_code error;
  fs::directory_iterator it(setup_.recordings, error);
  if (error) return waiting;
  for (const auto& entry : it) {
    const auto state = UploadRecord::state(entry.path());
    if (state == "pending") {
      waiting.push_back(entry.path());
      continue;
    }
    // Only a configured object ever uploads, so only it owes a consented folder its upload.
    if (state != "consented" || !client_) continue;
    const std::string name = entry.path().filename().string();
    if (uploading_.count(name) || cloudBusy->count(name)) continue;
    waiting.push_back(entry.path());
  }
  return waiting;
}

Task<void> Cloud::offerUpload(fs::path folder) {
  if (!client_ && !stubUpload_) co_return;
  // A folder without notes is offered only when cloud processing is possible: the mode is not
  // local and CloudJob::canProcess accepts it.
  if (!hasNotes(folder)) {
    if (mode() == ProcessingMode::local) co_return;
    if (!CloudJob::canProcess(folder)) co_return;
  }
  std::string title = tr("This meeting");
  if (auto row = LocalMeetings::json(folder, "web_row.json"))
    if (auto named = json::getString(*row, "title")) title = *named;

  UploadOffer offer;
  // askAnyway and phantomPress are read once, when the offer is built, not when its steps run.
  offer.presence = [probe = setup_.presence, clock = &clock_, anyway = askAnyway.get()] {
    return offerPresence(probe, clock, anyway);
  };
  offer.ask = [alert = setup_.alert, phantom = phantomPress.get()](Question question) {
    return offerAsk(alert, std::move(question), phantom);
  };
  std::weak_ptr<bool> alive = alive_;
  offer.signIn = [alive, self = this, log = setup_.log] { return offerSignIn(alive, self, log); };
  offer.upload = [alive, self = this](fs::path chosen) {
    return offerUploadStep(alive, self, std::move(chosen));
  };
  offer.log = setup_.log;

  auto asking = offer.run(folder, title, email.get());
  co_await asking;
  auto refreshing = refresh();
  co_await refreshing;
}

// Each folder's offer is awaited before the next one, so only one question is shown at a time.
Task<void> Cloud::askPendingConsent() {
  for (const fs::path& folder : folders(setup_.recordings, "pending-consent")) {
    auto offering = offerUpload(folder);
    co_await offering;
  }
}

Task<std::optional<std::string>> Cloud::upload(fs::path folder, bool announce) {
  const std::string name = folder.filename().string();
  // A stubbed upload prints a marker and returns none without sending anything.
  if (stubUpload_) {
    setup_.log("UPLOAD_STUB_CALLED folder=" + name + ", no network");
    std::printf("UPLOAD_STUB_CALLED %s\n", folder.c_str());
    std::fflush(stdout);
    co_return std::nullopt;
  }
  if (!client_) co_return std::nullopt;
  // The menu and the page may both upload one folder: the later call takes the first one's
  // outcome instead of inserting a second row.
  if (auto running = uploading_.find(name); running != uploading_.end()) {
    auto waiting = running->second->wait();
    co_return co_await waiting;
  }
  // The entry is stored before the first await, so a second call for this folder finds it and
  // waits for the same outcome.
  auto waiters = std::make_shared<Waiters<std::optional<std::string>>>();
  uploading_[name] = waiters;
  auto uploading = uploadOnce(folder, announce);
  std::optional<std::string> id = co_await uploading;
  // The entry is removed before the waiters resume, so any later call starts a fresh upload.
  uploading_.erase(name);
  waiters->resumeAll(id);
  co_return id;
}

Task<std::optional<std::string>> Cloud::uploadOnce(fs::path folder, bool announce) {
  const std::string name = folder.filename().string();
  auto adopting = adoptFreshSession();
  co_await adopting;
  // In cloud mode, a folder without notes goes through the cloud processing job instead of a row
  // insert.
  if (!hasNotes(folder) && mode() == ProcessingMode::cloud) {
    auto processing = processInCloud(folder, announce);
    co_return co_await processing;
  }

  nlohmann::json row = LocalMeetings::row(folder).value_or(nlohmann::json::object());
  // The row's id is fixed, and kept in the record, before the insert goes out: a retry after a
  // lost answer then finds that row instead of making a second one.
  std::string rowID;
  // The row id comes from the row's own non-empty id, then a valid row_id kept in the record, and
  // only then a new id.
  if (auto given = json::getString(row, "id"); given && !given->empty()) {
    rowID = *given;
  } else if (auto kept = json::getString(UploadRecord::read(folder), "row_id");
             kept && isMeetingID(*kept)) {
    rowID = *kept;
  } else {
    rowID = newMeetingID();
  }
  // The id is written only when it differs from the kept one. If writing fails, it is logged and
  // the insert still goes out.
  if (json::getString(UploadRecord::read(folder), "row_id") != rowID &&
      !UploadRecord::setRowID(folder, rowID))
    logger_.error("the row id of ", name, " could not be kept in its upload record");
  auto inserting = client_->insertMeeting(std::move(row), rowID);
  const Result<std::string> inserted = co_await inserting;

  if (inserted) {
    const std::string id = *inserted;
    UploadRecord::write(folder, "done", "meeting " + id, std::nullopt, id);
    // When consent covers the recording, the audio is marked "pending" and its upload is launched
    // without waiting for it.
    if (coversRecording(UploadRecord::read(folder))) {
      UploadRecord::writeAudio(folder, {"pending", std::nullopt, std::nullopt});
      launch(dropResult(uploadAudio(folder)));
    }
    logger_.info("uploaded ", name, " as ", id);
    if (announce) {
      auto telling = notify(tr("Uploaded, it is on the site now"), site_);
      co_await telling;
    }
    auto refreshing = refresh();
    co_await refreshing;
    co_return id;
  }

  // When the session ended, the user sees the sign-in reason in place of the backend's message,
  // and the folder is kept "pending" for the retry.
  const bool ended = signedOut();
  const std::string reason =
      ended ? tr("Not signed in, it uploads again after you sign in") : inserted.error().message;
  UploadRecord::write(folder, "pending", std::nullopt, reason);
  logger_.error("upload failed: ", reason, " (", inserted.error().detail, ")");
  // A session the backend ended has been told once already.
  if (announce && !(ended && sessionEndTold_)) {
    auto telling = notify(tr("Upload failed, saved to retry later. The recording and notes are "
                             "still on this computer. Reason: %@",
                             reason),
                          std::nullopt);
    co_await telling;
  }
  lastMessage.set(reason);
  auto refreshing = refresh();
  co_await refreshing;
  co_return std::nullopt;
}

Task<std::optional<std::string>> Cloud::uploadAudio(fs::path folder) {
  const std::string name = folder.filename().string();
  // A folder whose audio is already going up returns none, the same as a success, without starting
  // another upload.
  if (audioBusy->count(name)) co_return std::nullopt;
  mark(audioBusy, name);
  // Each exit after the mark goes through this helper or through the unmark at the end, so the
  // name always leaves audioBusy.
  auto failed = [&](const std::string& kind, const std::string& message) {
    UploadRecord::writeAudio(folder, {kind, message, std::nullopt});
    setup_.log("audio upload " + kind + " folder=" + name + ": " + message);
    logger_.error("audio upload ", kind, " for ", name, ": ", message);
    unmark(audioBusy, name);
    return std::optional<std::string>(message);
  };

  if (!api_ || !client_) co_return failed("failed", tr("This build has no site configuration"));
  const auto meetingID = uploadMeetingID(folder);
  if (!meetingID)
    co_return failed("failed", tr("Notes are not uploaded yet, the meeting is not on the site"));
  auto adopting = adoptFreshSession();
  co_await adopting;
  if (!client_->currentSession())
    co_return failed("failed", tr("Not signed in, it uploads again after you sign in"));
  const BackendSession session = *client_->currentSession();

  UploadRecord::writeAudio(folder, {"uploading", std::nullopt, std::nullopt});
  setup_.log("audio upload start folder=" + name + " meeting=" + *meetingID);
  const AudioUpload audio{api_->url, api_->key, withSession(http)};
  auto running = audio.run(folder / "mix.m4a", session.userID, *meetingID, session.accessToken);
  auto uploaded = co_await running;
  // After a session end the kind written is "failed", not a mapped upload kind.
  if (!uploaded) {
    if (signedOut())
      co_return failed("failed", tr("Not signed in, it uploads again after you sign in"));
    co_return failed(UploadRecord::audioFailure(uploaded.error().kind),
                     uploaded.error().description);
  }
  UploadRecord::writeAudio(folder, {"done", std::nullopt, *uploaded});
  setup_.log("audio upload done folder=" + name + " path=" + *uploaded);
  unmark(audioBusy, name);
  co_return std::nullopt;
}

// Retries the audio of "done" folders whose consent covers the recording. Folders with a cloud job
// state are skipped, as are audio states "done", "tooLarge" and "noFile", and cloud jobs are
// resumed afterwards.
Task<void> Cloud::retryAudio() {
  if (!client_) co_return;
  for (const fs::path& folder : folders(setup_.recordings, "done")) {
    const nlohmann::json record = UploadRecord::read(folder);
    if (record.empty() || !coversRecording(record)) continue;
    // A folder with a cloud job uploads its audio in that job.
    const auto job = LocalMeetings::json(folder, CloudJob::fileName).value_or(nlohmann::json());
    if (json::getString(job, "state")) continue;
    const auto audio = json::getString(record, "audio");
    if (audio == "done" || audio == "tooLarge" || audio == "noFile") continue;
    auto uploading = uploadAudio(folder);
    co_await uploading;
  }
  auto resuming = retryCloud();
  co_await resuming;
}

Task<void> Cloud::resume() {
  if (!client_ || stubUpload_) co_return;
  // A call made while a run is going sets resumeAgain_ and returns. The running loop then goes
  // round once more, so two calls made during one pass cause a single extra pass.
  if (resuming_) {
    resumeAgain_ = true;
    co_return;
  }
  resuming_ = true;
  do {
    resumeAgain_ = false;
    auto loading = waitForRefreshOrLoad();
    co_await loading;
    // Each point that checks the sign-in stops the whole run, so nothing is uploaded after the
    // session ends.
    if (signedOut()) break;
    for (const fs::path& folder : waitingFolders()) {
      if (signedOut()) break;
      auto uploading = upload(folder, false);
      co_await uploading;
    }
    if (signedOut()) break;
    auto retrying = retryAudio();
    co_await retrying;
  } while (resumeAgain_);
  resuming_ = false;
}

// Without a known account it asks for a sign-in first, and stops if that fails. These retries
// announce their outcomes, unlike resume.
Task<void> Cloud::retryPending() {
  if (!email.get()) {
    auto signingIn = signIn();
    if (!co_await signingIn) co_return;
  }
  for (const fs::path& folder : waitingFolders()) {
    auto uploading = upload(folder, true);
    co_await uploading;
  }
  auto retrying = retryAudio();
  co_await retrying;
}

}  // namespace quill
