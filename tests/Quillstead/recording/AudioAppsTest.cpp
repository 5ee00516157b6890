/*
 * Tests the audio app listing: AudioSource equality, hashing and labels; case-blind natural
 * ordering of names; choosing a process's owner; grouping processes into apps; asking a fake sound
 * server for what is playing; and reading parent and executable details for a pid. Each table test
 * runs its cases under SCOPED_TRACE, so a failure names the case that broke. The grouping tests
 * build Process values with proc and compare whole AudioApp lists, so field order and sort order
 * both matter.
 */
#include "recording/AudioApps.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "FakeSoundServer.h"
#include "core/L10n.h"
#include "recording/AudioSource.h"

namespace quill {
namespace {

using AudioApps::Process;

// The parent pid defaults to 1, so a process has the test's own pid as its parent only when a case
// passes self explicitly.
Process proc(std::uint32_t id, std::int32_t pid, std::optional<std::string> appID,
             std::optional<std::string> binary, std::optional<std::string> name, bool playing,
             std::int32_t parent = 1) {
  Process p;
  p.objectID = id;
  p.pid = pid;
  p.bundleID = std::move(appID);
  p.binary = std::move(binary);
  p.appName = std::move(name);
  p.playing = playing;
  p.parentPID = parent;
  return p;
}

TEST(AudioSource, EqualityAndHashCoverBothFields) {
  struct Case {
    const char* name;
    AudioSource a, b;
    bool equal;
  };
  for (const Case& c : {
           Case{"all system", AudioSource::allSystem(), AudioSource::allSystem(), true},
           Case{"same app", AudioSource::app("org.example.Player", "Player"),
                AudioSource::app("org.example.Player", "Player"), true},
           Case{"same id, other name", AudioSource::app("org.example.Player", "Player"),
                AudioSource::app("org.example.Player", "Player 2"), false},
           Case{"app and all", AudioSource::app("", ""), AudioSource::allSystem(), false},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.a == c.b, c.equal);
    // The hash is compared only for equal pairs, since unequal values are allowed to share a hash.
    if (c.equal) {
      EXPECT_EQ(std::hash<AudioSource>{}(c.a), std::hash<AudioSource>{}(c.b));
    }
  }
  // A default-constructed source must equal allSystem.
  EXPECT_EQ(AudioSource{}, AudioSource::allSystem());
  EXPECT_EQ(AudioSource::app("x", "Stored Name").label(), "Stored Name");
  EXPECT_EQ(AudioSource::allSystem().label(), tr("All system audio"));
}

TEST(AudioApps, NamesSortCaseBlindWithNumbersByValue) {
  struct Case {
    const char* a;
    const char* b;
    bool before;
  };
  // Digits compare by value, so "App 9" sorts before "App 10" and "App 007" (7) before "App 8".
  // "Same" and "same" are equal when case is ignored, so neither comes before the other. A prefix
  // such as "Short" sorts before "Shorter".
  for (const Case& c :
       {Case{"App 9", "App 10", true}, Case{"App 10", "App 9", false}, Case{"app", "Browser", true},
        Case{"Zoom", "alpha", false}, Case{"App 007", "App 8", true}, Case{"Same", "same", false},
        Case{"Short", "Shorter", true}}) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(AudioApps::nameBefore(c.a, c.b), c.before);
  }
}

TEST(AudioApps, OwnerIsTheApplicationIdThenTheBinaryThenTheExecutable) {
  struct Case {
    const char* name;
    Process p;
    std::optional<AudioApps::Owner> owner;
  };
  // With no application id, binary or name, only the path is left, so the owner is its last part,
  // "player-bin", used as both key and name.
  Process byPath = proc(1, 10, std::nullopt, std::nullopt, std::nullopt, true);
  byPath.path = "/usr/lib/player/player-bin";
  for (const Case& c : {
           Case{"application id", proc(1, 10, "org.example.Player", "player", "Player", true),
                AudioApps::Owner{"org.example.Player", "Player"}},
           Case{"binary", proc(1, 10, std::nullopt, "paplay", "Tone A", true),
                AudioApps::Owner{"paplay", "Tone A"}},
           Case{"no name: the binary", proc(1, 10, std::nullopt, "paplay", std::nullopt, true),
                AudioApps::Owner{"paplay", "paplay"}},
           Case{"executable only", byPath, AudioApps::Owner{"player-bin", "player-bin"}},
           Case{"nothing known", proc(1, 10, std::nullopt, std::nullopt, "Name", true),
                std::nullopt},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AudioApps::owner(c.p), c.owner);
  }
}

// Expected: process 12 runs as self and 13 has self as its parent, so both are left out; 16 has no
// owner and is dropped. Processes 11 and 15 share an application id, so they merge into one app
// with objects {11, 15} that counts as playing because 15 is. It sorts first, then "App 9" before
// "App 10".
TEST(AudioApps, GroupsByOwnerLeavesOutThisProgramAndSortsPlayingFirst) {
  const std::int32_t self = 500;
  std::vector<Process> processes = {
      proc(10, 100, std::nullopt, "silent-app", "App 10", false),
      proc(11, 101, "org.example.Player", "player", "Player", false),
      proc(12, self, std::nullopt, "quillstead", "Quillstead", true),
      proc(13, 102, std::nullopt, "WebKitWebProcess", "Web", true, self),
      proc(14, 103, std::nullopt, "other", "App 9", false),
      proc(15, 104, "org.example.Player", "player", "Player (second window)", true),
      proc(16, 105, std::nullopt, std::nullopt, std::nullopt, true),
  };
  std::vector<AudioApp> apps = AudioApps::group(processes, self);
  std::vector<AudioApp> want = {
      {"org.example.Player", "Player", {11, 15}, true},
      {"other", "App 9", {14}, false},
      {"silent-app", "App 10", {10}, false},
  };
  EXPECT_EQ(apps, want);
  EXPECT_TRUE(AudioApps::group({}, self).empty());
}

TEST(AudioApps, CurrentAsksTheServerAndMatchesKeysExactly) {
  testing::FakeSoundServer server;
  // Entry 9 has pid 0 and entry 10 has this test's pid, so only the first two remain.
  server.playing = {
      {7, 0, "org.example.app", "Example", "example", 4242, "song", false},
      {8, 0, "", "Tone", "paplay", 4243, "tone", true},
      {9, 0, "", "Network", "", 0, "remote", false},  // no process: left out
      {10, 0, "", "Self", "self", static_cast<std::int32_t>(getpid()), "ours", false},
  };
  std::vector<AudioApp> apps = AudioApps::current(server);
  ASSERT_EQ(apps.size(), 2u);
  EXPECT_EQ(apps[0].bundleID, "org.example.app");
  EXPECT_EQ(apps[1].bundleID, "paplay");
  EXPECT_FALSE(apps[1].playing);

  struct Case {
    const char* key;
    std::vector<std::uint32_t> objects;
  };
  // Keys match case-sensitively, so "org.example.App" finds no objects.
  for (const Case& c : {Case{"org.example.app", {7}}, Case{"org.example.App", {}},
                        Case{"paplay", {8}}, Case{"missing", {}}}) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(AudioApps::processObjects(server, c.key), c.objects);
  }

  // When the server fails to list streams, both calls return empty results.
  server.streamsError = SoundServerError{6, "Connection refused"};
  EXPECT_TRUE(AudioApps::current(server).empty());
  EXPECT_TRUE(AudioApps::processObjects(server, "org.example.app").empty());
}

TEST(AudioApps, ReadsThisProcessFromProc) {
  EXPECT_EQ(AudioApps::parentPID(getpid()), getppid());
  ASSERT_TRUE(AudioApps::executablePath(getpid()).has_value());
  // Pid 0 has no executable path, and parentPID gives 0 for the invalid pid -1.
  EXPECT_FALSE(AudioApps::executablePath(0).has_value());
  EXPECT_EQ(AudioApps::parentPID(-1), 0);
}

}  // namespace
}  // namespace quill
