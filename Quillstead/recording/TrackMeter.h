#pragma once

#include <cstdint>
#include <mutex>

#include "recording/AudioBuffer.h"

namespace quill {

// Per-track totals and the most recent peak. Fed by a recorder's audio thread with
// every buffer written to the track file; read by the session on the main loop.
// Each field has its own lock, held for one short update or copy, never both at once.
class TrackMeter {
 public:
  struct Counts {
    std::int64_t frames = 0;
    std::int64_t audibleFrames = 0;
    float maxPeak = 0;
    bool operator==(const Counts&) const = default;
  };

  // A peak above this (-60 dBFS) counts as sound everywhere in the engine.
  static constexpr float audibleThreshold = 0.001f;

  // Audio thread only. Allocates nothing.
  void add(const AudioBuffer& buffer);
  static float peak(const AudioBuffer& buffer);

  Counts counts() const;
  // Returns the highest peak since the last take and starts a new stretch at 0.
  float takeRecentPeak();

 private:
  mutable std::mutex countsLock_;
  Counts counts_;
  std::mutex peakLock_;
  float recentPeak_ = 0;
};

}  // namespace quill
