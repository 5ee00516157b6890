#pragma once

#include "core/Clock.h"
#include "core/Task.h"
#include "window/NotesWindow.h"

namespace quill {

class Cloud;
class CompletionNotifier;
class MenuPermissionWindow;
class RecordingSession;

// Wires the hooks that end in the notes window: a meeting opens at "#/local/<folder>" (from
// the session and from the completion notice), sign-in and the site bring the window forward,
// the page's session is handed to the cloud object on request, and a sign-out is told to the
// page. The session's finished processing also asks for the completion notice.
void wireHooks(RecordingSession& session, Cloud& cloud, CompletionNotifier& notifier,
               window::NotesWindow& notes);

// Opens the permission window one second after launch.
Task<void> openPermissionWindowSoon(Clock& clock, MenuPermissionWindow& window);

}  // namespace quill
