/*
 * Tests SoundSettings: which commands open the sound settings for a permission kind on a given
 * desktop, which of them is installed on a search path, and whether open runs the first installed
 * one or logs that none exists. Installed programs are simulated by small shell scripts that write
 * their argv to a file, so the test can read back exactly how a program was called.
 */
#include "permissions/SoundSettings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "../TempFolder.h"
#include "../recording/CaptureTestSupport.h"
#include "core/Runtime.h"

namespace quill {
namespace {

namespace fs = std::filesystem;
using testing::LogLines;
using testing::readText;
using testing::TempFolder;
using testing::writeText;
using Command = std::vector<std::string>;

// A stand-in program that writes its arguments to `out`.
void standIn(const fs::path& dir, const std::string& name, const fs::path& out) {
  const fs::path program = dir / name;
  // The script prints $0 and each argument on its own line, so out holds the full path followed by
  // the arguments. chmod makes it executable for the PATH search.
  writeText(program, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + out.string() + "'\n");
  ::chmod(program.c_str(), 0755);
}

// The desktop's own settings come first when GNOME or KDE is a whole colon-separated part of the
// desktop name. pavucontrol is the fallback in every case shown, on tab 4 for the microphone and
// tab 2 for system audio. GNOME-Flashback gets only the fallback, so matching is by whole part,
// not by prefix.
TEST(SoundSettings, CommandsByDesktop) {
  struct Case {
    const char* desktop;
    PermissionKind kind;
    std::vector<Command> commands;
  };
  for (const Case& c :
       {Case{"GNOME",
             PermissionKind::microphone,
             {{"gnome-control-center", "sound"}, {"pavucontrol", "--tab=4"}}},
        Case{"ubuntu:GNOME",
             PermissionKind::systemAudio,
             {{"gnome-control-center", "sound"}, {"pavucontrol", "--tab=2"}}},
        Case{"KDE",
             PermissionKind::microphone,
             {{"systemsettings", "kcm_pulseaudio"}, {"pavucontrol", "--tab=4"}}},
        Case{"XFCE", PermissionKind::systemAudio, {{"pavucontrol", "--tab=2"}}},
        Case{"", PermissionKind::microphone, {{"pavucontrol", "--tab=4"}}},
        Case{"GNOME-Flashback", PermissionKind::microphone, {{"pavucontrol", "--tab=4"}}}}) {
    SCOPED_TRACE(c.desktop);
    EXPECT_EQ(SoundSettings::commands(c.kind, c.desktop), c.commands);
  }
}

// The search path starts with a missing directory, which is skipped. The result is the absolute
// path of the first command in the desktop's list that is found. Adding gnome-control-center
// replaces pavucontrol for GNOME, while KDE without systemsettings still falls back to
// pavucontrol.
TEST(SoundSettings, TheFirstInstalledCandidateWins) {
  TempFolder dir;
  const fs::path bin = dir / "bin";
  fs::create_directories(bin);
  const std::string path = "/nonexistent:" + bin.string();
  EXPECT_EQ(SoundSettings::installed(PermissionKind::microphone, "GNOME", path), std::nullopt);
  standIn(bin, "pavucontrol", dir / "out");
  EXPECT_EQ(SoundSettings::installed(PermissionKind::microphone, "GNOME", path),
            (Command{(bin / "pavucontrol").string(), "--tab=4"}));
  standIn(bin, "gnome-control-center", dir / "out");
  EXPECT_EQ(SoundSettings::installed(PermissionKind::microphone, "GNOME", path),
            (Command{(bin / "gnome-control-center").string(), "sound"}));
  EXPECT_EQ(SoundSettings::installed(PermissionKind::systemAudio, "KDE", path),
            (Command{(bin / "pavucontrol").string(), "--tab=2"}));
}

// Restores an environment variable at the end of a test.
struct Env {
  std::string name;
  std::optional<std::string> old;
  // The old value is kept only when one was set, so the destructor unsets a variable that did not
  // exist before. Restoring in the destructor reverts PATH and the desktop even when an assertion
  // ends the test early.
  Env(std::string n, const std::string& value) : name(std::move(n)) {
    if (const char* v = std::getenv(name.c_str())) old = v;
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  ~Env() {
    if (old)
      ::setenv(name.c_str(), old->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
};

TEST(SoundSettings, OpensTheStandInByArgvOrLogsThatNoneIsInstalled) {
  TempFolder dir;
  const fs::path bin = dir / "bin";
  fs::create_directories(bin);
  Env path("PATH", bin.string());
  Env desktop("XDG_CURRENT_DESKTOP", "XFCE");
  {
    LogLines log;
    SoundSettings::open(PermissionKind::microphone);
    EXPECT_EQ(log.countStartingWith("Permissions: no sound settings to open"), 1);
  }
  standIn(bin, "pavucontrol", dir / "out");
  SoundSettings::open(PermissionKind::systemAudio);
  const std::string expected = (bin / "pavucontrol").string() + "\n--tab=2\n";
  EXPECT_TRUE(runUntil([&] { return readText(dir / "out") == expected; })) << readText(dir / "out");
}

}  // namespace
}  // namespace quill
