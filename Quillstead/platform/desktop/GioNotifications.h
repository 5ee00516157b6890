#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/CompletionNotifier.h"

typedef struct _GApplication GApplication;

namespace quill::desktop {

// Notices through GNotification on a registered application, each showing the image file `icon`
// (the app's icon). The default action and both buttons are the application's actions carrying
// the folder; `respond` receives them as (folder, "default" | "velto.full.view" |
// "velto.full.dismiss"). Any peer on the session bus can fire an application's actions, so the
// receiver must still check the folder. Main thread only.
std::unique_ptr<NotificationService> makeGioNotifications(
    GApplication* app, const std::filesystem::path& icon,
    std::function<void(const std::optional<std::string>& folder, const std::string& action)>
        respond);

}  // namespace quill::desktop
