/*
 * Holds the current microphone and system-audio permission statuses and refreshes them when the
 * app becomes active, when the checker reports a change, and after each request. setSystemAudio
 * also notes when system audio moves from notAsked or denied to granted.
 */
#include "permissions/PermissionCenter.h"

namespace quill {

PermissionCenter::PermissionCenter(PermissionChecking& checker, AppActivation* activation)
    : microphone(checker.status(PermissionKind::microphone)),
      systemAudio(checker.status(PermissionKind::systemAudio)),
      checker_(checker) {
  // The subscription ends with the centre, so a released centre is never refreshed.
  if (activation) observer_ = activation->onBecameActive([this] { refresh(); });
  // The onChange subscription is stored in changes_, so it ends together with the centre.
  changes_ = checker.onChange([this] { refresh(); });
}

bool PermissionCenter::readyToRecord() const {
  // Only the microphone must be granted; system audio also passes while its status is unknown.
  if (*microphone != PermissionStatus::granted) return false;
  return *systemAudio == PermissionStatus::granted || *systemAudio == PermissionStatus::unknown;
}

void PermissionCenter::refresh() {
  microphone = checker_.status(PermissionKind::microphone);
  setSystemAudio(checker_.status(PermissionKind::systemAudio));
}

Task<void> PermissionCenter::request(PermissionKind kind) {
  auto asking = checker_.request(kind);
  // The answer is stored first, then refresh re-reads both statuses from the checker.
  const PermissionStatus answer = co_await std::move(asking);
  if (kind == PermissionKind::systemAudio)
    setSystemAudio(answer);
  else
    microphone = answer;
  refresh();
}

void PermissionCenter::setSystemAudio(PermissionStatus status) {
  if (status == PermissionStatus::granted &&
      (*systemAudio == PermissionStatus::notAsked || *systemAudio == PermissionStatus::denied))
    systemAudioNewlyGranted = true;
  systemAudio = status;
}

}  // namespace quill
