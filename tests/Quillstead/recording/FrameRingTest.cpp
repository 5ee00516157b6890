/*
 * Checks FrameRing, a ring that holds whole interleaved frames. Pushing and popping across the end
 * of its storage keeps frames in order. A push that does not fit stops at capacity, and the rest
 * is counted by takeDropped(), which resets on each read; skip() discards the oldest frames.
 */
#include "recording/FrameRing.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace quill {
namespace {

TEST(FrameRing, KeepsWholeFramesInOrderAcrossTheWrap) {
  FrameRing ring(4, 2);
  ASSERT_EQ(ring.capacity(), 4u);
  std::vector<float> in(6);
  std::iota(in.begin(), in.end(), 1.0f);  // three stereo frames
  std::vector<float> out(8, 0);

  EXPECT_EQ(ring.push(in.data(), 3), 3u);
  EXPECT_EQ(ring.pop(out.data(), 2), 2u);
  EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 4), (std::vector<float>{1, 2, 3, 4}));
  // Three more frames wrap past the end of the storage.
  EXPECT_EQ(ring.push(in.data(), 3), 3u);
  EXPECT_EQ(ring.available(), 4u);
  EXPECT_EQ(ring.pop(out.data(), 8), 4u);
  // The pop returns four frames and fills all eight floats: first the third frame (5, 6) left from
  // the first push, then the whole second push in order.
  EXPECT_EQ(out, (std::vector<float>{5, 6, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(ring.takeDropped(), 0u);
}

TEST(FrameRing, CountsWhatDidNotFitAndSkipsOldest) {
  FrameRing ring(4, 1);
  std::vector<float> in = {1, 2, 3, 4, 5, 6};
  // With four mono frames of room, the first four samples are stored and the last two count as
  // dropped.
  EXPECT_EQ(ring.push(in.data(), 6), 4u);
  EXPECT_EQ(ring.takeDropped(), 2u);
  EXPECT_EQ(ring.takeDropped(), 0u);
  ring.skip(3);
  float out[4] = {};
  // Skipping three of the stored 1, 2, 3, 4 leaves only the 4.
  EXPECT_EQ(ring.pop(out, 4), 1u);
  EXPECT_EQ(out[0], 4);
  // Skipping more frames than the ring holds empties it without an error.
  ring.skip(10);
  EXPECT_EQ(ring.available(), 0u);
}

}  // namespace
}  // namespace quill
