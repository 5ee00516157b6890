/*
 * Implements the page's commands for the main bridge: handle dispatches each parsed BridgeCommand
 * through Handlers to a MainBridge method, which replies with JSON holding "ok", and its refusals
 * also carry an "error" code. Recording commands drive the shared RecordingSession and the live
 * captions, and keep starting_, language_ and captionLog_ in step across start, stop and discard.
 * The local-meeting commands scan or read meeting folders and rework each meeting's next step for
 * the current processing mode. upload checks for notes, then for a click in the window, then for a
 * sign-in, before it writes the upload record and calls the cloud service.
 */
#include "window/MainBridge.h"

#include <memory>
#include <system_error>
#include <utility>
#include <variant>

#include "cloud/CloudJob.h"
#include "cloud/LocalMeetings.h"
#include "cloud/UploadRecord.h"
#include "core/AtomicFile.h"
#include "core/Json.h"
#include "core/L10n.h"
#include "core/PanelPlace.h"
#include "core/ProcessTable.h"
#include "core/Time.h"
#include "recording/RecordingSession.h"
#include "window/LocalAudio.h"
#include "window/MainWindow.h"
#include "window/NativeBridge.h"

// The commands a page posts through window.velto, and their replies.
namespace quill::window {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// Recorded as the "how" of each upload decision, both in the upload record and in its log line.
constexpr const char* uploadHow = "click on 上傳 in the main window";
constexpr const char* audioHow = "click on 上傳錄音 in the main window";
constexpr const char* keepHow = "只存在這台 Mac in the main window";

// Every refusal reply has the shape {"ok":false,"error":code}, for example refused("busy").
Json refused(const char* code) { return {{"ok", false}, {"error", code}}; }

Json orNull(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// The meeting's notes for the web service exist.
bool notesForWeb(const fs::path& folder) {
  std::error_code error;
  return fs::exists(folder / "web_row.json", error);
}

// A missing key reads as JSON null, so the reply still carries the field.
Json stored(const Json& record, const char* key) {
  const Json* value = quill::json::find(record, key);
  return value ? *value : Json(nullptr);
}

// Wraps a ready reply in a Task, so the synchronous commands fit the visitor's single return type.
Task<Json> replied(Json reply) { co_return reply; }

}  // namespace

// The page's commands, each by the typed form that BridgeCommand::parse checked its message
// into (name and arguments), with its handler: a command added there without one here does not
// compile.
struct MainBridge::Handlers {
  using C = BridgeCommand;
  using Simple = C::Simple;
  MainBridge& bridge;

