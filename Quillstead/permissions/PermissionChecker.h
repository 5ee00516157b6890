#pragma once

#include <functional>
#include <string>

#include "core/Task.h"

namespace quill {

enum class PermissionKind { microphone, systemAudio };

enum class PermissionStatus { granted, notAsked, denied, unknown };

// The status as the permission window shows it, localised.
std::string label(PermissionStatus status);

// The one seam through which the app learns what it may record. Main loop only.
class PermissionChecker {
 public:
  virtual ~PermissionChecker() = default;
  virtual PermissionStatus microphone() const = 0;
  virtual PermissionStatus systemAudio() const = 0;
  // Asks for microphone access and resolves to the answer.
  virtual Task<bool> requestMicrophone() = 0;
};

// Linux has no per-app audio permission: the microphone counts as granted
// when the sound server offers a source, and system audio stays unknown until
// a self-test recording proves it.
class SystemPermissions final : public PermissionChecker {
 public:
  // `sourceReachable` asks the sound server whether a recording source exists;
  // the platform layer supplies it.
  explicit SystemPermissions(std::function<bool()> sourceReachable);
  PermissionStatus microphone() const override;
  PermissionStatus systemAudio() const override;
  Task<bool> requestMicrophone() override;

 private:
  std::function<bool()> sourceReachable_;
};

}  // namespace quill
