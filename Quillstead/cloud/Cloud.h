#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/BackendClient.h"
#include "cloud/CloudMeta.h"
#include "cloud/CloudProcess.h"
#include "cloud/CloudService.h"
#include "cloud/HTTPTransport.h"
#include "cloud/LoginWindow.h"
#include "cloud/Presence.h"
#include "cloud/ProcessingMode.h"
#include "cloud/SessionStore.h"
#include "cloud/SignInService.h"
#include "cloud/UploadConsent.h"
#include "cloud/WebSession.h"
#include "core/Clock.h"
#include "core/Log.h"
#include "core/Observable.h"
#include "core/Result.h"
#include "core/Task.h"
#include "core/Waiters.h"

namespace quill {

// The seams of `Cloud`, filled by the composition root with the desktop's pieces and by tests
// with their own. Whatever is left empty gets the safe stand-in named beside it.
struct CloudSetup {
  // Holds web-config.json when the build was given one.
  std::filesystem::path resources;
  // The user's own configuration folder, whose web-config.json wins over the shipped one; not
  // looked at when empty (the app passes $XDG_CONFIG_HOME/Quillstead).
  std::filesystem::path userConfig;
  // The web service's origin; `Cloud::siteURL()` when empty.
  std::string site;
  // The data home's recordings folder.
  std::filesystem::path recordings;
  // Transports of the audio upload and of cloud processing; the backend client's requests go
  // through `backendHTTP`, or `http` when it is empty.
  std::shared_ptr<HTTPTransport> http;
  std::shared_ptr<HTTPTransport> cloudHTTP;
  std::shared_ptr<HTTPTransport> backendHTTP;
  // Where the session outlives the process; memory only when empty.
  std::shared_ptr<SessionStore> sessions;
  // Whether a person is here, and the modal alert; without an alert a notice is only logged.
  std::shared_ptr<PresenceProbe> presence;
  std::shared_ptr<AlertAsker> alert;
  // The native sign-in window; without one the native sign-in answers false.
  LoginWindow::SurfaceFactory loginSurface;
  Clock* clock = nullptr;
  // The desktop's handler for a URL (DesktopSystem::openURL in the app); the upload decisions log.
  std::function<void(const std::string& url)> openURL;
  std::function<void(const std::string& line)> log;
  // The processing mode, asked anew at each use; the process environment and the standard user
  // defaults when empty.
  std::function<ProcessingMode()> mode;
  // Blocking, so they run on a worker thread: the folder's mix (made when missing or empty) and
  // its microphone activity record. Without a mixer every mix fails; without the second the
  // metadata goes without an activity record unless the folder already has one.
  std::function<Result<std::filesystem::path>(const std::filesystem::path& folder)> mix;
  std::function<void(const std::filesystem::path& folder)> ensureActivity;
  // The locale tag the notes page last reported; none until it has.
  std::function<std::optional<std::string>()> pageLocale;
  // Calls `back` each time the network comes back after it was gone, until the subscription
  // ends; nothing watches the network when empty.
  std::function<Subscription(std::function<void()> back)> watchNetwork;
  // Whether this object takes up by itself what waits (`Cloud::resume`). Only the app's one
  // service object does, so that no second object uploads the same folder at the same time.
  bool resumeByItself = false;
};

// The app's one service object for the account with the hosted backend, uploads, cloud
// processing and the notices around them. Lives on the main loop for the life of the process;
// views observe its observable fields. Its operations never throw: account operations answer a
// failure with a user text, the others record it.
class Cloud final : public SignInService, public CloudService {
 public:
  struct Api {
    std::string url;
    std::string key;
    bool operator==(const Api&) const = default;
  };

  // With `stub`, no configuration is read and no backend client is made. Starts one refresh.
  Cloud(bool stub, CloudSetup setup);
  ~Cloud() override;
  Cloud(const Cloud&) = delete;
  Cloud& operator=(const Cloud&) = delete;

  // The web service's origin of this build (QUILLSTEAD_SITE_ORIGIN).
  static const std::string& siteURL();
  // The origin this object's own requests use: the setup's, else `siteURL()`.
  const std::string& site() const { return site_; }

