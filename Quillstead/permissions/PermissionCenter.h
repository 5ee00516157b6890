#pragma once

#include <functional>

#include "core/Observable.h"
#include "core/Task.h"
#include "permissions/PermissionChecking.h"
#include "permissions/PermissionReadiness.h"

namespace quill {

// Tells when the app became active: one of its windows gained the focus after none had it.
// The desktop layer implements it. Main thread only.
class AppActivation {
 public:
  virtual ~AppActivation() = default;
  [[nodiscard]] virtual Subscription onBecameActive(std::function<void()> became) = 0;
};

// The app's permission state: one per process, on the main loop. The statuses change only
// through `refresh` and `request`; observers hear only real changes.
class PermissionCenter final : public PermissionReadiness {
 public:
  // `activation`, when given, refreshes the centre each time the app becomes active; both
  // must outlive the centre.
  explicit PermissionCenter(PermissionChecking& checker, AppActivation* activation = nullptr);
  PermissionCenter(const PermissionCenter&) = delete;
  PermissionCenter& operator=(const PermissionCenter&) = delete;

  Observable<PermissionStatus> microphone;
  Observable<PermissionStatus> systemAudio;
  // Set once system audio went from not asked or denied to granted in this process: the
  // new grant takes a relaunch to reach the capture. Never cleared.
  Observable<bool> systemAudioNewlyGranted{false};

  bool readyToRecord() const override;
  bool systemAudioGrantedThisRun() const override { return systemAudioNewlyGranted.get(); }
  void refresh() override;
  Subscription observe(std::function<void()> changed) override {
    return observeAny(std::move(changed), microphone, systemAudio, systemAudioNewlyGranted);
  }
  // Asks through the checker, stores the answer, then reads both statuses again.
  Task<void> request(PermissionKind kind);
  PermissionChecking& checker() const { return checker_; }

 private:
  void setSystemAudio(PermissionStatus status);

  PermissionChecking& checker_;
  Subscription observer_;
  Subscription changes_;
};

}  // namespace quill
