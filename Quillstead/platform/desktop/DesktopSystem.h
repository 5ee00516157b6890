#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/Log.h"
#include "shell/MenuServices.h"

namespace quill::desktop {

// The menu's reach into the desktop: the default browser and file manager through GIO (never a
// shell), quitting, and relaunching. Main thread only.
class DesktopSystem final : public MenuSystem {
 public:
  // `quit` ends the application; `executable` is what a relaunch starts again.
  DesktopSystem(std::function<void()> quit, std::filesystem::path executable);

  void quit() override;
  void relaunch(RecordingSession& session) override;
  void openURL(const std::string& url) override;
  void openFolder(const std::filesystem::path& folder) override;

  // The waiter a relaunch leaves behind: it polls until `pid` has ended, then starts the
  // executable, which it takes as an argument, never as part of the script.
  static std::vector<std::string> relaunchCommand(pid_t pid,
                                                  const std::filesystem::path& executable);
  // A file URI for a local folder.
  static std::string folderURI(const std::filesystem::path& folder);

 private:
  bool launch(const std::string& uri);

  std::function<void()> quit_;
  std::filesystem::path executable_;
  Logger logger_{"Menu"};
};

}  // namespace quill::desktop