  Task<Json> operator()(C::Start c) { return bridge.start(std::move(c)); }
  Task<Json> operator()(C::Stop c) { return replied(bridge.stop(c.title)); }
  Task<Json> operator()(C::Pause c) { return replied(bridge.pause(c.paused)); }
  Task<Json> operator()(C::Language c) { return replied(bridge.setLanguage(c.language)); }
  Task<Json> operator()(C::UiLocale c) { return replied(bridge.setPageLocale(c.locale)); }
  Task<Json> operator()(C::Session c) { return bridge.session(std::move(c.session)); }
  Task<Json> operator()(C::LocalMeeting c) { return replied(bridge.localMeeting(c.folder)); }
  Task<Json> operator()(C::LocalAudio c) { return replied(bridge.localAudio(c.key)); }
  Task<Json> operator()(C::Upload c) { return bridge.upload(std::move(c)); }
  Task<Json> operator()(C::UploadAudio c) { return bridge.uploadAudio(std::move(c.meetingID)); }
  Task<Json> operator()(C::KeepLocal c) { return bridge.keepLocal(std::move(c.folder)); }
  Task<Json> operator()(C::Reprocess c) { return bridge.reprocess(std::move(c.folder)); }
  // Commands without arguments are looked up in a fixed table of member functions. A value missing
  // from the table is refused as "unknown".
  Task<Json> operator()(Simple c) {
    static constexpr std::pair<Simple, Json (MainBridge::*)()> simple[] = {
        {Simple::hello, &MainBridge::hello},
        {Simple::status, &MainBridge::statusReply},
        {Simple::apps, &MainBridge::apps},
        {Simple::discard, &MainBridge::discard},
        {Simple::local, &MainBridge::localMeetings},
        {Simple::openPermissions, &MainBridge::openPermissions},
        {Simple::reconnect, &MainBridge::reconnect},
        {Simple::relaunch, &MainBridge::relaunch}};
    for (const auto& [kind, handler] : simple)
      if (kind == c) return replied((bridge.*handler)());
    return replied(refused("unknown"));
  }
};

Task<Json> MainBridge::handle(BridgeCommand command) {
  // std::visit picks the operator() that matches the variant's alternative, and the task it
  // returns is awaited here, so every reply comes back through this one coroutine.
  auto handled = std::visit(Handlers{*this}, std::move(command.value));
  co_return co_await std::move(handled);
}

Task<Json> MainBridge::start(BridgeCommand::Start command) {
  RecordingSession& session = services_.session;
  // A start that waits for the microphone answer is a recording on its way.
  if (std::holds_alternative<RecordingSession::Recording>(*session.state) || starting_ > 0)
    co_return refused("busy");
  if (std::holds_alternative<RecordingSession::Processing>(*session.state))
    co_return refused("processing");
  // The source, the language and an empty caption log are all set before the start, so the new
  // recording's captions begin from nothing.
  session.source.set(command.source);
  language_ = command.language;
  captionLog_.clear();

  // starting_ counts the starts that are still awaiting the session, so a second start during that
  // wait is refused as busy. The catch keeps the count balanced when start throws, since a count
  // left above zero would refuse every later start.
  ++starting_;
  auto starting = session.start(false);
  try {
    co_await std::move(starting);
  } catch (...) {
    --starting_;
    throw;
  }
  --starting_;

  // The state after the await decides the reply. StartFailed gives its message and, after a
  // permission refresh, whether permissions are missing. Recording gives the folder name and the
  // start time. Any other state is refused as startFailed.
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
  // Captions stop first. stop() then returns the folder, or none when nothing was recording.
  stopCaptions();
  const std::optional<fs::path> folder = services_.session.stop();
  if (!folder) return refused("notRecording");
  // The folder is annotated and the timed captions are written before the summary is read and the
  // job starts. The duration is 0 when the summary or its duration is missing, and an empty title
  // reaches startJob as none.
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
  // The reply's "ok" is what setPaused returned, and "paused" is the session's state afterwards,
  // which the captions follow too.
  const bool result = session.setPaused(paused);
  if (captions_) captions_->setPaused(*session.isPaused);
  tick();
  return {{"ok", result}, {"paused", *session.isPaused}};
}

Json MainBridge::discard() {
  stopCaptions();
  const std::optional<fs::path> folder = services_.session.stop();
  if (!folder) return refused("notRecording");
  // The folder goes to the trash only when a trash hook is set, but the log line is written either
  // way.
  if (services_.moveToTrash) services_.moveToTrash(*folder);
  logger_.info("discarded ", folder->filename().string(),
               " from the main window (moved to the Trash)");
  tick();
  return {{"ok", true}};
}

Json MainBridge::setLanguage(const std::string& language) {
  language_ = language;
  // While recording, a language change stops the running captions; startCaptions reads language_
  // the next time it runs.
  if (std::holds_alternative<RecordingSession::Recording>(*services_.session.state)) {
    stopCaptions();
    tick();
  }
  return {{"ok", true}};
}

Json MainBridge::hello() {
  // Without a window, the page is reported as online with no load error.
  const bool offline = window_ && window_->showingOffline();
  return {{"ok", true},
          {"version", 1},
          {"offline", offline},
          {"error", window_ ? orNull(window_->lastLoadError()) : Json(nullptr)},
          {"cloud", services_.cloud.configured()},
          {"email", orNull(services_.cloud.signedInAs())}};
}

Json MainBridge::apps() {
  Json list = Json::array();
  if (services_.audioApps)
    for (const AudioApp& app : services_.audioApps())
      list.push_back({{"bundleID", app.bundleID}, {"name", app.name}, {"playing", app.playing}});
  return {{"ok", true}, {"apps", std::move(list)}};
}

Json MainBridge::setPageLocale(const std::string& locale) {
  services_.notices.setPageLocale(locale);
  return {{"ok", true}};
}

Json MainBridge::statusReply() { return {{"ok", true}, {"status", NativeBridge::object(status())}}; }

// A meeting without notes says what holds now, in the processing mode of now: the text written
// when a folder was turned away or a run ended may be long out of date (a configuration or the
// script added since, and a relaunch).
MainBridge::ProcessingNow MainBridge::processingNow() const {
  const bool local = localMode();
  return {local, services_.processing.cannotProcess(local)};
}

LocalMeeting MainBridge::asItStandsNow(LocalMeeting meeting, const ProcessingNow& now) const {
  // next is worked out afresh for each meeting. A meeting that waits for setup also shows it as
  // its error, and a failed run that is not waiting for setup links pipeline.log when the file
  // exists.
  const fs::path folder = folderURL(meeting.folder);
  meeting.next = nextForNotes(meeting, folder, now);
  if (meeting.waitsForSetup) meeting.error = meeting.next;
  std::error_code error;
  if (meeting.step == "failed" && !meeting.waitsForSetup &&
      fs::exists(folder / "pipeline.log", error))
    meeting.log = (folder / "pipeline.log").string();
  return meeting;
}

bool MainBridge::takenByPanel(const fs::path& folder) const {
  // Only a ProcessingFailed state names the panel's meeting, and folders are compared by their
  // last path part.
  const auto* taken = std::get_if<RecordingSession::ProcessingFailed>(&*services_.session.state);
  return taken && taken->folder.filename() == folder.filename();
}

std::optional<std::string> MainBridge::nextForNotes(LocalMeeting& meeting, const fs::path& folder,
                                                    const ProcessingNow& now) const {
  std::error_code error;
  // The checks run in order and the first that applies wins. Notes that exist, or a done or draft
  // step, give none, and so does a recording or run still at work. Next comes a reason the current
  // mode cannot process, then the panel's own meeting, then the terminal command in local mode.
  // Otherwise the upload record and the cloud job's state pick the text.
  if (meeting.hasNotes || meeting.step == "done" || meeting.step == "draft" ||
      fs::exists(folder / "notes.html", error))
    return std::nullopt;
  // A recording or a run at work now tells its own progress.
  if ((!meeting.finished && !meeting.interrupted) || LocalMeetings::isWorkingStep(meeting.step))
    return std::nullopt;
  const bool tray = panelPlace() == PanelPlace::tray;
  if (now.cannot) return now.cannot;
  // Process again works on the one meeting the panel took up, and on no other.
  if (takenByPanel(folder)) {
    // After a run that failed, the same run may fail again: it is a try, not a promise.
    if (meeting.step == "failed" && !meeting.waitsForSetup)
      return tray ? tr("To try again, choose Process again in the tray's panel")
                  : tr("To try again, choose Process again in Velto's panel window");
    return tray ? tr("The notes can be made now: choose Process again in the tray's panel")
                : tr("The notes can be made now: choose Process again in Velto's panel window");
  }
  if (now.local) {
    // Local mode sets meeting.command as a side effect, and without a command there is no next
    // text.
    meeting.command = services_.processing.terminalCommand(folder);
    if (!meeting.command) return std::nullopt;
    return tr("To make its notes, run the processing script on its folder in a terminal:");
  }
  const auto job = CloudJob::state(folder);
  const auto& upload = meeting.uploadState;
  if (upload == "pending-consent")
    return tray ? tr("Its upload waits for your decision in the tray's panel")
                : tr("Its upload waits for your decision in Velto's panel window");
  if (upload == "pending" || upload == "consented") {
    // The cloud takes these up again by itself; only a sign-in waits for the person.
    const auto cloud = LocalMeetings::json(folder, CloudJob::fileName);
    if (cloud && quill::json::getString(*cloud, "kind") == "signedOut")
      return tr("Not signed in, it uploads again after you sign in");
    return tr("Notes are not ready yet, they continue once the network is back");
  }
  if (job == "uploading" || job == "processing")
    return tr("Notes are not ready yet, they continue once the network is back");
  if (upload == "done" || job == "done")
    return tr("Its notes are on the site, which cannot be reached now");
  // The fallback for a meeting that has neither an upload record nor a job under way.
  return tr("Its notes are made on the site: upload it from there once the site can be reached");
}

MeetingActivity MainBridge::activity() const {
  // The process table is read at most once per returned MeetingActivity, on the first folder query
  // that gets past the job and session checks. The shared pointer lets every copy of the second
  // callback use that one read.
  auto table = std::make_shared<std::optional<ProcessTable>>();
  return {[this](const fs::path& folder) {
            const auto* recording =
                std::get_if<RecordingSession::Recording>(&*services_.session.state);
            return recording && recording->folder.filename() == folder.filename();
          },
          [this, table](const fs::path& folder) {
            const std::string name = folder.filename().string();
            if (runningJobs_.count(name)) return true;
            const auto* processing =
                std::get_if<RecordingSession::Processing>(&*services_.session.state);
            if (processing && processing->folder.filename() == name) return true;
            if (!*table) *table = ProcessTable::read();
            return (*table)->names(folder);
          }};
}

Json MainBridge::localMeetings() {
  std::vector<LocalMeeting> meetings = LocalMeetings::scan(services_.recordings, activity());
  // The processing mode is read once and applied to every meeting in the listing.
  const ProcessingNow now = processingNow();
  for (LocalMeeting& meeting : meetings) meeting = asItStandsNow(std::move(meeting), now);
  return {{"ok", true}, {"meetings", NativeBridge::object(meetings)}};
}

Json MainBridge::openPermissions() {
  if (services_.openPermissions) services_.openPermissions();
  return {{"ok", true}};
}

Json MainBridge::reconnect() {
  if (window_) window_->loadSite();
  return {{"ok", true}};
}

Json MainBridge::relaunch() {
  if (services_.relaunch) services_.relaunch();
  return {{"ok", true}};
}

Task<Json> MainBridge::session(std::optional<WebSession> session) {
  // A session sent by the page is adopted, and no session signs the app out locally. Either way,
  // the reply reports the sign-in that results.
  if (session) {
    auto adopting = services_.cloud.adopt(std::move(*session));
    co_await std::move(adopting);
  } else {
    auto signingOut = services_.cloud.signOutLocal();
    co_await std::move(signingOut);
  }
  tick();
  co_return Json{{"ok", true}, {"email", orNull(services_.cloud.signedInAs())}};
}

Json MainBridge::meetingReply(const fs::path& folder, const LocalMeeting& summary) {
  const auto row = LocalMeetings::displayRow(folder);
  Json reply = {{"ok", true},
                {"meeting", NativeBridge::object(summary)},
                {"row", row ? *row : Json(nullptr)}};
  // A script that makes only notes.html has made notes all the same: the page shows them.
  if (!row) {
    if (auto html = readFile(folder / "notes.html")) reply["notes_html"] = std::move(*html);
  }
  return reply;
}

Json MainBridge::localMeeting(const std::string& name) const {
  const fs::path folder = folderURL(name);
  const auto summary = LocalMeetings::read(folder, activity());
  if (!summary) return refused("noFolder");
  return meetingReply(folder, asItStandsNow(*summary, processingNow()));
}

Json MainBridge::localAudio(const std::string& key) const {
  // Each of three checks must pass, or the reply is noAudio: the key names a folder, its audio
  // file exists, and the window gives a URL for it. consent falls back to 1 when the record lacks
  // it.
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
          {"consent", quill::json::getWhole(record, "consent").value_or(1)},
          {"audio_state", stored(record, "audio")},
          {"audio_error", stored(record, "audio_error")}};
}

