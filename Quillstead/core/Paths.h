#pragma once

#include <filesystem>
#include <string>

namespace quill::paths {

// $XDG_DATA_HOME/Quillstead, or ~/.local/share/Quillstead when the variable is unset or relative.
std::filesystem::path dataHome();
// $XDG_CONFIG_HOME/Quillstead, or ~/.config/Quillstead.
std::filesystem::path configHome();

// The running executable (from /proc/self/exe) and its folder.
std::filesystem::path executablePath();
std::filesystem::path executableDir();

// The app's resource folder: <exe dir>/../share/quillstead for an installed build when that
// folder exists, otherwise the executable's own folder (the build tree copies resources there).
std::filesystem::path resourceDir();

// The app runs installed: its folder is <prefix>/bin beside <prefix>/share/quillstead (not a
// build tree). Gates what only an installed app does: the update check, notices, the install.
bool installedLayout();

// `path` as a person types it: the home folder written as "~".
std::string shown(const std::filesystem::path& path);

}  // namespace quill::paths
