#pragma once

#include <optional>
#include <string>

#include "cloud/WebSession.h"
#include "core/Clock.h"
#include "core/Task.h"

namespace quill {

class Cloud;
class CompletionNotifier;
class MenuPermissionWindow;
class RecordingSession;

// The notes window as the app's long-lived objects reach it: none of them holds the window
// itself. Main thread only.
class NotesTarget {
 public:
  virtual ~NotesTarget() = default;
  // Builds the window when needed, sends the hash route to the page and brings it forward.
  virtual void show(const std::optional<std::string>& hash) = 0;
  virtual void bringForward() = 0;
  // One event's JSON text for the page.
  virtual void emitJSON(const std::string& json) = 0;
  // The page's sign-in session; none without a ready page.
  virtual Task<std::optional<WebSession>> pageSession() = 0;
};

// Wires the hooks that end in the notes window: a meeting opens at "#/local/<folder>" (from
// the session and from the completion notice), sign-in and the site bring the window forward,
// the page's session is handed to the cloud object on request, and a sign-out is told to the
// page. The session's finished processing also asks for the completion notice.
void wireHooks(RecordingSession& session, Cloud& cloud, CompletionNotifier& notifier,
               NotesTarget& notes);

// Opens the permission window one second after launch.
Task<void> openPermissionWindowSoon(Clock& clock, MenuPermissionWindow& window);

}  // namespace quill
