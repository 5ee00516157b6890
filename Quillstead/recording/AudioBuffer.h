#pragma once

#include <cstdint>
#include <span>

namespace quill {

// A borrowed view of one captured buffer of 32-bit float samples, as the recorders
// hand it to the track file, the meter and the caption input. It owns nothing: the
// samples belong to the caller for the duration of the call that receives the view.
//
// Interleaved: `samples` points at frameLength x channelCount samples, frame by frame.
// Non-interleaved: `planes` holds one pointer per channel, frameLength samples each.
struct AudioBuffer {
  double sampleRate = 0;
  std::uint32_t channelCount = 0;
  std::int64_t frameLength = 0;
  bool interleaved = true;
  const float* samples = nullptr;
  std::span<const float* const> planes;

  static AudioBuffer interleavedFrames(const float* samples, std::int64_t frames,
                                       std::uint32_t channelCount, double sampleRate) {
    return AudioBuffer{sampleRate, channelCount, frames, true, samples, {}};
  }
  static AudioBuffer planarFrames(std::span<const float* const> planes, std::int64_t frames,
                                  double sampleRate) {
    return AudioBuffer{
        sampleRate, static_cast<std::uint32_t>(planes.size()), frames, false, nullptr, planes};
  }

  // False when the view carries no sample pointers for its channels.
  bool hasFloatData() const {
    if (interleaved) return samples != nullptr;
    if (planes.empty() || planes.size() < channelCount) return false;
    for (std::uint32_t c = 0; c < channelCount; ++c)
      if (planes[c] == nullptr) return false;
    return true;
  }
};

}  // namespace quill
