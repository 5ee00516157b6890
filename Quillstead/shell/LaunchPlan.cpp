/*
 * Derives what one launch does from its arguments and whether the app is installed. Any test flag
 * suppresses the notes window, and test runs or uninstalled launches skip the update check, notice
 * registration and server install. The individual run values are read independently of one
 * another.
 */
#include "shell/LaunchPlan.h"

#include "shell/HeadlessRun.h"

namespace quill {

LaunchPlan LaunchPlan::from(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                            bool installed) {
  LaunchPlan plan;
  plan.testRun = HeadlessRun::anyFlag(args);
  plan.stubCloud = HeadlessRun::stubMode(args);
  plan.openNotesWindow = !plan.testRun;
  plan.startUpdateCheck = !plan.testRun && installed;
  plan.registerNotices = !plan.testRun && installed;
  plan.installServer = !plan.testRun && installed;
  plan.recordSeconds = HeadlessRun::requestedSeconds(args);
  plan.reprocessFolder = HeadlessRun::folderAfter(args, "--reprocess-test", cwd);
  plan.showLogin = HeadlessRun::has(args, "--show-login");
  plan.offerFolder = HeadlessRun::folderAfter(args, "--offer-upload", cwd);
  plan.phantomPress = HeadlessRun::has(args, "--phantom-press");
  plan.askAnyway = HeadlessRun::has(args, "--ask-anyway");
  return plan;
}

bool permissionWindowOpensAtLaunch(bool testPassed, PermissionStatus microphone,
                                   PermissionStatus systemAudio) {
  // Stays closed only when the self-test passed, the microphone is granted and system audio is
  // neither notAsked nor denied; any other system-audio status keeps it closed.
  return !testPassed || microphone != PermissionStatus::granted ||
         systemAudio == PermissionStatus::notAsked || systemAudio == PermissionStatus::denied;
}

}  // namespace quill
