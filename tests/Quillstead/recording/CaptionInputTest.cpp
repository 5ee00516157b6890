/*
 * Tests the caption audio path. It covers LinearResampler's conversion to 16 kHz, and
 * CaptionInput's mono downmix, on/off gate, ten-second cap and zero-padded take. It also covers
 * CaptionMix's 16-bit PCM encoding. Expected values come from ramps and small constants, so each
 * checked sample can be traced to an input position.
 */
#include "recording/CaptionInput.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

namespace quill {
namespace {

// Returns start, start+1, and so on for n values. For example ramp(1001) is 1 to 1001, so a
// sample's value shows where it came from.
std::vector<float> ramp(std::size_t n, float start = 1.0f) {
  std::vector<float> v(n);
  std::iota(v.begin(), v.end(), start);
  return v;
}

TEST(LinearResampler, CountsAndCarryOver) {
  struct Case {
    const char* name;
    double rate;
    std::vector<std::size_t> buffers;  // input sizes fed one after the other
    std::vector<std::size_t> outputs;  // output sizes per buffer
  };
  // Output counts follow the ratio 16000/rate. At 48 kHz, 4800 inputs give 1600 outputs, and at 8
  // kHz, 5 inputs give 10. At 44.1 kHz, 100 inputs are about 36.3 outputs, so the counts vary
  // between 36 and 37 as the fractional position carries from buffer to buffer. A rate of 0 or
  // below returns nothing.
  for (const Case& c : {
           Case{"48 kHz: one output every third input", 48000, {4800, 4800}, {1600, 1600}},
           Case{"16 kHz: one for one", 16000, {10, 10}, {10, 10}},
           Case{"44.1 kHz carries the fraction across buffers",
                44100,
                {100, 100, 100, 100},
                {37, 36, 36, 37}},
           Case{"8 kHz: two outputs per input", 8000, {5}, {10}},
           Case{"rate 0 yields nothing and returns", 0, {100}, {0}},
           Case{"negative rate yields nothing", -48000, {100}, {0}},
       }) {
    SCOPED_TRACE(c.name);
    // A fresh resampler for each case, so no position carries over between cases.
    LinearResampler r(c.rate);
    for (std::size_t i = 0; i < c.buffers.size(); ++i)
      EXPECT_EQ(r.process(ramp(c.buffers[i])).size(), c.outputs[i]) << "buffer " << i;
  }
}

TEST(LinearResampler, InterpolatesContinuouslyAcrossBuffers) {
  // 8 kHz input: each output lies halfway between the previous and the current input.
  LinearResampler r(8000);
  // Before any input the previous sample is 0, so input 2 gives 0 and 1, and input 4 gives 2 and
  // 3. The second call starts from 4, the last input of the first call.
  EXPECT_EQ(r.process(std::vector<float>{2.0f, 4.0f}), (std::vector<float>{0, 1, 2, 3}));
  EXPECT_EQ(r.process(std::vector<float>{6.0f}), (std::vector<float>{4, 5}));
  // 16 kHz passes through, one sample behind: a fresh resampler starts at 0.
  LinearResampler same(16000);
  // At equal rates each output is the previous input. The first output is the starting 0, and the
  // last input, 1.0, waits for the next call.
  EXPECT_EQ(same.process(std::vector<float>{0.5f, -0.25f, 1.0f}),
            (std::vector<float>{0.0f, 0.5f, -0.25f}));
}

TEST(CaptionInput, MonoIsThePlainAverageOfTheChannels) {
  // Stereo frames (1, 0) and (0.5, -0.5) average to 0.5 and 0. With the third channel, (1+0+0.5)/3
  // = 0.5 and (0.5-0.5+0)/3 = 0, so all channels are averaged, not just the first two.
  const std::vector<float> interleaved{1.0f, 0.0f, 0.5f, -0.5f};
  const std::vector<float> left{1.0f, 0.5f}, right{0.0f, -0.5f}, third{0.5f, 0.0f};
  const float* two[] = {left.data(), right.data()};
  const float* three[] = {left.data(), right.data(), third.data()};
  const float* one[] = {left.data()};
  struct Case {
    const char* name;
    AudioBuffer buffer;
    std::optional<std::vector<float>> mono;
  };
  for (const Case& c : {
           Case{"interleaved stereo",
                AudioBuffer::interleavedFrames(interleaved.data(), 2, 2, 48000),
                std::vector<float>{0.5f, 0.0f}},
           Case{"non-interleaved stereo", AudioBuffer::planarFrames(two, 2, 48000),
                std::vector<float>{0.5f, 0.0f}},
           Case{"non-interleaved three channels", AudioBuffer::planarFrames(three, 2, 48000),
                std::vector<float>{0.5f, 0.0f}},
           Case{"non-interleaved mono passes through", AudioBuffer::planarFrames(one, 2, 48000),
                std::vector<float>{1.0f, 0.5f}},
           Case{"no frames", AudioBuffer::planarFrames(two, 0, 48000), std::nullopt},
           Case{"no channels", AudioBuffer::interleavedFrames(interleaved.data(), 2, 0, 48000),
                std::nullopt},
           Case{"no float data", AudioBuffer::interleavedFrames(nullptr, 2, 2, 48000),
                std::nullopt},
       }) {
    SCOPED_TRACE(c.name);
    // A buffer with no frames, no channels or a null data pointer yields nullopt rather than an
    // empty vector.
    EXPECT_EQ(CaptionInput::mono(c.buffer), c.mono);
  }
}

TEST(CaptionInput, TakesInOnlyWhileOnAndKeepsTheNewestTenSeconds) {
  // Each add of these 4800 stereo frames at 48 kHz gives 1600 mono samples at 16 kHz.
  std::vector<float> stereo(4800 * 2, 0.25f);
  const AudioBuffer b48 = AudioBuffer::interleavedFrames(stereo.data(), 4800, 2, 48000);

  CaptionInput input;
  input.add(b48);
  EXPECT_EQ(input.waiting(), 0u) << "an input that is off drops the buffer";
  EXPECT_FALSE(input.snapshot().resampler) << "and converts nothing";

  input.start();
  input.add(b48);
  EXPECT_EQ(input.waiting(), 1600u);
  input.add(b48);
  EXPECT_EQ(input.waiting(), 3200u);

  // A change of rate restarts the resampler at 0: its first output is 0 again.
  std::vector<float> mono16(10, 0.5f);
  input.add(AudioBuffer::interleavedFrames(mono16.data(), 10, 1, 16000));
  CaptionInput::State s = input.snapshot();
  EXPECT_EQ(s.rate, 16000);
  // The total is 3200 plus 10 from the 16 kHz buffer. Index 3200 holds the restarted resampler's
  // 0, and 3201 holds the first input, 0.5.
  ASSERT_EQ(s.samples.size(), 3210u);
  EXPECT_EQ(s.samples[3200], 0.0f);
  EXPECT_EQ(s.samples[3201], 0.5f);

  // A rate of 0 is dropped without touching the resampler.
  input.add(AudioBuffer::interleavedFrames(mono16.data(), 10, 1, 0));
  EXPECT_EQ(input.waiting(), 3210u);
  EXPECT_EQ(input.snapshot().rate, 16000);

  // 200,000 more samples leave exactly the newest 160,000, the last one newest.
  std::vector<float> big = ramp(200000);
  // The rate stays at 16 kHz, so the outputs are 0.5 (the last earlier input) and then 1 to
  // 199999. Added to the 3210 already waiting that makes 203210 samples, cut to the newest 160000;
  // the kept run starts at combined index 43210, which holds 40000.
  input.add(AudioBuffer::interleavedFrames(big.data(), 200000, 1, 16000));
  s = input.snapshot();
  ASSERT_EQ(s.samples.size(), CaptionInput::sampleLimit);
  EXPECT_EQ(s.samples.back(), 199999.0f) << "one sample behind the input";
  EXPECT_EQ(s.samples.front(), 40000.0f);

  // stop discards the waiting samples, and adds after it are dropped.
  input.stop();
  EXPECT_EQ(input.waiting(), 0u);
  EXPECT_TRUE(input.snapshot().resampler) << "the resampler survives a stop";
  input.add(b48);
  EXPECT_EQ(input.waiting(), 0u);
}

TEST(CaptionInput, TakeReturnsExactlyTheCountPaddedWithZeros) {
  CaptionInput input;
  input.start();
  std::vector<float> samples = ramp(1001);
  input.add(AudioBuffer::interleavedFrames(samples.data(), 1001, 1, 16000));
  ASSERT_EQ(input.waiting(), 1001u);
  // The first output is the resampler's starting 0, which leaves 1 to 1000 waiting.
  EXPECT_EQ(input.take(1), std::vector<float>{0.0f});
  // Asking for more than is waiting returns the 1000 real samples followed by 3000 zeros, and
  // empties the input.
  const std::vector<float> got = input.take(4000);
  ASSERT_EQ(got.size(), 4000u);
  EXPECT_EQ(got[0], 1.0f);
  EXPECT_EQ(got[999], 1000.0f);
  EXPECT_EQ(got[1000], 0.0f);
  EXPECT_EQ(got[3999], 0.0f);
  EXPECT_EQ(input.waiting(), 0u);
  EXPECT_TRUE(input.take(0).empty());
}

TEST(CaptionMix, SumsAndClipsToSixteenBitLittleEndian) {
  struct Case {
    const char* name;
    std::vector<float> mic, system;
    std::vector<std::int16_t> samples;
  };
  for (const Case& c : {
           // Each sum is clipped to [-1, 1], then positive values are scaled by 32767 and negative
           // ones by 32768, truncating toward zero. So 0.5 gives 16383 (16383.5 cut), -0.5 gives
           // -16384 and 0.25 gives 8191, while NaN comes out as 32767.
           Case{"sum above 1 is clipped", {0.5f}, {0.75f}, {32767}},
           Case{"-1 is the lowest sample", {-1.0f}, {}, {-32768}},
           Case{"below -1 is clipped", {-0.75f}, {-0.5f}, {-32768}},
           Case{"negative half", {-0.5f}, {}, {-16384}},
           Case{"positive half truncates toward zero", {0.5f}, {}, {16383}},
           Case{"exactly 1", {}, {1.0f}, {32767}},
           Case{"not a number", {NAN}, {}, {32767}},
           Case{"the shorter list is padded with silence", {0.25f, 0.25f}, {0.25f}, {16383, 8191}},
           Case{"both empty", {}, {}, {}},
       }) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> bytes = CaptionMix::pcm16(c.mic, c.system);
    // Two bytes per sample, so the output follows the longer of the two inputs.
    ASSERT_EQ(bytes.size(), 2 * c.samples.size());
    for (std::size_t i = 0; i < c.samples.size(); ++i) {
      // Taken from the uint16 bit pattern, so negative samples are compared as their
      // two's-complement bytes, low byte first.
      const auto u = static_cast<std::uint16_t>(c.samples[i]);
      EXPECT_EQ(bytes[2 * i], u & 0xff) << "low byte first, sample " << i;
      EXPECT_EQ(bytes[2 * i + 1], u >> 8) << "sample " << i;
    }
  }
}

}  // namespace
}  // namespace quill
