#pragma once

#include <functional>
#include <memory>

#include "permissions/PermissionCenter.h"

namespace quill::desktop {

// "The app became active" on a desktop without an application-level notion of it: one of our
// windows gained the focus while none had it. Follows every toplevel window, those made later
// included. Main thread only.
class WindowActivation final : public AppActivation {
 public:
  WindowActivation();
  ~WindowActivation() override;
  WindowActivation(const WindowActivation&) = delete;
  WindowActivation& operator=(const WindowActivation&) = delete;

  Subscription onBecameActive(std::function<void()> became) override;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace quill::desktop