  // The backend configuration in `file`: https, or http to a loopback host, only. A missing file
  // fails with kind "missing"; one that is there but cannot be used fails with kind "config", a
  // user text naming the file and, for the log, the reason (never the key).
  static Result<Api> readWebConfig(const std::filesystem::path& file);
  // The first of `files` that exists decides; none of them there is "missing".
  static Result<Api> findWebConfig(const std::vector<std::filesystem::path>& files);
  // What sign-in says without a backend client: the file's problem, or where a configuration goes.
  std::string missingConfigText() const;
  // The files looked at, the user's first.
  std::vector<std::filesystem::path> webConfigFiles() const;
  // Meeting folders in `recordings` whose upload record state is exactly `state`, in listing order.
  static std::vector<std::filesystem::path> folders(const std::filesystem::path& recordings,
                                                    const std::string& state);
  // The user text for a refused e-mail code request or verification, from the backend's words.
  static SignInRefusal friendly(std::string_view description);

  // What the views read of the observed state below.
  std::optional<std::string> signedInAs() const override { return email.get(); }
  std::int64_t pendingUploads() const override { return pendingCount.get(); }
  std::int64_t consentsAsked() const override { return consentCount.get(); }
  std::optional<std::string> lastUploadMessage() const override { return lastMessage.get(); }
  // Called after the e-mail or a count changed.
  Subscription observe(std::function<void()> changed) override {
    return observeAny(std::move(changed), email, pendingCount, consentCount);
  }
  std::optional<std::string> uploadState(const std::filesystem::path& folder) const override;

  // Observed state.
  Observable<std::optional<std::string>> email;
  Observable<std::int64_t> pendingCount{0};
  Observable<std::int64_t> consentCount{0};
  Observable<std::optional<std::string>> lastMessage;
  Observable<std::optional<int>> phantomPress;
  Observable<bool> askAnyway{false};
  // Folder names with an audio upload, and with a cloud job, running in this process.
  Observable<std::set<std::string>> audioBusy;
  Observable<std::set<std::string>> cloudBusy;

  // Transports; writable so that another may take their place.
  std::shared_ptr<HTTPTransport> http;
  std::shared_ptr<HTTPTransport> cloudHTTP;

  // Hooks set by the composition root; each is read when it is needed.
  std::function<void()> showSignIn;
  // Whether the notes window can show the site's sign-in now; when it cannot (it shows its
  // offline page), sign-in opens the app's own window, which needs only the backend.
  std::function<bool()> siteCanSignIn;
  std::function<Task<std::optional<WebSession>>()> freshSession;
  std::function<void()> onSignedOut;
  std::function<void()> openSite;

  bool stubUpload() const override { return stubUpload_; }
  bool hasBackendClient() const override { return client_ != nullptr; }
  // The backend client, none without configuration or in stub mode.
  BackendClient* client() const { return client_.get(); }
  const std::optional<Api>& api() const { return api_; }
  // Why a configuration file that is there does not configure this object, naming the file.
  std::optional<std::string> configProblem() const override { return configProblem_; }
  std::size_t signInWaiting() const { return signInWaiters_.size(); }

  // Re-reads the e-mail from the client's current session and recounts the folders.
  Task<void> refresh() override;

  // Account.
  Task<bool> signIn() override;
  void cancelSignIn() override;
  Task<bool> adopt(WebSession session) override;
  Task<std::optional<std::string>> accessToken() override;
  Task<std::optional<SignInRefusal>> sendCode(std::string email) override;
  Task<std::optional<std::string>> verify(std::string email, std::string code) override;
  Task<void> signOut() override;
  Task<void> signOutLocal() override;

  // Records `message` as the last message and, with a person present, shows it in an alert that
  // offers `open` when given.
  Task<void> notify(std::string message, std::optional<std::string> open);

