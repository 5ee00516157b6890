#pragma once

#include <functional>
#include <memory>

#include "shell/MenuServices.h"

namespace quill::desktop {

// Quitting, relaunching, and opening pages and folders with the desktop's default handlers
// (never through a shell). Main thread only.
std::unique_ptr<MenuSystem> makeDesktopSystem(std::function<void()> quit,
                                              std::function<void(RecordingSession&)> relaunch);

}  // namespace quill::desktop
