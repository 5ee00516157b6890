/*
 * Tests MicActivity, which turns a meeting's microphone and system tracks into one dB level per
 * window, marks windows active against a noise floor, joins nearby runs, adds the seconds up into
 * a quality label and stores the result as compact JSON. The table tests walk through each step
 * with small numbers. The folder fixture checks that ensure() computes a record once and then
 * keeps the stored one, recomputes a record that is incomplete, gives nothing unless both tracks
 * can be read, and merges runs until the record fits MicActivity::sizeLimit.
 */
#include "recording/MicActivity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "../TempFolder.h"
#include "MemoryTrackFiles.h"
#include "core/AtomicFile.h"

namespace quill {
namespace {

namespace fs = std::filesystem;
using testing::MemoryTrackFiles;
using Stretch = MicActivity::Run;

// Levels of a track whose windows are loud (-20 dB) where `on` says so, silent elsewhere.
std::vector<float> windows(std::size_t count, std::vector<std::pair<std::size_t, std::size_t>> on) {
  // -120 matches the level that the levels test expects for digital silence, so unmarked windows
  // read as silent.
  std::vector<float> levels(count, -120.0f);
  for (auto [from, to] : on)
    for (std::size_t i = from; i < to; ++i) levels[i] = -20.0f;
  return levels;
}

TEST(MicActivity, LevelsPerWindowWithHalfWindowTail) {
  struct Case {
    const char* name;
    double rate;
    std::uint32_t channels;
    std::vector<float> frame;  // one frame, repeated
    std::size_t frames;
    std::vector<float> levels;
  };
  for (const Case& c : {
           // A sample of 0.1 has power 0.01, and 10*log10(0.01) is -20 dB. At 48 kHz a 0.1 s
           // window is 4800 frames, so 9600 frames give two levels. A trailing part of 2400
           // frames, half a window, adds a level; 2399 frames do not.
           Case{"0.1 s at 48 kHz is 4800 frames", 48000, 1, {0.1f}, 9600, {-20, -20}},
           Case{"a tail short of half a window adds nothing", 48000, 1, {0.1f}, 4800 + 2399, {-20}},
           Case{"a tail of half a window adds one", 48000, 1, {0.1f}, 4800 + 2400, {-20, -20}},
           Case{"power is the mean over channels",
                48000,
                2,
                {0.1f, 0.0f},
                4800,
                {float(10 * std::log10(0.005))}},
           Case{"digital silence is -120", 44100, 1, {0.0f}, 4410, {-120}},
           Case{"44.1 kHz rounds the window to 4410 frames",
                44100,
                1,
                {0.1f},
                4410 * 3,
                {-20, -20, -20}},
           Case{"an empty track has no levels", 48000, 1, {0.1f}, 0, {}},
       }) {
    SCOPED_TRACE(c.name);
    MemoryTrackFiles files;
    // Each case gets its own MemoryTrackFiles, so no track carries over from the case before.
    MemoryTrackFiles::Track& t = files.tracks["t.caf"];
    t.rate = c.rate;
    t.channels = c.channels;
    // Repeats the one frame c.frames times, which gives c.frames * channels interleaved samples.
    for (std::size_t i = 0; i < c.frames; ++i)
      t.samples.insert(t.samples.end(), c.frame.begin(), c.frame.end());
    auto reader = files.open("t.caf");
    ASSERT_TRUE(reader);
    // 0.1 is the window length in seconds, the same length that from() is given below.
    Result<std::vector<float>> levels = MicActivity::levels(**reader, 0.1);
    ASSERT_TRUE(levels);
    ASSERT_EQ(levels->size(), c.levels.size());
    // A tolerance of 1e-4 dB allows for float rounding in the logarithm.
    for (std::size_t i = 0; i < c.levels.size(); ++i) EXPECT_NEAR((*levels)[i], c.levels[i], 1e-4);
  }
}

TEST(MicActivity, ActiveAgainstTheFloorPlusTwelveDecibels) {
  const float inf = INFINITY;
  struct Case {
    const char* name;
    std::vector<float> levels;
    std::size_t count;
    std::vector<bool> flags;
  };
  for (const Case& c : {
           // The threshold is the floor plus 12 dB, held between -50 and -38, and a window is
           // active only when it is strictly above it. A floor of -70 gives -58, raised to -50, so
           // -49 is active and -55 is not. A floor of -60 gives -48, so -47 is active and -48 is
           // not.
           Case{"no finite level: threshold -50", {-inf, -inf}, 3, {false, false, false}},
           Case{"fewer than ten levels: the floor is the smallest, clamped to -50",
                {-70, -30, -55, -49},
                4,
                {false, true, false, true}},
           Case{"a loud floor is clamped to -38", std::vector<float>(10, -30), 2, {true, true}},
           Case{
               "a floor of -60 puts the threshold at -48",
               {-60, -60, -60, -60, -60, -60, -60, -60, -60, -60, -47, -48},
               12,
               {false, false, false, false, false, false, false, false, false, false, true, false}},
           Case{"windows past the list are inactive", {-20}, 3, {true, false, false}},
       }) {
    SCOPED_TRACE(c.name);
    // active() returns exactly `count` flags, however many levels it is given.
    EXPECT_EQ(MicActivity::active(c.levels, c.count), c.flags);
  }
}

TEST(MicActivity, JoinsNearRuns) {
  struct Case {
    const char* name;
    std::vector<Stretch> runs;
    double gap;
    std::vector<Stretch> joined;
  };
  for (const Case& c : {
           // Runs are start and end seconds. The next run joins when it starts at most `gap` after
           // the current end, and the joined run keeps the later of the two ends, as the nested
           // {1, 2} case shows.
           Case{"nothing", {}, 0.3, {}},
           Case{"0.25 s apart merge at 0.3", {{0, 0.2}, {0.45, 0.65}}, 0.3, {{0, 0.65}}},
           Case{"exactly the gap merges", {{0, 1}, {1.3, 2}}, 0.3, {{0, 2}}},
           Case{"further apart stays", {{0, 1}, {1.4, 2}}, 0.3, {{0, 1}, {1.4, 2}}},
           Case{"a run inside keeps the later end", {{0, 3}, {1, 2}, {3.5, 4}}, 1, {{0, 4}}},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MicActivity::joined(c.runs, c.gap), c.joined);
  }
}

TEST(MicActivity, RunsSecondsAndQuality) {
  struct Case {
    const char* name;
    std::vector<float> mic, system;
    std::vector<Stretch> runs;
    double micSec, systemSec, bothSec, micOnlySec;
    const char* quality;
  };
  for (const Case& c : {
           // A run of 0.3 s is kept and a lone run of 0.2 s is dropped. micSec still counts every
           // active microphone window either way.
           Case{"two silent tracks", windows(100, {}), windows(100, {}), {}, 0, 0, 0, 0, "silent"},
           Case{"0.2 s of microphone alone is dropped",
                windows(100, {{10, 12}}),
                windows(100, {}),
                {},
                0.2,
                0,
                0,
                0,
                "silent"},
           Case{"two 0.2 s stretches 0.2 s apart merge and stay",
                windows(100, {{10, 12}, {14, 16}}),
                windows(100, {}),
                {{1.0, 1.6}},
                0.4,
                0,
                0,
                0.6,
                "silent"},
           Case{"microphone within two windows of system sound is explained",
                windows(100, {{45, 53}}),
                windows(100, {{50, 51}}),
                {{4.5, 4.8}},
                0.8,
                0.1,
                0.1,
                0.3,
                "silent"},
           Case{"micSec 5.0 exactly is not silent",
                windows(200, {{0, 50}}),
                windows(200, {}),
                {{0, 5}},
                5,
                0,
                0,
                5,
                "room"},
           Case{"systemSec 10.0 exactly is not room",
                windows(200, {{0, 50}}),
                windows(200, {{100, 200}}),
                {{0, 5}},
                5,
                10,
                0,
                5,
                "clean"},
           Case{"systemSec 20 with bothSec 10 is mixed",
                windows(200, {{0, 100}}),
                windows(200, {{0, 200}}),
                {},
                10,
                20,
                10,
                0,
                "mixed"},
           Case{"a shorter system track counts as inactive where it has no windows",
                windows(100, {{60, 100}}),
                std::vector<float>(50, -20.0f),
                {{6, 10}},
                4,
                5,
                0,
                4,
                "silent"},
       }) {
    SCOPED_TRACE(c.name);
    const MicActivity a = MicActivity::from(c.mic, c.system, 0.1);
    EXPECT_EQ(a.runs, c.runs);
    EXPECT_DOUBLE_EQ(a.micSec, c.micSec);
    EXPECT_DOUBLE_EQ(a.systemSec, c.systemSec);
    EXPECT_DOUBLE_EQ(a.bothSec, c.bothSec);
    EXPECT_DOUBLE_EQ(a.micOnlySec, c.micOnlySec);
    EXPECT_EQ(a.quality, c.quality);
    // v is the record's format version, and window is the 0.1 s passed to from().
    EXPECT_EQ(a.v, 1);
    EXPECT_EQ(a.window, 0.1);
  }
}

TEST(MicActivity, EncodesCompactlyAndReadsOnlyComplete) {
  MicActivity a;
  a.runs = {{1, 1.6}, {12.3, 20}};
  a.quality = "room";
  a.micSec = 5;
  a.systemSec = 0;
  a.bothSec = 0;
  a.micOnlySec = 8.3;
  const std::string text = a.encoded();
  // Whole numbers are written with no decimal point, and the keys keep a fixed order.
  EXPECT_EQ(text, R"({"v":1,"window":0.1,"runs":[[1,1.6],[12.3,20]],"quality":"room","mic_sec":5,)"
                  R"("system_sec":0,"both_sec":0,"mic_only_sec":8.3})");
  EXPECT_EQ(MicActivity::decode(text), a);

  struct Case {
    const char* name;
    std::string text;
  };
  for (
      const Case& c : {
          // decode() rejects input that is not a JSON object, a record missing any field, a text
          // where a number belongs, and a run that is not exactly two numbers.
          Case{"not JSON", "{"},
          Case{"not an object", "[]"},
          Case{
              "without mic_only_sec",
              R"({"v":1,"window":0.1,"runs":[],"quality":"room","mic_sec":5,"system_sec":0,"both_sec":0})"},
          Case{
              "a text where a number belongs",
              R"({"v":1,"window":0.1,"runs":[],"quality":"room","mic_sec":"5","system_sec":0,"both_sec":0,"mic_only_sec":0})"},
          Case{
              "a run of three numbers",
              R"({"v":1,"window":0.1,"runs":[[1,2,3]],"quality":"room","mic_sec":5,"system_sec":0,"both_sec":0,"mic_only_sec":0})"},
      }) {
    SCOPED_TRACE(c.name);
    // Each broken text yields an empty result rather than a partial record.
    EXPECT_FALSE(MicActivity::decode(c.text));
  }
}

class MicActivityFolder : public ::testing::Test {
 protected:
  // A track the mixer's listing sees (a non-empty file) with its samples in the fake.
  void track(const char* name, double rate, std::vector<float> samples) {
    std::ofstream(folder / name) << "x";
    // The key is the full path in the folder, the same path that ensure() opens.
    files.tracks[folder / name] = MemoryTrackFiles::Track{rate, 1, std::move(samples)};
  }
  std::string stored() const {
    Result<std::string> text = readFile(folder / "activity.json");
    // A missing or unreadable activity.json reads as an empty string, so a test can compare it
    // without checking first.
    return text ? *text : std::string();
  }

