/*
 * Reports microphone and system-audio status on Linux from the default-source watch and the stored
 * self-test result, and forwards change subscriptions to the watch.
 */
#include "permissions/SystemPermissions.h"

#include <mutex>
#include <utility>

#include "core/Log.h"
#include "core/UserDefaults.h"

namespace quill {

SystemPermissions::SystemPermissions(std::shared_ptr<DefaultSourceWatch> source,
                                     const UserDefaults* defaults)
    : source_(std::move(source)), defaults_(defaults) {}

PermissionStatus SystemPermissions::status(PermissionKind kind) const {
  if (kind == PermissionKind::systemAudio) {
    // A missing defaults store or an unset key reads as not passed.
    if (defaults_ && defaults_->boolean(selfTestPassedKey).value_or(false))
      return PermissionStatus::granted;
    // Static, so the note is logged once per process across all instances.
    static std::once_flag told;
    std::call_once(told, [] {
      Logger("Permissions").info("system audio permission shows as unknown until a test recording");
    });
    return PermissionStatus::unknown;
  }
  // Without a watch the microphone stays unknown, as it does before the server answers.
  const std::optional<bool> input = source_ ? source_->defaultSourceIsInput() : std::nullopt;
  if (!input) return PermissionStatus::unknown;
  return *input ? PermissionStatus::granted : PermissionStatus::denied;
}

Task<PermissionStatus> SystemPermissions::request(PermissionKind kind) { co_return status(kind); }

Subscription SystemPermissions::onChange(std::function<void()> changed) {
  // Without a watch there is nothing to follow, so an empty subscription comes back.
  return source_ ? source_->onChange(std::move(changed)) : Subscription();
}

}  // namespace quill
