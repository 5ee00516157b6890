/*
 * Measures each buffer's largest absolute sample and folds it into running totals and into a
 * recent peak that the reader takes and resets. Totals and recent peak sit under separate locks.
 */
#include "recording/TrackMeter.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace quill {
namespace {

float maxMagnitude(const float* samples, std::int64_t count) {
  float m = 0;
  for (std::int64_t i = 0; i < count; ++i) m = std::max(m, std::fabs(samples[i]));
  return m;
}

}  // namespace

// Interleaved samples are scanned as one run of frames times channels, planar ones plane by plane;
// no float data or no frames gives 0.
float TrackMeter::peak(const AudioBuffer& buffer) {
  if (!buffer.hasFloatData() || buffer.frameLength <= 0) return 0;
  if (buffer.interleaved)
    return maxMagnitude(buffer.samples, buffer.frameLength * buffer.channelCount);
  float p = 0;
  for (std::uint32_t c = 0; c < buffer.channelCount; ++c)
    p = std::max(p, maxMagnitude(buffer.planes[c], buffer.frameLength));
  return p;
}

void TrackMeter::add(const AudioBuffer& buffer) {
  // A negative frameLength counts as zero frames.
  const std::int64_t n = std::max<std::int64_t>(buffer.frameLength, 0);
  const float p = peak(buffer);
  {
    std::lock_guard lock(countsLock_);
    counts_.frames += n;
    // The whole buffer counts as audible when its peak passes the threshold: 480 frames with one
    // sample at 0.01 add 480.
    if (p > audibleThreshold) counts_.audibleFrames += n;
    counts_.maxPeak = std::max(counts_.maxPeak, p);
  }
  // Taken only after the counts lock is released, so the two are never held together.
  std::lock_guard lock(peakLock_);
  recentPeak_ = std::max(recentPeak_, p);
}

TrackMeter::Counts TrackMeter::counts() const {
  std::lock_guard lock(countsLock_);
  return counts_;
}

float TrackMeter::takeRecentPeak() {
  std::lock_guard lock(peakLock_);
  return std::exchange(recentPeak_, 0.0f);
}

}  // namespace quill