  // Upload and cloud processing of meeting folders. None of them throws: outcomes go to the
  // folder's files, the decisions log, `lastMessage` and, when announced, the outcome notice.
  //
  // Asks whether the folder may go up (afresh, whatever was decided before), then uploads.
  Task<void> offerUpload(std::filesystem::path folder) override;
  // Asks again for every folder waiting for a decision, one after the other.
  Task<void> askPendingConsent() override;
  // Inserts the folder's meeting row, or hands a folder without notes to cloud processing in
  // cloud mode. The web meeting's id, or none. A second call for a folder already uploading
  // waits for the first and gives its result.
  Task<std::optional<std::string>> upload(std::filesystem::path folder, bool announce) override;
  // The folder holds the processing script's meeting row (web_row.json).
  static bool hasNotes(const std::filesystem::path& folder);
  // Uploads the folder's mix for its web meeting. None when it is up (or already uploading);
  // otherwise the failure text, also kept in the record's audio keys.
  Task<std::optional<std::string>> uploadAudio(std::filesystem::path folder) override;
  // Audio uploads left waiting, then interrupted cloud jobs.
  Task<void> retryAudio();
  // Signs in when needed, uploads every waiting folder, then retries audio.
  Task<void> retryPending() override;
  // Mixes, creates the meeting row and hands the upload and processing to a task of its own.
  // The meeting id once handed off (or the busy folder's id), none when it cannot start.
  Task<std::optional<std::string>> processInCloud(std::filesystem::path folder, bool announce);
  // Picks up cloud jobs that a quit or a transient failure left unfinished, one at a time.
  Task<void> retryCloud();
  // Folders whose upload waits for a retry: "pending", and "consented" ones that no upload or
  // job of this process holds (a quit came between the consent and the outcome).
  std::vector<std::filesystem::path> waitingFolders() const;
  // Takes up, quietly and with the session this object holds, what waits: folders whose upload
  // waits, audio left behind and unfinished cloud jobs. Runs by itself at launch, after each
  // sign-in and when the network comes back; a call while a walk runs makes it walk once more.
  Task<void> resume();

 private:
  // Reads the stored session, then refreshes; does nothing once the object is gone.
  static Task<void> start(std::shared_ptr<bool> alive, Cloud* self);
  Task<void> waitForRefreshOrLoad();
  // Signs out with `scope` ("global" or "local"), then refreshes.
  Task<void> leave(std::string scope);

  // The upload of one folder without the per-folder guard.
  Task<std::optional<std::string>> uploadOnce(std::filesystem::path folder, bool announce);
  Task<void> continueInCloud(std::filesystem::path folder, CloudMeta meta,
                             std::filesystem::path file, std::string path, bool rowCreated,
                             CloudProcess job, bool announce);
  // The run's steps up to its outcome: the upload unless the audio is up, the processing request
  // and, when asked for, the full version; or only the full version of a draft.
  Task<std::optional<CloudProcess::Failure>> uploadAndProcess(std::filesystem::path folder,
                                                              CloudMeta meta,
                                                              std::filesystem::path file,
                                                              std::string path, bool rowCreated,
                                                              CloudProcess job);
  Task<std::optional<CloudProcess::Failure>> fullVersion(std::filesystem::path folder,
                                                         std::string id,
                                                         std::optional<std::string> run,
                                                         std::optional<std::string> locale,
                                                         CloudProcess job);
  // Takes the session the page holds, when the page hands one over.
  Task<void> adoptFreshSession();
  // Tells the person once that the backend ended the session, and shows them signed out.
  Task<void> sessionEnded();
  // Starts `resume()` when the object holds a session.
  void resumeWhenSignedIn();
  // `transport` with the session's token kept valid on every request that carries it.
  std::shared_ptr<HTTPTransport> withSession(const std::shared_ptr<HTTPTransport>& transport);
  // Whether the client holds no session any more (a refused refresh ended it).
  bool signedOut() const { return !client_ || !client_->currentSession(); }
  // The bearer token of the next cloud request: the page's, else the held session's, else "".
  Task<std::string> token();
  ProcessingMode mode() const;
  void mark(Observable<std::set<std::string>>& busy, const std::string& name);
  void unmark(Observable<std::set<std::string>>& busy, const std::string& name);
  // Starts a task that the object owns: it is cancelled when the object goes.
  void launch(Task<void> task);

  const Logger logger_{"Cloud"};
  const bool stubUpload_;
  CloudSetup setup_;
  std::string site_;
  Clock& clock_;
  std::optional<Api> api_;
  std::optional<std::string> configProblem_;
  std::unique_ptr<BackendClient> client_;
  std::unique_ptr<LoginWindow> loginWindow_;
  bool audioRetried_ = false;
  bool resuming_ = false;
  // The backend ended the session and the person was told; the failures it causes tell nobody
  // again until the next sign-in.
  bool sessionEndTold_ = false;
  bool resumeAgain_ = false;
  Subscription network_;
  // Uploads in progress by folder name, with the callers that wait for their outcome.
  std::map<std::string, std::shared_ptr<Waiters<std::optional<std::string>>>> uploading_;
  std::vector<TaskHandle> tasks_;
  Waiters<bool> signInWaiters_;
  // The stored session is read once, asynchronously; operations that need it wait for it.
  bool loaded_ = false;
  Waiters<bool> loadWaiters_;
  std::shared_ptr<bool> alive_;
};

}  // namespace quill
