#pragma once

#include <optional>
#include <string>

#include "core/Clock.h"
#include "core/Task.h"

namespace quill {

// Is a person at this computer? Asked before the upload question and the outcome notice.
enum class Presence { present, screenLocked, displayAsleep, noConsoleSession, cannotActivate };

// The reason text a decision gives for a case other than `present` ("" for it).
std::string presenceReason(Presence presence);

// What the desktop reports about the session this process runs in. A field the desktop could
// not tell (its service is missing) is none, and none passes.
struct SessionState {
  // The session manager knows a session for this process; false only when it said it has none.
  bool hasSession = true;
  // The screen is locked (the session's lock hint, or a screensaver that is active).
  std::optional<bool> locked;
  // A local session on this seat that is in the foreground; false for a remote or inactive one.
  std::optional<bool> onConsole;
  // The display is in a power-saving state.
  std::optional<bool> displayAsleep;
};

// The desktop side of the presence check. Main thread.
class PresenceProbe {
 public:
  virtual ~PresenceProbe() = default;
  virtual Task<SessionState> session() = 0;
  // Asks for the app's main window to be presented; does not wait.
  virtual void activate() = 0;
  // A window of ours has the keyboard focus.
  virtual bool appActive() = 0;
};

// The check: session, lock, console, display, then activation with up to 10 polls 0.15 s apart
// on `clock`. Main thread.
Task<Presence> currentPresence(PresenceProbe& probe, Clock& clock);

}  // namespace quill
