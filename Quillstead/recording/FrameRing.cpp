/*
 * A single-producer, single-consumer ring of interleaved float frames. head_ and tail_ count every
 * frame ever written and read, and only the masked slot index wraps, so head minus tail is the
 * fill even after the counters overflow size_t. The producer copies frames and then publishes them
 * with a release store of head_. The consumer frees slots with a release store of tail_, and each
 * side reads the other's counter with acquire.
 */
#include "recording/FrameRing.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace quill {

// Capacity is rounded up to a power of two, at least 2, so masking picks the slot: a request for
// 4800 frames gives 8192 slots and mask_ 8191. At least one channel is kept.
FrameRing::FrameRing(std::size_t capacityFrames, std::uint32_t channels)
    : channels_(std::max<std::uint32_t>(channels, 1)),
      mask_(std::bit_ceil(std::max<std::size_t>(capacityFrames, 2)) - 1),
      samples_((mask_ + 1) * channels_, 0.0f) {}

std::size_t FrameRing::push(const float* samples, std::size_t frames) {
  const std::size_t head = head_.load(std::memory_order_relaxed);
  const std::size_t tail = tail_.load(std::memory_order_acquire);
  const std::size_t room = capacity() - (head - tail);
  const std::size_t n = std::min(frames, room);
  // With 6 slots free, a push of 10 frames stores 6 and adds 4 to dropped_.
  if (n < frames) dropped_.fetch_add(frames - n, std::memory_order_relaxed);
  for (std::size_t done = 0; done < n;) {
    const std::size_t at = (head + done) & mask_;
    // A copy stops at the buffer's end and resumes at slot 0, so each call makes at most two
    // memcpy calls.
    const std::size_t run = std::min(n - done, capacity() - at);
    std::memcpy(&samples_[at * channels_], samples + done * channels_,
                run * channels_ * sizeof(float));
    done += run;
  }
  head_.store(head + n, std::memory_order_release);
  return n;
}

std::size_t FrameRing::pop(float* out, std::size_t frames) {
  const std::size_t tail = tail_.load(std::memory_order_relaxed);
  const std::size_t head = head_.load(std::memory_order_acquire);
  const std::size_t n = std::min(frames, head - tail);
  for (std::size_t done = 0; done < n;) {
    const std::size_t at = (tail + done) & mask_;
    const std::size_t run = std::min(n - done, capacity() - at);
    std::memcpy(out + done * channels_, &samples_[at * channels_], run * channels_ * sizeof(float));
    done += run;
  }
  tail_.store(tail + n, std::memory_order_release);
  return n;
}

std::size_t FrameRing::available() const {
  return head_.load(std::memory_order_acquire) - tail_.load(std::memory_order_relaxed);
}

void FrameRing::skip(std::size_t frames) {
  const std::size_t tail = tail_.load(std::memory_order_relaxed);
  const std::size_t n = std::min(frames, available());
  tail_.store(tail + n, std::memory_order_release);
}

std::size_t FrameRing::takeDropped() { return dropped_.exchange(0, std::memory_order_relaxed); }

}  // namespace quill
