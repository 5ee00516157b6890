#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quill {

// A lock-free ring of interleaved float frames between one producer (the sound
// server's thread) and one consumer (a recorder's writer thread). Allocates only
// when made.
class FrameRing {
 public:
  FrameRing(std::size_t capacityFrames, std::uint32_t channels);

  std::uint32_t channels() const { return channels_; }
  std::size_t capacity() const { return mask_ + 1; }

  // Producer. Stores as many whole frames as fit and returns how many; the rest
  // is counted as dropped.
  std::size_t push(const float* samples, std::size_t frames);
  // Consumer. Moves up to `frames` frames to `out` and returns how many.
  std::size_t pop(float* out, std::size_t frames);
  // Consumer. Frames waiting now.
  std::size_t available() const;
  // Consumer. Discards up to `frames` of the oldest frames.
  void skip(std::size_t frames);
  // Any thread. Frames lost to a full ring since the last call.
  std::size_t takeDropped();

 private:
  std::uint32_t channels_;
  std::size_t mask_;
  std::vector<float> samples_;
  std::atomic<std::size_t> head_{0};  // frames written, producer-owned
  std::atomic<std::size_t> tail_{0};  // frames read, consumer-owned
  std::atomic<std::size_t> dropped_{0};
};

}  // namespace quill