Task<Json> MainBridge::upload(BridgeCommand::Upload command) {
  const fs::path folder = folderURL(command.folder);
  // A folder with web notes may always upload. Without them, it may upload only outside local mode
  // and only when the cloud can process the folder.
  if (!notesForWeb(folder) && (localMode() || !CloudJob::canProcess(folder)))
    co_return refused("noNotes");
  // Read before any wait, so a slow sign-in does not need a second click.
  if (!window_ || !window_->uploadConsentAllowed()) {
    UploadRecord::log("main window upload refused folder=" + command.folder +
                      ": no click or key press seen in the window");
    co_return refused("noClick");
  }
  // A session sent along with the command is adopted before the sign-in is checked.
  if (command.session) {
    auto adopting = services_.cloud.adopt(std::move(*command.session));
    co_await std::move(adopting);
  }
  if (!services_.cloud.signedInAs()) co_return refused("signedOut");
  // The consented decision is written and logged before sending, with its how and the page's
  // consent level.
  UploadRecord::write(folder, "consented", std::string(uploadHow), std::nullopt, std::nullopt,
                      command.consent);
  UploadRecord::log("upload decision folder=" + command.folder + " decision=consented consent=" +
                    std::to_string(command.consent) + " how=" + uploadHow);
  auto sending = uploadAndReply(folder);
  co_return co_await std::move(sending);
}

