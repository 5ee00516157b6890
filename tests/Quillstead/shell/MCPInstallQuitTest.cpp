// Quitting the app while the install runs a child. A binary of its own: quitting is once per
// process.

#include <signal.h>

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "../TempFolder.h"
#include "shell/MCPInstall.h"

namespace quill {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quill::testing::readText;
using quill::testing::TempFolder;

TEST(MCPInstallQuit, KillsTheRunningChildsGroupAndStartsNoOther) {
  TempFolder temp;
  const fs::path pids = temp / "pids";
  auto running = std::async(std::launch::async, [&] {
    return MCPInstall::run("/bin/sh",
                           {"-c", "sleep 120 & echo $! > '" + pids.string() + ".tmp'; mv '" +
                                      pids.string() + ".tmp' '" + pids.string() + "'; wait"},
                           std::nullopt, 600s);
  });
  for (int i = 0; i < 6000 && !fs::exists(pids); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(fs::exists(pids));
  const pid_t grandchild = std::stoi(readText(pids));

  MCPInstall::endRunningChild();
  const MCPInstall::Run ended = running.get();
  EXPECT_EQ(ended.status, SIGKILL);
  // The grandchild went with its group (a zombie until init reaps it counts as gone).
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    const std::string stat = readText("/proc/" + std::to_string(grandchild) + "/stat");
    gone = stat.empty() || stat.find(") Z") != std::string::npos;
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone);

  EXPECT_EQ(MCPInstall::run("/bin/true", {}, std::nullopt, 10s),
            (MCPInstall::Run{-1, "could not start /bin/true: Operation canceled"}));
}

}  // namespace
}  // namespace quill
