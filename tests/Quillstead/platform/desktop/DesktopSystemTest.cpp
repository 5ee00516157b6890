#include "platform/desktop/DesktopSystem.h"

#include <gtest/gtest.h>

#include <fstream>

#include "../../RunTask.h"
#include "../../TempFolder.h"
#include "core/Runtime.h"
#include "core/Subprocess.h"

namespace quill::desktop {
namespace {

namespace fs = std::filesystem;

TEST(DesktopSystem, FolderURIsAreEscaped) {
  EXPECT_EQ(DesktopSystem::folderURI("/home/ada/Quillstead/recordings"),
            "file:///home/ada/Quillstead/recordings");
  EXPECT_EQ(DesktopSystem::folderURI("/tmp/a b#c?d"), "file:///tmp/a%20b%23c%3Fd");
  EXPECT_EQ(DesktopSystem::folderURI("relative"), "");
}

TEST(DesktopSystem, TheRelaunchWaiterStartsTheAppOnceTheOldOneHasEnded) {
  testing::TempFolder home;
  const fs::path marker = home / "started";
  // Stands in for the app: a path with a space and a quote, which the script never sees.
  const fs::path app = home / "the \"app\" $(x)";
  {
    std::ofstream script(app);
    script << "#!/bin/sh\ntouch '" << marker.string() << "'\n";
  }
  fs::permissions(app, fs::perms::owner_all);

  SpawnRequest old;
  old.argv = {"/bin/sleep", "0.3"};
  auto oldPid = spawnProcess(old);
  ASSERT_TRUE(oldPid);
  SpawnRequest waiter;
  waiter.argv = DesktopSystem::relaunchCommand(*oldPid, app);
  ASSERT_EQ(waiter.argv.size(), 4u);
  EXPECT_EQ(waiter.argv[3], app.string());
  auto waiterPid = spawnProcess(waiter);
  ASSERT_TRUE(waiterPid);
  EXPECT_FALSE(fs::exists(marker));  // the old one still runs

  testing::runTask(waitForExit(*oldPid));  // reaped, so it is gone for kill -0
  const int status = testing::runTask(waitForExit(*waiterPid));
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_TRUE(fs::exists(marker));
}

}  // namespace
}  // namespace quill::desktop
