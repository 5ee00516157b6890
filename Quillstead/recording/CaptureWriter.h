#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/Log.h"
#include "recording/CaptionInput.h"
#include "recording/FrameRing.h"
#include "recording/SoundServer.h"
#include "recording/TrackFile.h"
#include "recording/TrackMeter.h"

namespace quill {

// Monotonic time as the writer reads it; tests substitute their own.
using CaptureClock = std::function<std::chrono::steady_clock::time_point()>;

// A recorder's own thread, standing where the capture queue would: it takes the
// frames that the sound server's thread left in the rings, writes them to the track
// file, and hands the same frames to the meter and the caption input. The sound
// server's thread only copies into a ring, so audio never waits for the disk.
class CaptureWriter {
 public:
  enum class Timing {
    // Frames are written as they arrive from one input.
    asCaptured,
    // Every input is summed, and silence stands in for what no input delivered,
    // so the track keeps time on the clock while nothing plays.
    onClock,
  };

  struct Track {
    TrackFileWriter* file = nullptr;
    TrackMeter* meter = nullptr;
    std::shared_ptr<CaptionInput> captions;
    SampleSpec format;
    const Logger* log = nullptr;
    std::string writeFailed;  // log text before the error, e.g. "mic write failed: "
  };

  // `beforePass` runs on the writer's thread before each pass but the last.
  CaptureWriter(Track track, Timing timing, CaptureClock clock,
                std::function<void()> beforePass = {});
  ~CaptureWriter();
  CaptureWriter(const CaptureWriter&) = delete;
  CaptureWriter& operator=(const CaptureWriter&) = delete;

  // A ring sized for this track, to hand to a record stream and to addInput.
  std::shared_ptr<FrameRing> makeRing() const;
  // Any thread.
  void addInput(std::shared_ptr<FrameRing> ring);
  void removeInput(const FrameRing* ring);

  // The capture callbacks drop frames while this is set.
  const std::atomic<bool>& paused() const { return paused_; }

  void start();
  // Any thread. When the inputs next deliver, silence goes before their frames for the
  // stretch the clock ran ahead of the track (an input that was gone for a while), so
  // the track stays in time with the other one. Only for frames written as captured.
  void catchUpWithClock();
  // Once pausing returns, the track does not grow until resumed; the clock stops meanwhile.
  void setPaused(bool paused);
  // Writes what is left (on the clock: up to now) and joins the thread. Idempotent.
  void finish();

  // Tests: waits until the writer has made one full pass.
  void sync();

 private:
  void run();
  void pass(bool last);
  void mixBlock(std::size_t frames);
  void writeSilence(std::int64_t frames);
  void emit(const float* samples, std::size_t frames);
  std::int64_t dueFrames();

  Track track_;
  Timing timing_;
  CaptureClock clock_;
  std::function<void()> beforePass_;
  std::size_t blockFrames_;
  std::size_t lagFrames_;
  std::size_t backlogFrames_;
  std::vector<float> mix_;
  std::vector<float> scratch_;
  std::int64_t written_ = 0;
  bool pauseSeen_ = false;

  std::mutex inputsLock_;
  std::vector<std::shared_ptr<FrameRing>> inputs_;

  std::atomic<bool> paused_{false};
  std::atomic<bool> catchUp_{false};
  std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable passDone_;
  bool running_ = false;
  bool stopping_ = false;
  std::uint64_t passesAsked_ = 0;
  std::uint64_t passesDone_ = 0;
  std::chrono::steady_clock::time_point startedAt_;
  std::chrono::steady_clock::time_point pausedAt_;
  std::chrono::steady_clock::duration pausedTotal_{};
  std::thread thread_;
};

}  // namespace quill
