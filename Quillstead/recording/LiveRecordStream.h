#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/Log.h"
#include "recording/CaptureWriter.h"
#include "recording/SoundServer.h"

namespace quill {

// One record stream that a track keeps for the whole recording: when the server ends
// it (the sound server restarted, say), it is opened again, into the same ring, once
// the server answers, and the track is filled with silence for the time it was gone.
// Main loop: open, close. Writer thread: keepAlive, from the writer's pass.
class LiveRecordStream {
 public:
  using Opener = std::function<SoundResult<std::unique_ptr<RecordStream>>()>;

  // `what` names the stream in log lines ("mic", "system audio").
  LiveRecordStream(Opener open, CaptureWriter& writer, const Logger& log, std::string what);
  ~LiveRecordStream() { close(); }
  LiveRecordStream(const LiveRecordStream&) = delete;
  LiveRecordStream& operator=(const LiveRecordStream&) = delete;

  SoundResult<void> open();
  // Reopens an ended stream, trying at most once a second.
  void keepAlive(std::chrono::steady_clock::time_point now);
  // No callback runs once this returns, and the stream is never opened again.
  void close();
  // The open stream's first frame on the monotonic clock, once the server said.
  std::optional<std::chrono::steady_clock::time_point> firstFrameTime();

 private:
  Opener open_;
  CaptureWriter& writer_;
  const Logger& log_;
  std::string what_;
  std::mutex lock_;
  std::unique_ptr<RecordStream> stream_;
  bool closed_ = false;
  std::optional<std::chrono::steady_clock::time_point> endedAt_;
  std::chrono::steady_clock::time_point lastTry_;
};

}  // namespace quill
