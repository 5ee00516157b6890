// Swapping a prepared folder into the install's place.

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <regex>

#include <gtest/gtest.h>

#include "../TempFolder.h"
#include "shell/MCPInstall.h"

namespace quill {
namespace {

namespace fs = std::filesystem;
using quill::testing::readText;
using quill::testing::TempFolder;
using quill::testing::writeText;

// A data home with an install folder in the making and, optionally, an old one.
struct MCPInstallSwap : ::testing::Test {
  // Each test gets a fresh temporary folder. `old` is the name used to hold the previous install
  // aside during a swap.
  TempFolder temp;
  fs::path home = temp / "home";
  fs::path target = home / "mcp";
  fs::path prepared = home / "mcp.installing";
  fs::path old = home / "mcp.old";

  // Every test starts with a complete install marked "new" in the prepared folder.
  void SetUp() override { makeInstall(prepared, "new"); }

  // All three files carry the same build name, so `buildAt` can tell a whole install from one
  // mixing two builds.
  static void makeInstall(const fs::path& folder, const std::string& build) {
    writeText(folder / "installed.json", "{\"sha\": \"" + build + "\"}");
    writeText(folder / ".venv" / "bin" / "python", build);
    writeText(folder / "meeting_mcp" / "server.py", build);
  }

  // The build of the whole install at `folder`, or "" when it is missing or partial.
  static std::string buildAt(const fs::path& folder) {
    // Returns "" as soon as any of the three files is missing or names another build, for example
    // a venv marked "new" next to a server.py marked "old".
    const std::string build = readText(folder / ".venv" / "bin" / "python");
    if (build.empty() || readText(folder / "meeting_mcp" / "server.py") != build ||
        readText(folder / "installed.json") != "{\"sha\": \"" + build + "\"}")
      return "";
    return build;
  }
};

// A leftover `mcp.old` from an interrupted run is removed even when there was no target to move
// aside.
TEST_F(MCPInstallSwap, MovesInWhenThereIsNoTarget) {
  writeText(old / "leftover", "from an interrupted run");
  ASSERT_TRUE(MCPInstall::replace(target, prepared));
  EXPECT_EQ(buildAt(target), "new");
  EXPECT_FALSE(fs::exists(prepared));
  EXPECT_FALSE(fs::exists(old));
}

TEST_F(MCPInstallSwap, ReplacesAFolderAndRemovesTheOldInstall) {
  makeInstall(target, "old");
  writeText(target / "only-in-old", "x");
  ASSERT_TRUE(MCPInstall::replace(target, prepared));
  EXPECT_EQ(buildAt(target), "new");
  EXPECT_FALSE(fs::exists(target / "only-in-old"));
  EXPECT_FALSE(fs::exists(prepared));
  EXPECT_FALSE(fs::exists(old));
  // The note about a former link is written only when the target was a symbolic link.
  EXPECT_FALSE(fs::exists(target / "mcp.link-was.txt"));
}

// The link itself is replaced by a real folder, the folder it pointed to keeps its own install,
// and the note records where the link pointed, with a UTC time stamp.
TEST_F(MCPInstallSwap, ReplacesASymbolicLinkAndLeavesTheLinkedFolderAlone) {
  const fs::path working = temp / "checkout" / "mcp";
  makeInstall(working, "mine");
  fs::create_directory_symlink(working, target);
  ASSERT_TRUE(MCPInstall::replace(target, prepared));
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(buildAt(target), "new");
  EXPECT_EQ(buildAt(working), "mine");
  // `symlink_status` makes a link left behind count as existing even if its destination is gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(prepared)));
  const std::string note = readText(target / "mcp.link-was.txt");
  EXPECT_TRUE(std::regex_match(
      note,
      std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ )" + target.string() + " was a symlink to " +
                 working.string() + "; replaced by the app's own install\n")))
      << note;
}

TEST_F(MCPInstallSwap, FailedExchangeLeavesEverythingAsItWas) {
  makeInstall(target, "old");
  MCPInstall::SwapSteps steps = MCPInstall::SwapSteps::system();
  // Any nonzero error code from the exchange makes `replace` fail with that code's `strerror`
  // text, and neither folder is touched.
  steps.exchange = [](const fs::path&, const fs::path&) { return EBUSY; };
  auto swapped = MCPInstall::replace(target, prepared, steps);
  ASSERT_FALSE(swapped);
  EXPECT_EQ(swapped.error().message, std::strerror(EBUSY));
  EXPECT_EQ(buildAt(target), "old");
  EXPECT_EQ(buildAt(prepared), "new");
}

