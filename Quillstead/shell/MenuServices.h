#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "cloud/CloudService.h"
#include "permissions/PermissionReadiness.h"
#include "window/NotesWindow.h"
#include "core/Observable.h"
#include "core/Task.h"
#include "core/Time.h"

namespace quill {

class RecordingSession;

// What the menu needs of its neighbours, each through one small interface that the real object
// implements (the account service's is cloud/CloudService.h, the permission
// centre's permissions/PermissionReadiness.h, the notes window's
// window/NotesWindow.h). All of them live on the main loop.

// The permission window, shown over the permission centre, the session and the cloud.
class MenuPermissionWindow {
 public:
  virtual ~MenuPermissionWindow() = default;
  virtual void show() = 0;
};

// The update checker.
class MenuUpdates {
 public:
  virtual ~MenuUpdates() = default;
  virtual std::optional<std::string> available() const = 0;
  virtual std::string downloadURL() const = 0;
  virtual Subscription observe(std::function<void()> changed) = 0;
};

// Recording consent: the stored answer and the window that asks.
class MenuConsent {
 public:
  virtual ~MenuConsent() = default;
  // The stored consent is for the current version.
  virtual bool given() const = 0;
  // Asks the person; false when declined, closed, or already asking.
  virtual Task<bool> ask() = 0;
  virtual void record(WallTime at) = 0;
};

// The application and the desktop: quitting, relaunching, opening pages and folders.
class MenuSystem {
 public:
  virtual ~MenuSystem() = default;
  virtual void quit() = 0;
  // Stops the session's recording, reopens the app once this process has ended, and quits.
  virtual void relaunch(RecordingSession& session) = 0;
  // Opens a web page in the default browser.
  virtual void openURL(const std::string& url) = 0;
  // Opens a folder in the file manager.
  virtual void openFolder(const std::filesystem::path& folder) = 0;
};

}  // namespace quill
