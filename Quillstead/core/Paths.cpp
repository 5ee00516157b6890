/*
 * Derives the app's folders from XDG variables, the home folder and the executable's location read
 * through /proc/self/exe. Home comes from HOME, then the password database, then "/". resourceDir
 * and installedLayout both look for share/quillstead beside the executable's folder; only
 * installedLayout also needs that folder to be named bin.
 */
#include "core/Paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace quill::paths {

namespace {

std::filesystem::path homeDir() {
  // An empty HOME counts as unset.
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

// XDG base folders must be absolute; a relative value is ignored.
std::filesystem::path xdg(const char* variable, const char* fallback) {
  if (const char* value = std::getenv(variable); value && *value == '/') return value;
  return homeDir() / fallback;
}

}  // namespace

std::filesystem::path dataHome() { return xdg("XDG_DATA_HOME", ".local/share") / "Quillstead"; }

std::filesystem::path configHome() { return xdg("XDG_CONFIG_HOME", ".config") / "Quillstead"; }

std::filesystem::path executablePath() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  // An unreadable link gives an empty path, so executableDir is empty as well.
  return ec ? std::filesystem::path() : path;
}

std::filesystem::path executableDir() { return executablePath().parent_path(); }

std::filesystem::path resourceDir() {
  const auto exeDir = executableDir();
  std::error_code ec;
  auto installed = exeDir.parent_path() / "share" / "quillstead";
  // Errors go to ec, so a failed check counts as no directory and the executable's folder is used.
  if (std::filesystem::is_directory(installed, ec)) return installed;
  return exeDir;
}

bool installedLayout() {
  const auto exeDir = executableDir();
  std::error_code ec;
  return exeDir.filename() == "bin" &&
         std::filesystem::is_directory(exeDir.parent_path() / "share" / "quillstead", ec);
}

std::string shown(const std::filesystem::path& path) {
  const std::string home = homeDir().string();
  const std::string text = path.string();
  // A home of "/" is skipped, or every path would start with "~". The separator test keeps home
  // "/home/a" from shortening "/home/ab/x"; "/home/a/notes" becomes "~/notes".
  if (home.size() > 1 && text.starts_with(home) &&
      (text.size() == home.size() || text[home.size()] == '/'))
    return "~" + text.substr(home.size());
  return text;
}

}  // namespace quill::paths
