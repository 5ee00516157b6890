/*
 * Finds and launches a program where the user can change audio recording settings on a Linux
 * desktop. commands lists candidates for the current desktop, installed resolves the first one
 * found on PATH, and open reads the environment, runs that command in a session of its own and
 * hands the child to a background task.
 */
#include "permissions/SoundSettings.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "core/Log.h"
#include "core/Subprocess.h"

namespace quill::SoundSettings {

namespace {

// Matches whole entries of a colon-separated desktop list, so "ubuntu:GNOME" names GNOME but
// "GNOME-Classic" does not; an empty list names nothing.
bool names(std::string_view desktop, std::string_view name) {
  while (!desktop.empty()) {
    const auto colon = desktop.find(':');
    if (desktop.substr(0, colon) == name) return true;
    if (colon == std::string_view::npos) break;
    desktop.remove_prefix(colon + 1);
  }
  return false;
}

std::optional<std::string> onPath(const std::string& program, std::string_view path) {
  while (!path.empty()) {
    const auto colon = path.find(':');
    const std::string_view dir = path.substr(0, colon);
    // Empty PATH entries are skipped rather than read as the current directory.
    if (!dir.empty()) {
      const std::filesystem::path candidate = std::filesystem::path(dir) / program;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    if (colon == std::string_view::npos) break;
    path.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

Task<void> reap(pid_t child) {
  auto exit = waitForExit(child);
  co_await std::move(exit);
}

}  // namespace

std::vector<std::vector<std::string>> commands(PermissionKind kind, std::string_view desktop) {
  std::vector<std::vector<std::string>> out;
  if (names(desktop, "GNOME")) out.push_back({"gnome-control-center", "sound"});
  if (names(desktop, "KDE")) out.push_back({"systemsettings", "kcm_pulseaudio"});
  // The mixer comes last for every desktop, so it is the fallback when neither desktop tool is
  // installed.
  out.push_back({"pavucontrol", kind == PermissionKind::microphone ? "--tab=4" : "--tab=2"});
  return out;
}

std::optional<std::vector<std::string>> installed(PermissionKind kind, std::string_view desktop,
                                                  std::string_view path) {
  // Takes each candidate by value, so the resolved path replaces the bare name only in the copy
  // that is returned.
  for (std::vector<std::string> command : commands(kind, desktop)) {
    if (auto program = onPath(command.front(), path)) {
      command.front() = *program;
      return command;
    }
  }
  return std::nullopt;
}

void open(PermissionKind kind) {
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  const char* path = std::getenv("PATH");
  const Logger logger("Permissions");
  // An unset variable counts as empty: no desktop matches and no directory is searched.
  auto command = installed(kind, desktop ? desktop : "", path ? path : "");
  if (!command) {
    logger.notice(
        "no sound settings to open: none of gnome-control-center, systemsettings, "
        "pavucontrol is installed");
    return;
  }
  SpawnRequest request;
  request.argv = std::move(*command);
  request.newSession = true;
  auto child = spawnProcess(request);
  if (!child) {
    logger.error("sound settings did not start: ", child.error().message);
    return;
  }
  // The task awaits the child's exit, so open returns at once while the settings program keeps
  // running.
  spawn(reap(*child));
}

}  // namespace quill::SoundSettings
