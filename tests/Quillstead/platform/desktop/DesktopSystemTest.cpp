#include "platform/desktop/DesktopSystem.h"

#include <gtest/gtest.h>

#include <fstream>

#include "../../RunTask.h"
#include "../../TempFolder.h"
#include "../../cloud/ScriptedDesktop.h"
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

// This binary runs on a desktop with neither a file manager nor a web browser (its data folders
// hold no applications): what the person is told, and that the log alone is kept without an alert.
TEST(DesktopSystem, WhatNothingOpenedIsToldWithWhereItIs) {
  testing::TempFolder home;
  auto alert = std::make_shared<testing::ScriptedAlert>();
  DesktopSystem system([] {}, "/bin/false", alert);
  const auto told = [&](std::size_t n) {
    for (int i = 0; i < 1000 && alert->asked.size() < n; ++i)
      g_main_context_iteration(nullptr, TRUE);
    return alert->asked.size() == n;
  };

  system.openFolder(home.path());
  ASSERT_TRUE(told(1));
  EXPECT_EQ(alert->asked[0].first, DesktopSystem::cannotOpenFolder(home.path()));
  EXPECT_EQ(alert->asked[0].first.info,
            "No file manager on this computer opened it. Open the folder yourself:\n" +
                home.path().string());
  EXPECT_EQ(alert->asked[0].first.buttons, std::vector<std::string>{"OK"});
  EXPECT_EQ(alert->asked[0].second, std::nullopt) << "no press by program";

  system.openURL("https://velto.test/download/linux");
  ASSERT_TRUE(told(2));
  EXPECT_EQ(alert->asked[1].first.message, "The page could not be opened");
  EXPECT_EQ(alert->asked[1].first.info,
            "No web browser on this computer opened it. Open the address yourself in a browser:\n"
            "https://velto.test/download/linux");

  // A relative path has no URI: told all the same.
  system.openFolder("relative");
  ASSERT_TRUE(told(3));
  EXPECT_EQ(alert->asked[2].first.message, "The folder could not be opened");

  DesktopSystem quiet([] {}, "/bin/false");
  quiet.openFolder(home.path());  // the log only; nothing to wait for
}

}  // namespace
}  // namespace quill::desktop
