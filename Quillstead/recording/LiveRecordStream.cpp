/*
 * Keeps one record stream alive across server restarts. keepAlive runs from the writer's pass,
 * notices a dead stream and drops it, then calls the opener again at most once per kRetryInterval
 * until it succeeds, and asks the writer to pad the gap with silence. All state sits under lock_,
 * so close from the main loop cannot run at the same time as a reopen.
 */
#include "recording/LiveRecordStream.h"

namespace quill {

namespace {

constexpr auto kRetryInterval = std::chrono::seconds(1);

}  // namespace

LiveRecordStream::LiveRecordStream(Opener open, CaptureWriter& writer, const Logger& log,
                                   std::string what)
    : open_(std::move(open)), writer_(writer), log_(log), what_(std::move(what)) {}

SoundResult<void> LiveRecordStream::open() {
  auto opened = open_();
  if (!opened) return tl::unexpected(opened.error());
  std::lock_guard guard(lock_);
  stream_ = std::move(*opened);
  return {};
}

void LiveRecordStream::keepAlive(std::chrono::steady_clock::time_point now) {
  std::lock_guard guard(lock_);
  if (closed_) return;
  if (!endedAt_) {
    if (!stream_ || stream_->alive()) return;
    endedAt_ = now;
    lastTry_ = now;
    // Gone first: the ring takes frames from one stream at a time.
    stream_.reset();
    log_.error("the sound server ended the ", what_, " stream; opening it again once it answers");
    return;
  }
  if (now - lastTry_ < kRetryInterval) return;
  lastTry_ = now;
  auto opened = open_();
  // A failed reopen logs nothing and is tried again a second later; once closed_ is set, the early
  // return above stops all retries.
  if (!opened) return;
  stream_ = std::move(*opened);
  writer_.catchUpWithClock();
  log_.info(what_, " stream open again after ",
            std::chrono::duration<double>(now - *endedAt_).count(), " s");
  endedAt_.reset();
}

std::optional<std::chrono::steady_clock::time_point> LiveRecordStream::firstFrameTime() {
  std::lock_guard guard(lock_);
  if (!stream_) return std::nullopt;
  return stream_->firstFrameTime();
}

void LiveRecordStream::close() {
  std::lock_guard guard(lock_);
  closed_ = true;
  stream_.reset();
}

}  // namespace quill