// File systems that cannot exchange two paths get two moves instead.
TEST_F(MCPInstallSwap, WithoutExchangeAFailedMoveInPutsTheOldInstallBack) {
  struct Case {
    const char* name;
    bool link;
  };
  // The same failure is checked with a real folder and with a link as the target.
  for (const Case& c : {Case{"folder", false}, Case{"symbolic link", true}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(target);
    const fs::path working = temp / "checkout";
    if (c.link) {
      makeInstall(working, "old");
      fs::create_directory_symlink(working, target);
    } else {
      makeInstall(target, "old");
    }
    MCPInstall::SwapSteps steps = MCPInstall::SwapSteps::system();
    // Keeps the real move so the wrapper below can fail one move and perform the rest.
    const auto move = steps.move;
    steps.exchange = [](const fs::path&, const fs::path&) { return EINVAL; };
    steps.move = [&](const fs::path& from, const fs::path& to) {
      // Only the move of the prepared folder into place fails. Moving the old target aside
      // succeeds, so `replace` has to move it back for the old install and its link kind to
      // survive.
      return from == prepared ? ENOSPC : move(from, to);
    };
    auto swapped = MCPInstall::replace(target, prepared, steps);
    ASSERT_FALSE(swapped);
    EXPECT_EQ(swapped.error().message, std::strerror(ENOSPC));
    EXPECT_EQ(buildAt(target), "old");
    EXPECT_EQ(fs::is_symlink(target), c.link);
    // After putting the old install back, no `mcp.old` is left, whether it was a folder or a link.
    EXPECT_FALSE(fs::exists(fs::symlink_status(old)));
  }
}

// With the exchange unsupported, moving the old install aside, moving the new one in and removing
// the old one ends as the exchange would.
TEST_F(MCPInstallSwap, WithoutExchangeTwoMovesSwapIn) {
  makeInstall(target, "old");
  MCPInstall::SwapSteps steps = MCPInstall::SwapSteps::system();
  steps.exchange = [](const fs::path&, const fs::path&) { return ENOSYS; };
  ASSERT_TRUE(MCPInstall::replace(target, prepared, steps));
  EXPECT_EQ(buildAt(target), "new");
  EXPECT_FALSE(fs::exists(old));
  EXPECT_FALSE(fs::exists(prepared));
}

// The app may be killed at any moment of the swap; the target then still holds a whole install.
TEST_F(MCPInstallSwap, KilledBetweenStepsLeavesAWholeInstall) {
  struct Case {
    const char* name;
    bool killAfterExchange;
    const char* build;
  };
  for (const Case& c : {Case{"before the exchange", false, "old"},
                        Case{"after the exchange, before the clean-up", true, "new"}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home);
    makeInstall(prepared, "new");
    makeInstall(target, "old");
    // The child stops with `_exit`, which runs no destructors or clean-up, as an app killed at
    // that moment would.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      MCPInstall::SwapSteps steps = MCPInstall::SwapSteps::system();
      const auto exchange = steps.exchange;
      const bool after = c.killAfterExchange;
      steps.exchange = [exchange, after](const fs::path& a, const fs::path& b) {
        // Exiting before the exchange leaves the old install whole at the target.
        if (!after) ::_exit(9);
        // The exchange is performed and the child exits before any clean-up, so the target already
        // holds the new install.
        exchange(a, b);
        ::_exit(9);
        return 0;
      };
      (void)MCPInstall::replace(target, prepared, steps);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Exit code 9 shows the child stopped inside the exchange, not after `replace` returned.
    ASSERT_EQ(WEXITSTATUS(status), 9);
    EXPECT_EQ(buildAt(target), c.build);
    // The next run starts by removing whatever the interrupted one left.
    makeInstall(home / "mcp.next", "next");
    // A later `replace` succeeds over whatever the interrupted run left behind and installs its
    // own build.
    ASSERT_TRUE(MCPInstall::replace(target, home / "mcp.next"));
    EXPECT_EQ(buildAt(target), "next");
  }
}

}  // namespace
}  // namespace quill
