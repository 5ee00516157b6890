#include "recording/CaptureWriter.h"

#include <algorithm>
#include <cmath>

namespace quill {

namespace {

constexpr auto kPassInterval = std::chrono::milliseconds(50);
constexpr std::size_t kBlockFrames = 4096;
constexpr double kRingSeconds = 4.0;
// On the clock, inputs get this long to deliver before their share counts as silence.
constexpr double kLagSeconds = 0.2;
// An input further ahead than this (its clock runs fast) is cut back to the lag.
constexpr double kBacklogSeconds = 0.7;
// A placed track waits this long, from its stream's first frames, for the server to
// date them.
constexpr auto kPlaceWait = std::chrono::seconds(1);
// At the end, a placed track waits this long for sound the server still owes.
constexpr auto kEndWait = std::chrono::milliseconds(750);

}  // namespace

CaptureWriter::CaptureWriter(Track track, Timing timing, CaptureClock clock,
                             std::function<void()> beforePass)
    : track_(std::move(track)),
      timing_(timing),
      clock_(clock ? std::move(clock) : CaptureClock(&std::chrono::steady_clock::now)),
      beforePass_(std::move(beforePass)),
      blockFrames_(kBlockFrames),
      lagFrames_(static_cast<std::size_t>(track_.format.rate * kLagSeconds)),
      backlogFrames_(static_cast<std::size_t>(track_.format.rate * kBacklogSeconds)),
      mix_(kBlockFrames * std::max<std::uint32_t>(track_.format.channels, 1)),
      scratch_(mix_.size()) {}

CaptureWriter::~CaptureWriter() { finish(); }

void CaptureWriter::placeOnClock(std::chrono::steady_clock::time_point start,
                                 FirstFrameTime firstFrameTime) {
  std::lock_guard guard(lock_);
  if (running_) return;
  origin_ = start;
  firstFrameTime_ = std::move(firstFrameTime);
}

void CaptureWriter::endAt(std::chrono::steady_clock::time_point end) {
  std::lock_guard guard(lock_);
  if (!endAt_) endAt_ = end;
}

std::shared_ptr<FrameRing> CaptureWriter::makeRing() const {
  return std::make_shared<FrameRing>(static_cast<std::size_t>(track_.format.rate * kRingSeconds),
                                     track_.format.channels);
}

void CaptureWriter::addInput(std::shared_ptr<FrameRing> ring) {
  std::lock_guard guard(inputsLock_);
  inputs_.push_back(std::move(ring));
}

void CaptureWriter::removeInput(const FrameRing* ring) {
  std::lock_guard guard(inputsLock_);
  std::erase_if(inputs_, [ring](const auto& r) { return r.get() == ring; });
}

void CaptureWriter::start() {
  std::lock_guard guard(lock_);
  if (running_ || stopping_) return;
  startedAt_ = origin_ ? *origin_ : clock_();
  running_ = true;
  thread_ = std::thread([this] { run(); });
}

void CaptureWriter::catchUpWithClock() { catchUp_.store(true); }

void CaptureWriter::setPaused(bool paused) {
  {
    std::lock_guard guard(lock_);
    if (paused_.load() == paused) return;
    if (paused) {
      pausedAt_ = clock_();
    } else {
      pausedTotal_ += clock_() - pausedAt_;
    }
    paused_.store(paused);
  }
  if (paused) sync();
}

void CaptureWriter::sync() {
  std::unique_lock guard(lock_);
  if (!running_) return;
  const std::uint64_t asked = ++passesAsked_;
  wake_.notify_all();
  passDone_.wait(guard, [&] { return passesDone_ >= asked || !running_; });
}

void CaptureWriter::finish() {
  {
    std::lock_guard guard(lock_);
    if (!running_) return;
    if (origin_ && !endAt_) endAt_ = clock_();
    stopping_ = true;
    wake_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

void CaptureWriter::run() {
  std::unique_lock guard(lock_);
  for (;;) {
    wake_.wait_for(guard, kPassInterval, [&] { return stopping_ || passesAsked_ > passesDone_; });
    const bool last = stopping_;
    const std::uint64_t asked = passesAsked_;
    guard.unlock();
    if (beforePass_ && !last) beforePass_();
    pass(last);
    guard.lock();
    passesDone_ = std::max(passesDone_, asked);
    if (last) {
      running_ = false;
      passDone_.notify_all();
      return;
    }
    passDone_.notify_all();
  }
}

std::int64_t CaptureWriter::dueFrames() { return framesAt(clock_()); }

std::int64_t CaptureWriter::framesAt(std::chrono::steady_clock::time_point end) {
  std::lock_guard guard(lock_);
  if (paused_.load()) end = std::min(end, pausedAt_);
  auto active = end - startedAt_ - pausedTotal_;
  double seconds = std::chrono::duration<double>(active).count();
  if (seconds <= 0) return 0;
  return static_cast<std::int64_t>(seconds * track_.format.rate);
}

void CaptureWriter::pass(bool last) {
  const bool paused = paused_.load();
  // The first pass that sees a pause still writes what was captured before it;
  // every later one throws away what straggled in.
  const bool drop = paused && pauseSeen_;
  pauseSeen_ = paused;

  std::lock_guard inputs(inputsLock_);
  for (const auto& ring : inputs_) {
    if (std::size_t lost = ring->takeDropped())
      track_.log->error("capture fell behind: ", lost, " frames dropped");
  }

  if (timing_ == Timing::asCaptured && origin_) {
    if (drop) {
      for (const auto& ring : inputs_) ring->skip(ring->available());
      if (!last) return;
    }
    writePlaced(last);
    return;
  }

  if (timing_ == Timing::asCaptured) {
    std::size_t ready = 0;
    for (const auto& ring : inputs_) ready += ring->available();
    // A stream opened anew may take a while to deliver: the silence is measured when
    // its first frames are here, as the time up to now less what they cover.
    if (!paused && ready > 0 && catchUp_.exchange(false)) {
      const std::int64_t behind = dueFrames() - written_ - static_cast<std::int64_t>(ready);
      // Within the lag the track is only as late as the server's buffering.
      if (behind > static_cast<std::int64_t>(lagFrames_)) writeSilence(behind);
    }
    for (const auto& ring : inputs_) {
      if (drop) {
        ring->skip(ring->available());
        continue;
      }
      while (std::size_t n = ring->pop(scratch_.data(), blockFrames_)) emit(scratch_.data(), n);
    }
    return;
  }

  if (drop) {
    for (const auto& ring : inputs_) ring->skip(ring->available());
  }
  // An input far ahead of the others (a stream that piled up while we were busy) is
  // cut back, so the application's streams stay close together.
  for (const auto& ring : inputs_) {
    if (ring->available() > backlogFrames_) ring->skip(ring->available() - lagFrames_);
  }
  // While the application plays, the track follows its streams, which run on the
  // sound server's clock like the microphone track; the wall clock only fills the
  // stretches where nothing arrives, a little late so a stream that is about to
  // deliver is not cut by silence.
  std::size_t ready = 0;
  for (const auto& ring : inputs_) ready = std::max(ready, ring->available());
  for (std::size_t done = 0; done < ready;) {
    const std::size_t k = std::min(ready - done, blockFrames_);
    mixBlock(k);
    done += k;
  }
  if (drop && !last) return;
  std::optional<std::chrono::steady_clock::time_point> end;
  if (last) {
    std::lock_guard guard(lock_);
    end = endAt_;
  }
  const std::int64_t due = end ? framesAt(*end) : dueFrames();
  // Pausing stops the clock, so everything up to the pause is written at once.
  const std::int64_t target =
      ready > 0 && !last ? written_
                         : (last || paused ? due : due - static_cast<std::int64_t>(lagFrames_));
  while (written_ < target)
    mixBlock(static_cast<std::size_t>(std::min<std::int64_t>(target - written_, blockFrames_)));
  if (paused) {
    for (const auto& ring : inputs_) ring->skip(ring->available());
  }
}

// Caller holds inputsLock_. Puts the stream's first frame where the server dates it;
// false while the frames wait for that date.
bool CaptureWriter::place(bool last) {
  std::size_t ready = 0;
  for (const auto& ring : inputs_) ready += ring->available();
  if (ready == 0 && !last) return false;
  const double rate = track_.format.rate;
  const auto now = clock_();
  if (!firstSeenAt_ && ready > 0) {
    firstSeenAt_ = now;
    // Should the server never date them, the frames waiting now are taken to have been
    // captured just before they came, not at Record: a server that delivers late keeps
    // its sound where it was heard.
    arrivedAt_ = now - std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(static_cast<double>(ready) / rate));
  }
  auto first = firstFrameTime_ ? firstFrameTime_() : std::nullopt;
  if (!first && !last && firstSeenAt_ && now - *firstSeenAt_ < kPlaceWait) return false;
  if (!first && firstFrameTime_) first = arrivedAt_;
  placed_ = true;
  if (!first) return true;
  const auto offset = static_cast<std::int64_t>(
      std::llround(std::chrono::duration<double>(*first - startedAt_).count() * rate));
  if (offset > 0) {
    // Sound from before the stream began cannot be had: silence keeps the track in time.
    // It is written as the clock reaches it, like the frames after it: a monitor dates
    // its first frame when the sink will play it, which may be after Stop.
    silencePending_ = std::min<std::int64_t>(offset, dueFrames() + static_cast<std::int64_t>(rate));
  } else {
    // What the server had buffered from before Record is not the meeting's.
    skipPending_ = -offset;
  }
  return true;
}

// Caller holds inputsLock_. Writes the frames up to the clock, and at the end up to the
// end, filling with silence what the server never delivered.
void CaptureWriter::writePlaced(bool last) {
  const auto skipEarly = [&] {
    for (const auto& ring : inputs_) {
      if (skipPending_ <= 0) break;
      const auto n = std::min<std::int64_t>(skipPending_, static_cast<std::int64_t>(ring->available()));
      ring->skip(static_cast<std::size_t>(n));
      skipPending_ -= n;
    }
  };
  const auto ready = [&] {
    std::size_t n = 0;
    for (const auto& ring : inputs_) n += ring->available();
    return static_cast<std::int64_t>(n);
  };
  if (!placed_ && !place(last)) return;
  skipEarly();

  std::optional<std::chrono::steady_clock::time_point> end;
  {
    std::lock_guard guard(lock_);
    end = endAt_;
  }
  // Once the end is known, no pass writes past it: the other track's recorder may still
  // be finishing while the clock runs on.
  const std::int64_t limit =
      end ? (last ? framesAt(*end) : std::min(framesAt(*end), dueFrames())) : dueFrames();
  if (silencePending_ > 0 && written_ < limit) {
    const std::int64_t n = std::min(silencePending_, limit - written_);
    writeSilence(n);
    silencePending_ -= n;
  }
  if (silencePending_ > 0) return;
  // A stream opened anew after the server came back: silence stands for the time it
  // was gone, measured once its first frames are here.
  if (!paused_.load() && ready() > 0 && catchUp_.exchange(false)) {
    const std::int64_t behind = limit - written_ - ready();
    if (behind > static_cast<std::int64_t>(lagFrames_)) writeSilence(behind);
  }
  if (last && !paused_.load()) {
    // Real time, whatever clock places the track: this waits on the server.
    const auto deadline = std::chrono::steady_clock::now() + kEndWait;
    while (written_ + ready() < limit && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      skipEarly();
    }
  }
  for (const auto& ring : inputs_) {
    while (written_ < limit) {
      const auto want = static_cast<std::size_t>(
          std::min<std::int64_t>(limit - written_, static_cast<std::int64_t>(blockFrames_)));
      const std::size_t n = ring->pop(scratch_.data(), want);
      if (n == 0) break;
      emit(scratch_.data(), n);
    }
  }
  if (last && written_ < limit) writeSilence(limit - written_);
}

// Caller holds inputsLock_. Sums up to `k` frames of every input, silence for the rest.
void CaptureWriter::mixBlock(std::size_t k) {
  const std::uint32_t channels = std::max<std::uint32_t>(track_.format.channels, 1);
  std::fill_n(mix_.begin(), k * channels, 0.0f);
  for (const auto& ring : inputs_) {
    const std::size_t n = ring->pop(scratch_.data(), k);
    for (std::size_t i = 0; i < n * channels; ++i) mix_[i] += scratch_[i];
  }
  emit(mix_.data(), k);
}

void CaptureWriter::writeSilence(std::int64_t frames) {
  const std::uint32_t channels = std::max<std::uint32_t>(track_.format.channels, 1);
  for (std::int64_t done = 0; done < frames;) {
    const auto k = static_cast<std::size_t>(
        std::min<std::int64_t>(frames - done, static_cast<std::int64_t>(blockFrames_)));
    std::fill_n(mix_.begin(), k * channels, 0.0f);
    emit(mix_.data(), k);
    done += static_cast<std::int64_t>(k);
  }
}

void CaptureWriter::emit(const float* samples, std::size_t frames) {
  written_ += static_cast<std::int64_t>(frames);
  writtenTotal_.store(written_);
  AudioBuffer buffer = AudioBuffer::interleavedFrames(samples, static_cast<std::int64_t>(frames),
                                                      track_.format.channels, track_.format.rate);
  if (auto written = track_.file->write(buffer); !written) {
    track_.log->error(track_.writeFailed, written.error().message);
    return;
  }
  track_.meter->add(buffer);
  if (track_.captions) track_.captions->add(buffer);
}

}  // namespace quill
