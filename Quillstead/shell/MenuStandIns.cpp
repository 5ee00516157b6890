/*
 * Implements the menu's neighbour interfaces with fixed or stored answers. OfflineCloud reads only
 * a folder's upload record; every other operation logs or returns an empty result.
 * CheckerPermissions caches two statuses from a PermissionChecking, re-reads them on refresh, and
 * notifies observers only when one of them changes. StoredConsent keeps the consent version and
 * time in the user defaults, but its ask never says yes.
 */
#include "shell/MenuStandIns.h"

#include "core/Json.h"
#include "core/Time.h"

namespace quill {

// A missing or unreadable upload.json, or one that is not a JSON object, gives no state; otherwise
// the result is its "state" entry.
std::optional<std::string> OfflineCloud::uploadState(const std::filesystem::path& folder) const {
  auto record = json::readFile(folder / "upload.json");
  if (!record || !record->is_object()) return std::nullopt;
  return json::getString(*record, "state");
}

Task<void> OfflineCloud::offerUpload(std::filesystem::path folder) {
  logger_.info("no site configured; not offering ", folder.filename().string(), " for upload");
  co_return;
}

// Giving no result here lets callers tell that nothing was sent.
Task<std::optional<std::string>> OfflineCloud::upload(std::filesystem::path folder, bool) {
  logger_.info("no site configured; not uploading ", folder.filename().string());
  co_return std::nullopt;
}

Task<void> OfflineCloud::askPendingConsent() { co_return; }

Task<void> OfflineCloud::retryPending() { co_return; }

Task<bool> OfflineCloud::signIn() {
  logger_.info("no site configured; sign-in is not available");
  co_return false;
}

Task<void> OfflineCloud::signOut() { co_return; }

// Both statuses are read at construction, so readyToRecord answers correctly before the first
// refresh.
CheckerPermissions::CheckerPermissions(PermissionChecking& checker)
    : checker_(checker),
      microphone_(checker.status(PermissionKind::microphone)),
      systemAudio_(checker.status(PermissionKind::systemAudio)) {}

bool CheckerPermissions::readyToRecord() const {
  // The microphone must be granted. System audio may be granted or unknown, but notAsked or denied
  // blocks recording.
  return microphone_ == PermissionStatus::granted &&
         (systemAudio_ == PermissionStatus::granted || systemAudio_ == PermissionStatus::unknown);
}

void CheckerPermissions::refresh() {
  const PermissionStatus microphone = checker_.status(PermissionKind::microphone);
  const PermissionStatus systemAudio = checker_.status(PermissionKind::systemAudio);
  // An unchanged pair returns before notifying, so observers run only on a real change.
  if (microphone == microphone_ && systemAudio == systemAudio_) return;
  // Only a move from notAsked or denied to granted sets the flag, and nothing clears it. A move
  // from unknown to granted does not set it.
  if (systemAudio == PermissionStatus::granted &&
      (systemAudio_ == PermissionStatus::notAsked || systemAudio_ == PermissionStatus::denied)) {
    grantedThisRun_ = true;
  }
  microphone_ = microphone;
  systemAudio_ = systemAudio;
  changes_.notify();
}

void AbsentPermissionWindow::show() {
  logger_.info("the permission window is not part of this build");
}

bool StoredConsent::given() const {
  // Consent counts only when the stored version equals currentVersion, so raising that constant
  // makes earlier answers no longer count.
  return defaults_.string("recordingConsentVersion") == std::string(currentVersion);
}

Task<bool> StoredConsent::ask() {
  logger_.info("the consent window is not part of this build; no recording without consent");
  co_return false;
}

// Writing the current version makes given() true from then on; the time is stored as ISO 8601
// text.
void StoredConsent::record(WallTime at) {
  defaults_.setString("recordingConsentVersion", currentVersion);
  defaults_.setString("recordingConsentAt", formatISO8601(at));
}

}  // namespace quill
