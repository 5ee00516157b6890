#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "cloud/WebSession.h"
#include "core/Observable.h"
#include "core/Task.h"

namespace quill {

// The account with the hosted backend and the uploads of meeting folders, as the app's views use
// them: the menu, the permission window and the page bridge. `Cloud` is the app's one; tests put
// a scripted one in its place. Main thread only.
class CloudService {
 public:
  virtual ~CloudService() = default;

  virtual bool hasBackendClient() const = 0;
  virtual bool stubUpload() const = 0;
  // A backend client is configured, or uploads are stubbed.
  bool configured() const { return hasBackendClient() || stubUpload(); }
  // Why the web service configuration file cannot be used, naming it; none when it is fine or
  // absent.
  virtual std::optional<std::string> configProblem() const = 0;
  // The signed-in account's e-mail; none when signed out.
  virtual std::optional<std::string> signedInAs() const = 0;
  // Folders whose upload waits for a retry.
  virtual std::int64_t pendingUploads() const = 0;
  // Folders whose upload decision is still asked for.
  virtual std::int64_t consentsAsked() const = 0;
  // The user-facing outcome of the last upload.
  virtual std::optional<std::string> lastUploadMessage() const = 0;
  // Called after the account or a count changed.
  virtual Subscription observe(std::function<void()> changed) = 0;
  // The folder's upload record state, read from disk on every call.
  virtual std::optional<std::string> uploadState(const std::filesystem::path& folder) const = 0;

  virtual Task<void> refresh() = 0;
  virtual Task<bool> signIn() = 0;
  virtual Task<void> signOut() = 0;
  // Makes the page's session the app's; true when an account is known afterwards.
  virtual Task<bool> adopt(WebSession session) = 0;
  // Signs out on this machine only, without the signed-out hook.
  virtual Task<void> signOutLocal() = 0;
  virtual Task<std::optional<std::string>> accessToken() = 0;
  // Every task waiting for a sign-in gives up.
  virtual void cancelSignIn() = 0;

  // Asks whether the folder may go up, then uploads it.
  virtual Task<void> offerUpload(std::filesystem::path folder) = 0;
  virtual Task<void> askPendingConsent() = 0;
  virtual Task<void> retryPending() = 0;
  // The web meeting's id when the meeting was stored; none otherwise (then lastUploadMessage
  // says why). A second upload of a folder under way takes the first one's outcome.
  virtual Task<std::optional<std::string>> upload(std::filesystem::path folder, bool announce) = 0;
  // None on success, else the failure text.
  virtual Task<std::optional<std::string>> uploadAudio(std::filesystem::path folder) = 0;
};

}  // namespace quill
