#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cloud/UploadConsent.h"
#include "core/Log.h"
#include "core/Task.h"
#include "shell/MenuServices.h"

namespace quill::desktop {

// The menu's reach into the desktop: the default browser and file manager through GIO (never a
// shell), quitting, and relaunching. When nothing opens a folder or a page, the person is told
// so, with where it is. Main thread only.
class DesktopSystem final : public MenuSystem {
 public:
  // `quit` ends the application; `executable` is what a relaunch starts again; `alert` tells
  // the person what could not be opened (none: the log alone).
  DesktopSystem(std::function<void()> quit, std::filesystem::path executable,
                std::shared_ptr<AlertAsker> alert = nullptr);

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
  // What the person reads when nothing opened the folder or the page: what happened, then
  // where it is, so that they can open it themselves.
  static Question cannotOpenFolder(const std::filesystem::path& folder);
  static Question cannotOpenPage(const std::string& url);

 private:
  bool launch(const std::string& uri);
  // One alert at a time: a second failure while one is up adds nothing the person has not read.
  void tell(Question question);

  std::function<void()> quit_;
  std::filesystem::path executable_;
  std::shared_ptr<AlertAsker> alert_;
  bool telling_ = false;
  Logger logger_{"Menu"};
  TaskGroup tasks_;
};

}  // namespace quill::desktop