  // temp is declared before folder, so it already exists when folder is initialized from it.
  testing::TempFolder temp;
  const fs::path folder = temp.path();
  MemoryTrackFiles files;
};

TEST_F(MicActivityFolder, ComputesOnceAndKeepsTheStoredRecord) {
  // 100 Hz tracks: ten frames a window. The microphone speaks from 2 s to 3 s.
  std::vector<float> mic(1000, 0.0f);
  // At 100 Hz a 0.1 s window is ten frames, so samples 200 to 299 fill windows 20 to 29, the run
  // from 2 s to 3 s.
  std::fill(mic.begin() + 200, mic.begin() + 300, 0.1f);
  track("mic.caf", 100, mic);
  track("system.caf", 100, std::vector<float>(1000, 0.0f));

  const std::optional<MicActivity> a = MicActivity::ensure(folder, files);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->runs, (std::vector<Stretch>{{2, 3}}));
  EXPECT_EQ(stored(), a->encoded());

  // Later calls return the stored record even though the tracks changed.
  files.tracks.clear();
  // With no tracks left, the only way to get a result equal to the first is from activity.json.
  EXPECT_EQ(MicActivity::ensure(folder, files), a);

  // An incomplete record is recomputed and replaced.
  ASSERT_TRUE(writeFileAtomically(folder / "activity.json", R"({"v":1})"));
  // The tracks are put back so that the partial record can be computed again. The result is the
  // same record, and it overwrites {"v":1}.
  files.tracks[folder / "mic.caf"] = {100, 1, mic};
  files.tracks[folder / "system.caf"] = {100, 1, std::vector<float>(1000, 0.0f)};
  EXPECT_EQ(MicActivity::ensure(folder, files), a);
  EXPECT_EQ(stored(), a->encoded());
}

TEST_F(MicActivityFolder, NothingWithoutBothReadableTracks) {
  track("mic.caf", 100, std::vector<float>(1000, 0.1f));
  EXPECT_FALSE(MicActivity::ensure(folder, files)) << "system.caf is missing";
  // A failed ensure() leaves no activity.json behind.
  EXPECT_FALSE(fs::exists(folder / "activity.json"));

  track("system.caf", 100, std::vector<float>(1000, 0.0f));
  // Listing the path in failing makes open() fail even though the file and its samples exist.
  files.failing.push_back(folder / "system.caf");
  EXPECT_FALSE(MicActivity::ensure(folder, files)) << "system.caf cannot be read";
  EXPECT_FALSE(fs::exists(folder / "activity.json"));
}

TEST_F(MicActivityFolder, MergesRunsAtTheSmallestGapThatFitsTheSizeLimit) {
  // 3,000 periods of 2.5 s: two 0.3 s bursts 0.4 s apart, then 1.5 s of quiet. Unmerged the
  // record is over the limit; merged at 1 s it fits, so 2 s is never tried.
  constexpr int periods = 3000;
  std::vector<float> mic;
  mic.reserve(periods * 250);
  for (int p = 0; p < periods; ++p) {
    // Each period is 250 frames at 100 Hz: 30 loud, 40 quiet, 30 loud, 150 quiet. That makes 25
    // windows, with windows 0 to 2 and 7 to 9 active.
    mic.insert(mic.end(), 30, 0.1f);
    mic.insert(mic.end(), 40, 0.0f);
    mic.insert(mic.end(), 30, 0.1f);
    mic.insert(mic.end(), 150, 0.0f);
  }
  track("mic.caf", 100, mic);
  track("system.caf", 100, std::vector<float>(mic.size(), 0.0f));

  const MicActivity unmerged =
      MicActivity::from(*MicActivity::levels(**files.open(folder / "mic.caf"), 0.1),
                        *MicActivity::levels(**files.open(folder / "system.caf"), 0.1), 0.1);
  // from() keeps bursts that are 0.4 s apart as separate runs, two per period.
  ASSERT_EQ(unmerged.runs.size(), 2u * periods);
  ASSERT_GT(unmerged.encoded().size(), MicActivity::sizeLimit);

  const std::optional<MicActivity> a = MicActivity::ensure(folder, files);
  ASSERT_TRUE(a);
  ASSERT_EQ(a->runs.size(), std::size_t(periods));
  // Period 1 starts at 2.5 s. Its two bursts join into 2.5 to 3.5 s, and 1.5 s of quiet keeps that
  // run apart from the next period's.
  EXPECT_EQ(a->runs[1], (Stretch{2.5, 3.5}));
  // micOnlySec stays as from() computed it, 0.6 s per period, even though each merged run spans 1
  // s.
  EXPECT_NEAR(a->micOnlySec, 0.6 * periods, 1e-6) << "the unmerged total";
  EXPECT_LE(stored().size(), MicActivity::sizeLimit);
  EXPECT_EQ(MicActivity::decode(stored()), a);
}

}  // namespace
}  // namespace quill
