/*
 * Turns captured buffers into a mono 16 kHz stream for live captions, and sums two sample streams
 * into 16-bit PCM. add() averages channels with mono() outside the lock, then resamples with a
 * resampler kept in the shared state and appends to a deque trimmed to the newest sampleLimit
 * samples. start() and stop() gate add(); take() hands out fixed-size chunks.
 */
#include "recording/CaptionInput.h"

#include <algorithm>
#include <cmath>

namespace quill {

std::vector<float> LinearResampler::process(std::span<const float> input) {
  std::vector<float> out;
  // A rate of 0 would never advance `pos`; such a buffer carries no usable time base.
  if (!(ratio > 0) || !std::isfinite(ratio)) return out;
  // About input/ratio outputs, plus slack for the position carried over from the previous buffer.
  out.reserve(static_cast<std::size_t>(double(input.size()) / ratio) + 2);
  for (float x : input) {
    // Outputs fall between prev and x at fraction pos; with 48 kHz input (ratio 3), pos runs 0, 3,
    // 2, 1, 0, so one output per three inputs.
    while (pos < 1) {
      out.push_back(prev + (x - prev) * static_cast<float>(pos));
      pos += ratio;
    }
    // Steps to the next input sample; the remainder of pos carries into the next call.
    pos -= 1;
    prev = x;
  }
  return out;
}

std::optional<std::vector<float>> CaptionInput::mono(const AudioBuffer& buffer) {
  const std::int64_t frames = buffer.frameLength;
  const std::uint32_t channels = buffer.channelCount;
  if (frames <= 0 || channels == 0) return std::nullopt;
  // Also rejects planar views with fewer planes than channelCount.
  if (!buffer.hasFloatData()) return std::nullopt;
  std::vector<float> out(static_cast<std::size_t>(frames), 0.0f);
  if (buffer.interleaved) {
    for (std::int64_t i = 0; i < frames; ++i) {
      float sum = 0;
      for (std::uint32_t c = 0; c < channels; ++c) sum += buffer.samples[i * channels + c];
      out[i] = sum / static_cast<float>(channels);
    }
  } else {
    for (std::uint32_t c = 0; c < channels; ++c)
      for (std::int64_t i = 0; i < frames; ++i) out[i] += buffer.planes[c][i];
    // With a single plane the sum is already the sample, so no division is needed.
    if (channels >= 2)
      for (float& v : out) v /= static_cast<float>(channels);
  }
  return out;
}

void CaptionInput::add(const AudioBuffer& buffer) {
  {
    std::lock_guard lock(lock_);
    // Early exit while off, so no averaging is done for a dropped buffer.
    if (!state_.on) return;
  }
  std::optional<std::vector<float>> samples = mono(buffer);
  if (!samples) return;
  const double rate = buffer.sampleRate;
  // The recorders never deliver a rate of 0 or below; such a buffer has no time base to
  // resample from, so it is dropped rather than turned into a resampler that cannot advance.
  if (!(rate > 0) || !std::isfinite(rate)) return;

  std::lock_guard lock(lock_);
  // Checked again: stop() may have run while the samples were being averaged without the lock.
  if (!state_.on) return;
  // A new input rate rebuilds the resampler, so pos and prev restart at zero.
  if (!state_.resampler || state_.rate != rate) {
    state_.resampler.emplace(rate);
    state_.rate = rate;
  }
  std::vector<float> out = state_.resampler->process(*samples);
  state_.samples.insert(state_.samples.end(), out.begin(), out.end());
  // Keeps the newest 160000 samples, ten seconds at 16 kHz.
  if (state_.samples.size() > sampleLimit)
    state_.samples.erase(state_.samples.begin(),
                         state_.samples.end() - static_cast<std::ptrdiff_t>(sampleLimit));
}

void CaptionInput::start() {
  std::lock_guard lock(lock_);
  state_.on = true;
}

void CaptionInput::stop() {
  std::lock_guard lock(lock_);
  state_.on = false;
  // The resampler and its rate stay; the next add() at the same rate carries on from the old pos
  // and prev.
  state_.samples.clear();
}

std::size_t CaptionInput::waiting() const {
  std::lock_guard lock(lock_);
  return state_.samples.size();
}

std::vector<float> CaptionInput::take(std::size_t n) {
  std::lock_guard lock(lock_);
  const std::size_t k = std::min(n, state_.samples.size());
  std::vector<float> out(state_.samples.begin(),
                         state_.samples.begin() + static_cast<std::ptrdiff_t>(k));
  state_.samples.erase(state_.samples.begin(),
                       state_.samples.begin() + static_cast<std::ptrdiff_t>(k));
  // With n = 4 and two samples a and b waiting, this returns a, b, 0, 0 and leaves the queue
  // empty.
  out.resize(n, 0.0f);
  return out;
}

CaptionInput::State CaptionInput::snapshot() const {
  std::lock_guard lock(lock_);
  // Copies the whole state, deque included, while holding the lock.
  return state_;
}

std::vector<std::uint8_t> CaptionMix::pcm16(std::span<const float> a, std::span<const float> b) {
  // Output length follows the longer span; the shorter one counts as silence past its end.
  const std::size_t n = std::max(a.size(), b.size());
  std::vector<std::uint8_t> out;
  out.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    const float v = (i < a.size() ? a[i] : 0.0f) + (i < b.size() ? b[i] : 0.0f);
    std::int16_t s;
    // NaN maps to the positive maximum.
    if (v >= 1 || std::isnan(v))
      s = 32767;
    else if (v < -1)
      s = -32768;
    else
      // -1.0 maps to -32768 and +1.0 to 32767: the two halves use their own scale.
      s = static_cast<std::int16_t>(v < 0 ? v * 32768.0f : v * 32767.0f);
    // Low byte first, with two's complement preserved through the unsigned cast.
    const auto u = static_cast<std::uint16_t>(s);
    out.push_back(static_cast<std::uint8_t>(u & 0xff));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return out;
}

}  // namespace quill
