#pragma once

#include <optional>
#include <string>

#include "core/Task.h"
#include "window/WebSession.h"

namespace quill::window {

// The notes window as the app's other parts reach it: the menu, the session's and the cloud
// object's hooks and the notices. `MainWindow` is it; none of them holds the window itself. Main
// thread only.
class NotesWindow {
 public:
  virtual ~NotesWindow() = default;
  virtual bool hasWindow() const = 0;
  // The window shows its own offline page in place of the site.
  virtual bool showingOffline() const = 0;
  virtual void build() = 0;
  // Sends a hash route to the page now, or when it becomes ready.
  virtual void go(const std::string& route) = 0;
  // Builds the window when needed, sends the hash route to the page and brings it forward.
  virtual void show(const std::optional<std::string>& hash) = 0;
  // De-minimises the window, activates the app and brings the window to the front.
  virtual void bringForward() = 0;
  // One event's JSON text for the page.
  virtual void emitJSON(const std::string& json) = 0;
  // The page's sign-in session; none without a ready page.
  virtual Task<std::optional<WebSession>> pageSession() = 0;
};

}  // namespace quill::window
