#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/BackendClient.h"
#include "cloud/HTTPTransport.h"
#include "cloud/LoginWindow.h"
#include "cloud/Presence.h"
#include "cloud/SessionStore.h"
#include "cloud/SignInService.h"
#include "cloud/UploadConsent.h"
#include "cloud/WebSession.h"
#include "core/Clock.h"
#include "core/Log.h"
#include "core/Observable.h"
#include "core/Task.h"
#include "core/Waiters.h"

namespace quill {

// The seams of `Cloud`, filled by the composition root with the desktop's pieces and by tests
// with their own. Whatever is left empty gets the safe stand-in named beside it.
struct CloudSetup {
  // Holds web-config.json when the build was given one.
  std::filesystem::path resources;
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
};

// The app's one service object for the account with the hosted backend, uploads, cloud
// processing and the notices around them. Lives on the main loop for the life of the process;
// views observe its observable fields. Its operations never throw: account operations answer a
// failure with a user text, the others record it.
class Cloud final : public SignInService {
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

  // The backend configuration in `file`: https, or http to a loopback host, only. None, with the
  // reason in `why` for a URL refused for its scheme (never the key), when it does not configure.
  static std::optional<Api> readWebConfig(const std::filesystem::path& file,
                                          std::string* why = nullptr);
  // Meeting folders in `recordings` whose upload record state is exactly `state`, in listing order.
  static std::vector<std::filesystem::path> folders(const std::filesystem::path& recordings,
                                                    const std::string& state);
  // The user text for a refused e-mail code request or verification, from the backend's words.
  static SignInRefusal friendly(std::string_view description);

  // Observed state.
  Observable<std::optional<std::string>> email;
  Observable<std::int64_t> pendingCount{0};
  Observable<std::int64_t> consentCount{0};
  Observable<std::optional<std::string>> lastMessage;
  Observable<std::optional<int>> phantomPress;
  Observable<bool> askAnyway{false};

  // Transports; writable so that another may take their place.
  std::shared_ptr<HTTPTransport> http;
  std::shared_ptr<HTTPTransport> cloudHTTP;

  // Hooks set by the composition root; each is read when it is needed.
  std::function<void()> showSignIn;
  std::function<Task<std::optional<WebSession>>()> freshSession;
  std::function<void()> onSignedOut;
  std::function<void()> openSite;

  bool stubUpload() const { return stubUpload_; }
  // The backend client, none without configuration or in stub mode.
  BackendClient* client() const { return client_.get(); }
  const std::optional<Api>& api() const { return api_; }
  std::size_t signInWaiting() const { return signInWaiters_.size(); }
  LoginWindow& loginWindow() { return *loginWindow_; }

  // Re-reads the e-mail from the client's current session and recounts the folders.
  Task<void> refresh();

  // Account.
  Task<bool> signIn();
  void cancelSignIn();
  Task<bool> adopt(WebSession session);
  Task<std::optional<std::string>> accessToken();
  Task<std::optional<SignInRefusal>> sendCode(std::string email) override;
  Task<std::optional<std::string>> verify(std::string email, std::string code) override;
  Task<void> signOut();
  Task<void> signOutLocal();

  // Records `message` as the last message and, with a person present, shows it in an alert that
  // offers `open` when given.
  Task<void> notify(std::string message, std::optional<std::string> open);

  // Audio uploads left waiting; started once after the first adoption of a page session.
  Task<void> retryAudio();

 private:
  // Reads the stored session, then refreshes; does nothing once the object is gone.
  static Task<void> start(std::shared_ptr<bool> alive, Cloud* self);
  Task<void> waitForRefreshOrLoad();
  // Signs out with `scope` ("global" or "local"), then refreshes.
  Task<void> leave(std::string scope);

  const Logger logger_{"Cloud"};
  const bool stubUpload_;
  CloudSetup setup_;
  std::string site_;
  Clock& clock_;
  std::optional<Api> api_;
  std::unique_ptr<BackendClient> client_;
  std::unique_ptr<LoginWindow> loginWindow_;
  std::set<std::string> audioBusy_;
  std::set<std::string> cloudBusy_;
  bool audioRetried_ = false;
  Waiters<bool> signInWaiters_;
  // The stored session is read once, asynchronously; operations that need it wait for it.
  bool loaded_ = false;
  Waiters<bool> loadWaiters_;
  std::shared_ptr<bool> alive_;
};

}  // namespace quill
