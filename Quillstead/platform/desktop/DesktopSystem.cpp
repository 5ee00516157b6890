#include "platform/desktop/DesktopSystem.h"

#include <gio/gio.h>

#include <utility>

#include "core/Log.h"

namespace quill::desktop {

namespace {

class DesktopSystem final : public MenuSystem {
 public:
  DesktopSystem(std::function<void()> quit, std::function<void(RecordingSession&)> relaunch)
      : quit_(std::move(quit)), relaunch_(std::move(relaunch)) {}

  void quit() override { quit_(); }
  void relaunch(RecordingSession& session) override { relaunch_(session); }
  void openURL(const std::string& url) override { open(url, url); }
  void openFolder(const std::filesystem::path& folder) override {
    GFile* file = g_file_new_for_path(folder.c_str());
    char* uri = g_file_get_uri(file);
    open(uri, folder.string());
    g_free(uri);
    g_object_unref(file);
  }

 private:
  void open(const std::string& uri, const std::string& shown) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
      logger_.error("could not open ", shown, ": ", error ? error->message : "no handler");
      g_clear_error(&error);
    }
  }

  std::function<void()> quit_;
  std::function<void(RecordingSession&)> relaunch_;
  Logger logger_{"Menu"};
};

}  // namespace

std::unique_ptr<MenuSystem> makeDesktopSystem(std::function<void()> quit,
                                              std::function<void(RecordingSession&)> relaunch) {
  return std::make_unique<DesktopSystem>(std::move(quit), std::move(relaunch));
}

}  // namespace quill::desktop