Task<Json> MainBridge::uploadAndReply(fs::path folder) {
  const std::string name = folder.filename().string();
  // A second upload of the folder takes the first one's outcome from the account service; the
  // page hears of it once.
  const bool first = uploading_.insert(name).second;
  auto sending = services_.cloud.upload(folder, false);
  const std::optional<std::string> id = co_await std::move(sending);
  // The name is erased before the outcome is checked, so a failed upload frees the folder for a
  // later try.
  if (first) uploading_.erase(name);
  if (!id)
    co_return Json{{"ok", false},
                   {"error", "uploadFailed"},
                   {"message", services_.cloud.lastUploadMessage().value_or("")}};
  if (first) {
    BridgeEvent uploaded{"uploaded"};
    uploaded.folder = name;
    uploaded.id = id;
    emit(uploaded);
  }
  co_return Json{{"ok", true}, {"id", *id}};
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
  // An audio upload records consent 2 before sending, and its reply gives the stored audio_path,
  // or null.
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
  // Local mode or existing web notes run the job again right here. Otherwise, after the sign-in
  // check, a folder that is consented or done with consent above 1 is sent again. A folder the
  // cloud can process makes the page ask through a "ready" event, and anything else is refused as
  // noAudio.
  if (localMode() || notesForWeb(folder)) {
    startJob(folder, std::nullopt);
    co_return Json{{"ok", true}};
  }
  if (!services_.cloud.signedInAs()) co_return refused("signedOut");
  const std::string state = UploadRecord::state(folder).value_or("");
  const auto consent = quill::json::getWhole(UploadRecord::read(folder), "consent");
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

}  // namespace quill::window
