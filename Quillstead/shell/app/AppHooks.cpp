#include "shell/app/AppHooks.h"

#include "cloud/Cloud.h"
#include "recording/RecordingSession.h"
#include "shell/CompletionNotifier.h"
#include "shell/MenuServices.h"
#include "window/BridgeEvent.h"
#include "window/NativeBridge.h"

namespace quill {

namespace {
std::string folderRoute(const std::string& name) { return "#/local/" + name; }
}  // namespace

void wireHooks(RecordingSession& session, Cloud& cloud, CompletionNotifier& notifier,
               window::NotesWindow& notes) {
  session.showNotes = [&notes](const std::filesystem::path& folder) {
    notes.show(folderRoute(folder.filename().string()));
  };
  session.postIfFull = [&notifier](const std::filesystem::path& folder) {
    notifier.postIfFull(folder);
  };
  session.cannotProcess = [&notifier](const std::filesystem::path& folder, const std::string& why) {
    notifier.postCannotProcess(folder, why);
  };
  notifier.onOpen = [&notes](const std::string& name) { notes.show(folderRoute(name)); };
  // Sign-in and the site are shown by the page the notes window already holds; its offline
  // page has no sign-in, so there the app's own window takes over.
  cloud.showSignIn = [&notes] { notes.bringForward(); };
  cloud.siteCanSignIn = [&notes] { return !notes.showingOffline(); };
  cloud.openSite = [&notes] { notes.bringForward(); };
  cloud.freshSession = [&notes] { return notes.pageSession(); };
  cloud.onSignedOut = [&notes] {
    notes.emitJSON(window::NativeBridge::encode(window::BridgeEvent("signedOut")));
  };
}

Task<void> openPermissionWindowSoon(Clock& clock, MenuPermissionWindow& window) {
  auto nap = sleepFor(clock, std::chrono::seconds(1));
  co_await nap;
  window.show();
}

}  // namespace quill
