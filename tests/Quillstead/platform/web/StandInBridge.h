#pragma once

#include <filesystem>
#include <functional>
#include <vector>

#include "cloud/LocalMeetings.h"
#include "window/MainBridge.h"
#include "window/MainWindow.h"
#include "window/NativeBridge.h"
#include "window/PageBridge.h"

namespace quill::window::testing {

// The command handler's stand-in, shaped like the bridge with nothing behind it: it records what
// it was asked, answers the offline page's commands from the recordings folder, and every other
// command with "ok" and the command's name.
class StandInBridge final : public PageBridge {
 public:
  explicit StandInBridge(std::filesystem::path root) : root_(std::move(root)) {}

  void attach(MainWindow* window) override { window_ = window; }
  Task<nlohmann::json> handle(BridgeCommand command) override {
    handled.push_back(command);
    nlohmann::json reply{{"ok", true}, {"cmd", command.name()}};
    if (const auto* simple = std::get_if<BridgeCommand::Simple>(&command.value)) {
      if (*simple == BridgeCommand::Simple::local) {
        auto meetings = LocalMeetings::scan(root_, activity);
        if (tell)
          for (LocalMeeting& m : meetings) tell(m);
        reply["meetings"] = NativeBridge::object(meetings);
      }
      if (*simple == BridgeCommand::Simple::hello) {
        reply["offline"] = window_->showingOffline();
        reply["error"] = window_->lastLoadError() ? nlohmann::json(*window_->lastLoadError())
                                                  : nlohmann::json(nullptr);
      }
      if (*simple == BridgeCommand::Simple::reconnect) window_->loadSite();
    } else if (const auto* meeting = std::get_if<BridgeCommand::LocalMeeting>(&command.value)) {
      const auto folder = root_ / meeting->folder;
      auto summary = LocalMeetings::read(folder, activity);
      if (!summary) co_return nlohmann::json{{"ok", false}, {"error", "noFolder"}};
      if (tell) tell(*summary);
      reply.update(MainBridge::meetingReply(folder, *summary));
    } else if (const auto* audio = std::get_if<BridgeCommand::LocalAudio>(&command.value)) {
      const auto url = window_->localAudioURL(audio->key);
      reply["url"] = url ? nlohmann::json(*url) : nlohmann::json(nullptr);
    }
    co_return reply;
  }
  void pageLoaded() override { ++loads; }
  void cancelSignIn() override { ++cancels; }

  // What records and processes the folders now; by default every writer is still at work.
  MeetingActivity activity = MeetingActivity::asStored();
  // What the app adds of a meeting as it stands now (what comes next for its notes).
  std::function<void(LocalMeeting&)> tell;
  std::vector<BridgeCommand> handled;
  int loads = 0;
  int cancels = 0;

 private:
  std::filesystem::path root_;
  MainWindow* window_ = nullptr;
};

}  // namespace quill::window::testing
