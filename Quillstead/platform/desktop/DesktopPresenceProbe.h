#pragma once

#include <functional>
#include <memory>

#include "cloud/Presence.h"

namespace quill::desktop {

// The session as logind (system bus), the screensaver (org.freedesktop.ScreenSaver or
// org.gnome.ScreenSaver) and the display's power-save mode (Mutter) report it over D-Bus; a
// service that is missing passes. `activate` presents the app's main window; the app counts as
// active while one of its windows has the keyboard focus. Main thread.
std::unique_ptr<PresenceProbe> makeDesktopPresenceProbe(std::function<void()> activate);

}  // namespace quill::desktop
