/*
 * Implements the menu's system services: it quits and relaunches through the given callback and
 * AppRelaunch, and opens pages and folders in the desktop's default handler through GIO. A failed
 * open is logged and, when an alert asker was given, shown to the person as a one-button alert,
 * with tell letting only one such alert be up at a time.
 */
#include "platform/desktop/DesktopSystem.h"

#include <gio/gio.h>

#include <optional>
#include <utility>

#include "core/L10n.h"
#include "permissions/AppRelaunch.h"
#include "recording/RecordingSession.h"

namespace quill::desktop {

DesktopSystem::DesktopSystem(std::function<void()> quit, std::filesystem::path executable,
                             std::shared_ptr<AlertAsker> alert)
    : quit_(std::move(quit)), executable_(std::move(executable)), alert_(std::move(alert)) {}

void DesktopSystem::quit() {
  if (quit_) quit_();
}

std::vector<std::string> DesktopSystem::relaunchCommand(pid_t pid,
                                                        const std::filesystem::path& executable) {
  AppRelaunch::Setup setup;
  setup.program = executable;
  return AppRelaunch::waiterArguments(pid, setup);
}

void DesktopSystem::relaunch(RecordingSession& session) {
  // The app's one relaunch, with the arguments it was started with when main noted them.
  AppRelaunch::Setup setup = AppRelaunch::standard();
  if (setup.program.empty()) setup.program = executable_;
  setup.quit = quit_;
  AppRelaunch::relaunch(&session, setup);
}

std::string DesktopSystem::folderURI(const std::filesystem::path& folder) {
  std::string uri;
  // g_filename_to_uri fails for a path it cannot express, such as a relative one. The empty result
  // then makes openFolder skip launching and tell the person instead.
  if (char* text = g_filename_to_uri(folder.c_str(), nullptr, nullptr)) {
    uri = text;
    g_free(text);
  }
  return uri;
}

Question DesktopSystem::cannotOpenFolder(const std::filesystem::path& folder) {
  return {tr("The folder could not be opened"),
          tr("No file manager on this computer opened it. Open the folder yourself:\n%@",
             folder.string()),
          {tr("OK")},
          0};
}

Question DesktopSystem::cannotOpenPage(const std::string& url) {
  return {tr("The page could not be opened"),
          tr("No web browser on this computer opened it. Open the address yourself in a "
             "browser:\n%@",
             url),
          {tr("OK")},
          0};
}

void DesktopSystem::openURL(const std::string& url) {
  if (launch(url)) return;
  logger_.error("could not open the web page");
  tell(cannotOpenPage(url));
}

void DesktopSystem::openFolder(const std::filesystem::path& folder) {
  const std::string uri = folderURI(folder);
  if (!uri.empty() && launch(uri)) return;
  logger_.error("could not open the folder ", folder);
  tell(cannotOpenFolder(folder));
}

void DesktopSystem::tell(Question question) {
  // A failure while an alert is up is only logged. telling_ is cleared once the person answers, so
  // the next failure shows again.
  if (!alert_ || telling_) return;
  telling_ = true;
  tasks_.spawn([](DesktopSystem& self, Question question) -> Task<void> {
    auto told = self.alert_->ask(std::move(question), std::nullopt);
    co_await std::move(told);
    self.telling_ = false;
  }(*this, std::move(question)));
}

bool DesktopSystem::launch(const std::string& uri) {
  GError* error = nullptr;
  // The returned flag decides the result; the error only adds its message to the log.
  const bool ok = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
  if (error) {
    logger_.error("no application opened it: ", error->message);
    g_error_free(error);
  }
  return ok;
}

}  // namespace quill::desktop
