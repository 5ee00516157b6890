#pragma once

#include <functional>

#include "core/Observable.h"

namespace quill {

// The permission state as the app's views read it: the menu and the page bridge. The app's
// `PermissionCenter` is it; tests put a scripted one in its place. Main thread only.
class PermissionReadiness {
 public:
  virtual ~PermissionReadiness() = default;
  // The microphone granted, and system audio granted or unknown.
  virtual bool readyToRecord() const = 0;
  // System audio became granted during this run (a restart makes it take effect).
  virtual bool systemAudioGrantedThisRun() const = 0;
  // Re-reads both statuses; never prompts.
  virtual void refresh() = 0;
  // Called after a status changed.
  virtual Subscription observe(std::function<void()> changed) = 0;
};

}  // namespace quill
