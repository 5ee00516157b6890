#pragma once

#include <functional>

#include "core/Observable.h"
#include "core/Task.h"
#include "permissions/PermissionStatus.h"

namespace quill {

// The seam through which the app reads and asks its permissions, so tests can put a fake
// system in its place. Main thread only.
class PermissionChecking {
 public:
  virtual ~PermissionChecking() = default;
  // The current state; never waits and shows nothing.
  virtual PermissionStatus status(PermissionKind kind) const = 0;
  // Asks the system where it can ask, and resolves to the state read afterwards.
  virtual Task<PermissionStatus> request(PermissionKind kind) = 0;
  // Calls `changed` on the main loop when a status may have changed without being asked (the
  // system's first answer came late); a system that never tells keeps the default.
  [[nodiscard]] virtual Subscription onChange(std::function<void()> /*changed*/) { return {}; }
};

}  // namespace quill
