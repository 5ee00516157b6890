#include "platform/desktop/DesktopSystem.h"

#include <gio/gio.h>
#include <unistd.h>

#include <utility>

#include "core/Subprocess.h"
#include "recording/RecordingSession.h"

namespace quill::desktop {

DesktopSystem::DesktopSystem(std::function<void()> quit, std::filesystem::path executable)
    : quit_(std::move(quit)), executable_(std::move(executable)) {}

void DesktopSystem::quit() {
  if (quit_) quit_();
}

std::vector<std::string> DesktopSystem::relaunchCommand(pid_t pid,
                                                        const std::filesystem::path& executable) {
  return {"/bin/sh", "-c",
          "while kill -0 " + std::to_string(pid) + " 2>/dev/null; do sleep 0.2; done; exec \"$0\"",
          executable.string()};
}

void DesktopSystem::relaunch(RecordingSession& session) {
  // Ends a running recording (its folder stays for the next launch to offer).
  session.stop();
  SpawnRequest request;
  request.argv = relaunchCommand(getpid(), executable_);
  request.newSession = true;
  if (auto started = spawnProcess(request); !started) {
    logger_.error("could not start the relaunch waiter: ", started.error().message, " ",
                  started.error().detail);
  }
  quit();
}

std::string DesktopSystem::folderURI(const std::filesystem::path& folder) {
  std::string uri;
  if (char* text = g_filename_to_uri(folder.c_str(), nullptr, nullptr)) {
    uri = text;
    g_free(text);
  }
  return uri;
}

void DesktopSystem::openURL(const std::string& url) {
  if (!launch(url)) logger_.error("could not open the web page");
}

void DesktopSystem::openFolder(const std::filesystem::path& folder) {
  const std::string uri = folderURI(folder);
  if (uri.empty() || !launch(uri)) logger_.error("could not open the folder ", folder);
}

bool DesktopSystem::launch(const std::string& uri) {
  GError* error = nullptr;
  const bool ok = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
  if (error) {
    logger_.error("no application opened it: ", error->message);
    g_error_free(error);
  }
  return ok;
}

}  // namespace quill::desktop
