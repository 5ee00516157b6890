#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cloud/CloudService.h"
#include "core/Clock.h"
#include "core/Task.h"
#include "permissions/PermissionReadiness.h"
#include "recording/AudioApps.h"
#include "window/WebSession.h"

namespace quill {
class CaptionNetwork;
class FolderProcessing;
class RecordingSession;
}  // namespace quill

namespace quill::window {

// The completion notice as the bridge uses it. Main thread only.
class BridgeNotices {
 public:
  virtual ~BridgeNotices() = default;
  // The page's interface language, kept for the notices.
  virtual void setPageLocale(std::string locale) = 0;
  // Posts the finished-notes notice in the page's language when the folder's full notes are done.
  virtual void postIfFull(const std::filesystem::path& folder) = 0;
};

// Everything the page bridge works with; all of it outlives the bridge.
struct BridgeServices {
  RecordingSession& session;
  CloudService& cloud;
  PermissionReadiness& permissions;
  BridgeNotices& notices;
  // The processing mode, the local processing script, the mixer and the job status file.
  FolderProcessing& processing;
  CaptionNetwork& captions;
  Clock& clock;
  std::filesystem::path recordings;
  // Shows the permission window (or brings it forward).
  std::function<void()> openPermissions;
  // Stops the recording, restarts the app and quits.
  std::function<void()> relaunch;
  // The applications that own audio streams now, playing ones first.
  std::function<std::vector<AudioApp>()> audioApps;
  // Moves a folder to the user's trash; false when it could not.
  std::function<bool(const std::filesystem::path&)> moveToTrash;
};

}  // namespace quill::window
