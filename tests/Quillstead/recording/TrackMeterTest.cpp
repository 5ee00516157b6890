/*
 * Checks TrackMeter's peak scan over interleaved and planar float buffers, including buffers with
 * no frames or missing data. It also checks the running counts of frames, audible frames and
 * highest peak, and the recent peak that each take resets while the totals stay.
 */
#include "recording/TrackMeter.h"

#include <gtest/gtest.h>

#include <vector>

namespace quill {
namespace {

TEST(TrackMeter, PeakScansEveryChannelOfBothLayouts) {
  const std::vector<float> interleaved{0.1f, -0.2f, 0.05f, 0.7f, -0.3f, 0.0f};
  const std::vector<float> left{0.1f, -0.9f, 0.2f};
  const std::vector<float> right{0.3f, 0.4f, -0.5f};
  // Planar buffers take one pointer per channel, and missing has a null second channel.
  const float* planes[] = {left.data(), right.data()};
  const float* missing[] = {left.data(), nullptr};

  struct Case {
    const char* name;
    AudioBuffer buffer;
    float peak;
  };
  for (const Case& c : {
           // In interleaved data each frame holds one sample per channel. So 3 frames of 2
           // channels cover all six values and find 0.7 in the right channel, while 1 frame stops
           // after 0.1 and -0.2 and gives 0.2.
           Case{"interleaved stereo, peak in the right channel",
                AudioBuffer::interleavedFrames(interleaved.data(), 3, 2, 48000), 0.7f},
           Case{"interleaved, frame length limits the scan",
                AudioBuffer::interleavedFrames(interleaved.data(), 1, 2, 48000), 0.2f},
           Case{"non-interleaved, negative peak counts by magnitude",
                AudioBuffer::planarFrames(planes, 3, 48000), 0.9f},
           Case{"no frames", AudioBuffer::planarFrames(planes, 0, 48000), 0.0f},
           Case{"no float data", AudioBuffer::interleavedFrames(nullptr, 3, 2, 48000), 0.0f},
           Case{"a channel without data", AudioBuffer::planarFrames(missing, 3, 48000), 0.0f},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_FLOAT_EQ(TrackMeter::peak(c.buffer), c.peak);
  }
}

TEST(TrackMeter, CountsFramesAudibleFramesAndPeaks) {
  struct Step {
    float amplitude;
    std::int64_t frames;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    TrackMeter::Counts counts;
    float recentPeak;
  };
  for (const Case& c : {
           // Audible means a peak strictly above 0.001, and an audible buffer adds all its frames.
           // In the last row that is 100 + 300 audible frames out of 600, with 0.5 kept as the
           // highest peak.
           Case{"nothing fed", {}, {0, 0, 0}, 0},
           Case{
               "a peak of exactly 0.001 is not audible", {{0.001f, 480}}, {480, 0, 0.001f}, 0.001f},
           Case{"just above the threshold is audible",
                {{0.0011f, 480}},
                {480, 480, 0.0011f},
                0.0011f},
           Case{"totals add up, the highest peak stays",
                {{0.5f, 100}, {0.0f, 200}, {0.25f, 300}},
                {600, 400, 0.5f},
                0.5f},
       }) {
    SCOPED_TRACE(c.name);
    TrackMeter meter;
    for (const Step& s : c.steps) {
      std::vector<float> samples(static_cast<std::size_t>(s.frames), 0.0f);
      // Each step is one mono buffer of silence with a single negative sample in the middle, so
      // the peak counts by magnitude. The empty check keeps a zero-frame step from indexing.
      if (!samples.empty()) samples[samples.size() / 2] = -s.amplitude;
      meter.add(AudioBuffer::interleavedFrames(samples.data(), s.frames, 1, 48000));
    }
    EXPECT_EQ(meter.counts(), c.counts);
    EXPECT_FLOAT_EQ(meter.takeRecentPeak(), c.recentPeak);
    EXPECT_EQ(meter.takeRecentPeak(), 0.0f) << "taking the recent peak starts a new stretch";
    EXPECT_EQ(meter.counts(), c.counts) << "taking the recent peak leaves the totals alone";
  }
}

}  // namespace
}  // namespace quill
