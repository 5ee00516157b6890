#pragma once

#include <memory>
#include <optional>

#include "permissions/PermissionChecking.h"

namespace quill {

class UserDefaults;

// What the sound server last said of its default source. The platform layer keeps it current
// from the server's events, so reading it never waits on the server.
class DefaultSourceWatch {
 public:
  virtual ~DefaultSourceWatch() = default;
  // True when the default source is a real input, false when it is a sink's monitor or there
  // is none; none while no server has answered. Any thread; never blocks.
  virtual std::optional<bool> defaultSourceIsInput() const = 0;
  // Calls `changed` on the main loop after the answer changed. Main thread.
  [[nodiscard]] virtual Subscription onChange(std::function<void()> changed) = 0;
};

// The permissions of a Linux desktop, which has no per-app audio permission and no prompt.
// The microphone counts as granted only when the default source is a real input: a sink's
// monitor would let a machine without a microphone pass the self-test on its own speakers.
// Until the sound server has answered, the microphone is unknown, not denied. System audio has
// no permission to ask: it is unknown until a test recording heard it, and granted from then on
// (the passed test, kept in `defaults`, is the proof).
class SystemPermissions final : public PermissionChecking {
 public:
  explicit SystemPermissions(std::shared_ptr<DefaultSourceWatch> source,
                             const UserDefaults* defaults = nullptr);
  PermissionStatus status(PermissionKind kind) const override;
  // Nothing to ask: reads the state again.
  Task<PermissionStatus> request(PermissionKind kind) override;
  Subscription onChange(std::function<void()> changed) override;

 private:
  std::shared_ptr<DefaultSourceWatch> source_;
  const UserDefaults* defaults_;
};

}  // namespace quill
