/*
 * Gives each permission status a localised label for the window, and implements the Linux checker.
 * That checker learns about the microphone only from the supplied source check and always leaves
 * system audio unknown.
 */
#include "permissions/PermissionChecker.h"

#include <utility>

#include "core/L10n.h"

namespace quill {

std::string label(PermissionStatus status) {
  switch (status) {
    case PermissionStatus::granted:
      return tr("Allowed");
    case PermissionStatus::notAsked:
      return tr("Not allowed yet");
    case PermissionStatus::denied:
      return tr("Denied");
    case PermissionStatus::unknown:
      break;
  }
  return tr("Known after a test recording");
}

SystemPermissions::SystemPermissions(std::function<bool()> sourceReachable)
    : sourceReachable_(std::move(sourceReachable)) {}

PermissionStatus SystemPermissions::microphone() const {
  // With no callback there is nothing to ask, so the status is unknown rather than denied.
  if (!sourceReachable_) return PermissionStatus::unknown;
  return sourceReachable_() ? PermissionStatus::granted : PermissionStatus::denied;
}

PermissionStatus SystemPermissions::systemAudio() const { return PermissionStatus::unknown; }

// Nothing prompts here: the request resolves to the same check.
Task<bool> SystemPermissions::requestMicrophone() {
  co_return microphone() == PermissionStatus::granted;
}

}  // namespace quill
