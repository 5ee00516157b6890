#pragma once

#include <nlohmann/json.hpp>

#include "core/Task.h"
#include "window/BridgeCommand.h"

namespace quill::window {

class MainWindow;

// The native end of the page bridge as the window sees it: it runs commands and pushes the
// status. Main thread only.
class PageBridge {
 public:
  virtual ~PageBridge() = default;
  // The window the bridge pushes into; it outlives the bridge's use of it.
  virtual void attach(MainWindow* window) = 0;
  // One admitted command; the reply always holds "ok".
  virtual Task<nlohmann::json> handle(BridgeCommand command) = 0;
  // A page finished loading: forget the last status pushed and push the current one now.
  virtual void pageLoaded() = 0;
  // The window was shown after being hidden.
  virtual void windowShown() {}
  // The user closed the window: every task waiting for a sign-in gives up.
  virtual void cancelSignIn() = 0;
};

}  // namespace quill::window
