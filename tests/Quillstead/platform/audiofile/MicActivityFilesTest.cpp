#include "GeneratedTracks.h"
#include "core/AtomicFile.h"
#include "recording/MicActivity.h"

namespace quill {
namespace {

using testing::TrackFolder;
using MicActivityFiles = TrackFolder;

// Speech-like: a 180 Hz voice with a 4 Hz syllable envelope, inside [from, to) seconds.
float voice(std::int64_t i, double rate, double from, double to) {
  const double t = double(i) / rate;
  if (t < from || t >= to) return 0;
  const double syllables = 0.5 + 0.5 * std::sin(2 * M_PI * 4 * t);
  return static_cast<float>(0.3 * syllables * std::sin(2 * M_PI * 180 * t));
}

TEST_F(MicActivityFiles, FindsTheBurstsTheSystemTrackDoesNotExplain) {
  // 20 s. The microphone hears a person at 3-5 s and 12-13.5 s, and the loudspeaker's
  // audio (as the system track plays it, a little quieter) at 8-10 s.
  constexpr double rate = 48000;
  writeTrack("system.caf", rate, 2, 20.0,
             [](std::int64_t i, std::uint32_t) { return voice(i, rate, 8, 10); });
  writeTrack("mic.caf", rate, 1, 20.0, [](std::int64_t i, std::uint32_t) {
    const float room = 0.0005f * static_cast<float>(std::sin(double(i) * 0.37));  // a faint hum
    return room + voice(i, rate, 3, 5) + 0.5f * voice(i, rate, 8, 10) + voice(i, rate, 12, 13.5);
  });

  const std::optional<MicActivity> a = MicActivity::ensure(folder, *files);
  ASSERT_TRUE(a);
  ASSERT_EQ(a->runs.size(), 2u);
  EXPECT_NEAR(a->runs[0][0], 3, 0.15);
  EXPECT_NEAR(a->runs[0][1], 5, 0.15);
  EXPECT_NEAR(a->runs[1][0], 12, 0.15);
  EXPECT_NEAR(a->runs[1][1], 13.5, 0.15);
  EXPECT_NEAR(a->micSec, 5.5, 0.5);
  EXPECT_NEAR(a->systemSec, 2, 0.3);
  EXPECT_NEAR(a->bothSec, 2, 0.3);
  EXPECT_EQ(a->quality, "room") << "less than 10 s of system audio";

  Result<std::string> stored = readFile(folder / "activity.json");
  ASSERT_TRUE(stored);
  EXPECT_EQ(MicActivity::decode(*stored), a);
}

}  // namespace
}  // namespace quill
