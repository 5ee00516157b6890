#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "permissions/PermissionStatus.h"

namespace quill {

// What one launch of the app does besides building its objects, decided from the process
// arguments and where the app runs from. Pure; any thread.
struct LaunchPlan {
  // A command-line test run: no window, chore or prompt of its own; a second instance.
  bool testRun = false;
  // The root's cloud object skips sign-in and sends nothing.
  bool stubCloud = false;
  bool openNotesWindow = false;
  // Installed (<prefix>/bin beside <prefix>/share/quillstead) and not a test run.
  bool startUpdateCheck = false;
  bool registerNotices = false;
  bool installServer = false;
  // The runs: "--record" seconds, "--reprocess-test" folder, "--show-login", "--offer-upload".
  std::optional<double> recordSeconds;
  std::optional<std::filesystem::path> reprocessFolder;
  bool showLogin = false;
  std::optional<std::filesystem::path> offerFolder;
  bool phantomPress = false;
  bool askAnyway = false;

  static LaunchPlan from(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                         bool installed);
};

// The permission window opens by itself 1 s after a normal launch when the self-test never
// passed, the microphone is not granted, or system audio is not asked yet or denied.
bool permissionWindowOpensAtLaunch(bool testPassed, PermissionStatus microphone,
                                   PermissionStatus systemAudio);

}  // namespace quill
