#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "permissions/PermissionStatus.h"

namespace quill {

// Where a person changes what the app may record on Linux: the desktop's sound settings, or
// the mixer on its input devices (microphone) or recording (system audio) tab.
namespace SoundSettings {

// Candidate commands, best first, for the desktop named in XDG_CURRENT_DESKTOP.
std::vector<std::vector<std::string>> commands(PermissionKind kind, std::string_view desktop);

// The first candidate whose program is on `path` (a PATH value), with the program resolved.
std::optional<std::vector<std::string>> installed(PermissionKind kind, std::string_view desktop,
                                                  std::string_view path);

// Starts the settings for `kind` in a session of their own; none installed is one log line.
// Main thread.
void open(PermissionKind kind);

}  // namespace SoundSettings

}  // namespace quill
