/*
 * Drives TrackActivity with timed peak updates and checks five things: the meter level and how it
 * falls, the audible time, the whole seconds in which sound was heard, the ten-second silence
 * rule, and the stored frame total and times. Each helper update advances the frame total and is
 * placed a fractional number of seconds after one fixed instant. That way every case is just a
 * list of (time, peak) pairs.
 */
#include "recording/TrackActivity.h"

#include <gtest/gtest.h>

namespace quill {
namespace {

using namespace std::chrono_literals;
using Time = TrackActivity::Time;

// One reference instant shared by every case; the times in the tables are seconds after it.
const Time t0 = Time{} + 1000000s;

Time at(double seconds) {
  // duration_cast truncates toward zero, and each check compares against at() of the same value,
  // so both sides land on the same tick.
  return t0 + std::chrono::duration_cast<Time::duration>(std::chrono::duration<double>(seconds));
}

struct Update {
  double at;
  float peak;
};

TrackActivity played(const std::vector<Update>& updates) {
  TrackActivity a;
  std::int64_t frames = 0;
  // The second argument is the running frame total after this update, growing by 4800 each time,
  // not the frames in this update.
  for (const Update& u : updates) a.update(u.peak, frames += 4800, at(u.at));
  return a;
}

TEST(TrackActivity, LevelJumpsUpAndFallsByOneAndAHalfPerSecond) {
  struct Case {
    const char* name;
    std::vector<Update> updates;
    double level;
  };
  for (const Case& c : {
           // The level maps peak decibels linearly from -60 dBFS (0) to full scale (1), so 0.01 is
           // -40 dBFS and gives (-40+60)/60 = 1/3. It then falls by 1.5 per second: 0.2 s of
           // silence gives 1 - 0.3 = 0.7, and a quiet peak after 0.1 s gives max(0.85, 1/3) =
           // 0.85. An update earlier than the last one causes no fall.
           Case{"full scale", {{0, 1.0f}}, 1.0},
           Case{"-40 dBFS is one third", {{0, 0.01f}}, 1.0 / 3},
           Case{"-60 dBFS and below give nothing", {{0, 0.0005f}}, 0.0},
           Case{"above full scale is clamped", {{0, 2.0f}}, 1.0},
           Case{"0.2 s of silence after full scale", {{0, 1.0f}, {0.2, 0.0f}}, 0.7},
           Case{"a quieter peak does not pull the level below the fall",
                {{0, 1.0f}, {0.1, 0.01f}},
                0.85},
           Case{"a louder peak lifts it at once", {{0, 0.01f}, {0.1, 1.0f}}, 1.0},
           Case{"a clock that goes back does not raise the level", {{1, 1.0f}, {0.5, 0.0f}}, 1.0},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(played(c.updates).level, c.level, 1e-6);
  }
}

TEST(TrackActivity, AudibleSecondsMarksAndSpread) {
  struct Case {
    const char* name;
    std::vector<Update> updates;
    double audibleSeconds;
    SecondMarks marks;
    int spread;
    std::optional<double> lastSoundAt;
  };
  for (const Case& c : {
           // Each audible update adds the time since the previous update and marks the whole
           // second since the start. In the fourth row, 4.2 s and then 1.5 s add to 5.7 and mark 4
           // and 5. In the last row, the step back to 1.5 adds nothing but marks second 1 between
           // 0 and 3. The update at 3.2 then adds 1.7 without marking 3 twice, giving 3 + 1.7 =
           // 4.7. A peak counts as sound only when it is above 0.001.
           Case{"nothing yet", {}, 0, {}, 0, std::nullopt},
           Case{"the first update credits no time", {{0, 0.5f}}, 0, {0}, 1, 0.0},
           Case{"a peak of exactly 0.001 is not sound", {{0, 0.5f}, {1.5, 0.001f}}, 0, {0}, 1, 0.0},
           Case{"marks 4 and 5 spread over one",
                {{0, 0.0f}, {4.2, 0.5f}, {5.7, 0.5f}},
                5.7,
                {4, 5},
                1,
                5.7},
           Case{"marks 0 1 2 3 5 6 spread over three",
                {{0, 0.5f}, {1, 0.5f}, {2, 0.5f}, {3, 0.5f}, {4, 0.0f}, {5, 0.5f}, {6.5, 0.5f}},
                5.5,
                {0, 1, 2, 3, 5, 6},
                3,
                6.5},
           Case{"a clock set back marks an earlier second once, in order",
                {{0, 0.5f}, {3, 0.5f}, {1.5, 0.5f}, {3.2, 0.5f}},
                4.7,
                {0, 1, 3},
                2,
                3.2},
       }) {
    SCOPED_TRACE(c.name);
    const TrackActivity a = played(c.updates);
    EXPECT_NEAR(a.audibleSeconds, c.audibleSeconds, 1e-9);
    EXPECT_EQ(a.audibleSecondMarks, c.marks);
    EXPECT_EQ(a.spreadSeconds(), c.spread);
    // lastSoundAt stays empty until an audible update and then holds that update's time.
    if (c.lastSoundAt)
      EXPECT_EQ(a.lastSoundAt, at(*c.lastSoundAt));
    else
      EXPECT_FALSE(a.lastSoundAt);
  }
}

TEST(TrackActivity, SilentTenSecondsAfterTheLastSoundOrTheStart) {
  struct Case {
    const char* name;
    std::vector<Update> updates;
    double now;
    bool silent;
  };
  for (const Case& c : {
           // The reference is the last sound, or the first update when none was audible. Silence
           // needs at least 10 s since that reference, and a now before it counts as 0 s, so it is
           // not silent.
           Case{"before any update", {}, 100, false},
           Case{"10 s after a soundless first update", {{0, 0.0f}}, 10, true},
           Case{"9.9 s after a soundless first update", {{0, 0.0f}}, 9.9, false},
           Case{"9.9 s after the last sound", {{0, 0.5f}, {5, 0.5f}, {6, 0.0f}}, 14.9, false},
           Case{"10 s after the last sound", {{0, 0.5f}, {5, 0.5f}, {6, 0.0f}}, 15, true},
           Case{"a time before the reference counts as 0", {{5, 0.0f}}, 0, false},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(played(c.updates).isSilent(at(c.now)), c.silent);
  }
}

TEST(TrackActivity, KeepsTheMeterFrameTotalAndTimes) {
  TrackActivity a;
  a.update(0.0f, 4800, at(0));
  a.update(0.0f, 9600, at(0.1));
  // frames keeps the last total passed, 9600, not the sum 14400.
  EXPECT_EQ(a.frames, 9600);
  EXPECT_EQ(a.startedAt, at(0));
  EXPECT_EQ(a.lastUpdate, at(0.1));
  // Differing from a default TrackActivity shows that equality looks at these stored fields.
  EXPECT_NE(a, TrackActivity{});
}

}  // namespace
}  // namespace quill
