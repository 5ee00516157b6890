#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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

  // Places the track on the meeting's clock (asCaptured only; before start): frame 0
  // stands for `start`, and the stream's first frame goes where `firstFrameTime` dates
  // it, after silence or with what came before `start` left out. Frames that run ahead
  // of the clock wait in the ring until their time.
  using FirstFrameTime = std::function<std::optional<std::chrono::steady_clock::time_point>()>;
  void placeOnClock(std::chrono::steady_clock::time_point start, FirstFrameTime firstFrameTime);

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
  // A track placed on the clock ends at the moment given to endAt, or else now: the
  // writer waits a little for sound the server still owes and pads the rest.
  void finish();
  // Any thread; returns at once. The end of a placed track; finish() writes up to it.
  void endAt(std::chrono::steady_clock::time_point end);
  // Frames written so far, and the track's rate.
  std::int64_t framesWritten() const { return writtenTotal_.load(); }

  // Tests: waits until the writer has made one full pass.
  void sync();

 private:
  void run();
  void pass(bool last);
  void mixBlock(std::size_t frames);
  void writeSilence(std::int64_t frames);
  void emit(const float* samples, std::size_t frames);
  std::int64_t dueFrames();
  std::int64_t framesAt(std::chrono::steady_clock::time_point end);
  bool place(bool last);
  void writePlaced(bool last);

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
  std::atomic<std::int64_t> writtenTotal_{0};
  bool pauseSeen_ = false;
  // Placement on the meeting's clock.
  std::optional<std::chrono::steady_clock::time_point> origin_;
  FirstFrameTime firstFrameTime_;
  bool placed_ = false;
  std::int64_t skipPending_ = 0;
  std::int64_t silencePending_ = 0;
  std::optional<std::chrono::steady_clock::time_point> firstSeenAt_;
  std::optional<std::chrono::steady_clock::time_point> arrivedAt_;
  std::optional<std::chrono::steady_clock::time_point> endAt_;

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
