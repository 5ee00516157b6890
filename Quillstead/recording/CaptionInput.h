#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "recording/AudioBuffer.h"

namespace quill {

// Linear interpolation to 16 kHz, carrying its position and last sample from one
// buffer to the next so output positions stay continuous across buffers.
struct LinearResampler {
  static constexpr double targetRate = 16000;

  double ratio;  // input samples per output sample
  double pos = 0;
  float prev = 0;

  explicit LinearResampler(double inputRate) : ratio(inputRate / targetRate) {}

  // A ratio that is not a positive finite number yields nothing instead of looping.
  std::vector<float> process(std::span<const float> input);
};

// One track's live-caption buffer: mono 16 kHz samples, the newest ten seconds.
// add() runs on a recorder's audio thread; the rest on the main loop. Every call
// takes the input's own lock for one short read or change.
class CaptionInput {
 public:
  static constexpr std::size_t sampleLimit = 160000;

  struct State {
    bool on = false;
    std::optional<LinearResampler> resampler;
    double rate = 0;
    // Trimmed at the front on every write once full, so a deque keeps that cheap.
    std::deque<float> samples;
  };

  // Drops the buffer at once while the input is off.
  void add(const AudioBuffer& buffer);
  // The plain average of the buffer's channels; nothing for a buffer without frames,
  // channels or float data.
  static std::optional<std::vector<float>> mono(const AudioBuffer& buffer);

  void start();
  // Turns the input off and empties it; the resampler survives for the next start.
  void stop();
  std::size_t waiting() const;
  // Exactly n samples, oldest first, padded with zeros when fewer are waiting.
  std::vector<float> take(std::size_t n);

  State snapshot() const;

 private:
  mutable std::mutex lock_;
  State state_;
};

namespace CaptionMix {
// Sums the microphone's and the system audio's samples into 16-bit little-endian PCM.
std::vector<std::uint8_t> pcm16(std::span<const float> mic, std::span<const float> system);
}  // namespace CaptionMix

}  // namespace quill
