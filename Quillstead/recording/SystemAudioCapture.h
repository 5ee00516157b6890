#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/Log.h"
#include "recording/AudioSource.h"
#include "recording/CaptureWriter.h"
#include "recording/LiveRecordStream.h"
#include "recording/RecorderInterfaces.h"
#include "recording/SoundServer.h"
#include "recording/TrackFile.h"

namespace quill {

// Records what the computer plays into system.caf, through the sound server:
// - all system audio: the monitor of the default sink as it was at start;
// - one application: one monitor stream per playback stream of that application,
//   summed on the clock, so the track keeps time while the application is quiet.
// Stereo 32-bit float at the sink's rate. Main loop: start, setPaused, stop,
// refreshAppProcesses. The writer thread also follows the application's streams as
// the server reports them come and go, and opens the monitor again after the sound
// server restarted.
class SystemAudioCapture final : public SystemAudioRecorder {
 public:
  SystemAudioCapture(std::shared_ptr<SoundServer> server, std::shared_ptr<TrackFiles> files,
                     CaptureClock clock = {});
  // Stops capture and joins the writer thread: no callback outlives the recorder.
  ~SystemAudioCapture() override;

  void setCaptions(std::shared_ptr<CaptionInput> captions) override;
  Result<void> start(const std::filesystem::path& file, const AudioSource& source) override;
  void setPaused(bool paused) override;
  void setMeetingStart(std::chrono::steady_clock::time_point start) override { meetingStart_ = start; }
  void finishAt(std::chrono::steady_clock::time_point end) override {
    if (writer_) writer_->endAt(end);
  }
  std::optional<double> trackSeconds() const override;
  TrackMeter& meter() override { return meter_; }
  void stop() override;
  std::optional<int> refreshAppProcesses() override;

  const AudioSource& source() const { return source_; }

 private:
  std::optional<std::chrono::steady_clock::time_point> meetingStart_;
  std::optional<double> trackSeconds_;
  struct Input {
    std::shared_ptr<FrameRing> ring;
    std::unique_ptr<RecordStream> stream;
  };

  std::optional<int> follow();
  std::chrono::steady_clock::time_point now() const;
  SoundResult<std::unique_ptr<RecordStream>> open(const RecordTarget& target,
                                                  const std::shared_ptr<FrameRing>& ring);
  // Caller holds followLock_.
  void openStreamsFor(const std::vector<std::uint32_t>& objects);

  std::shared_ptr<SoundServer> server_;
  std::shared_ptr<TrackFiles> files_;
  CaptureClock clock_;
  Logger log_{"SystemAudio"};
  TrackMeter meter_;
  std::shared_ptr<CaptionInput> captions_;
  AudioSource source_ = AudioSource::allSystem();
  SampleSpec spec_;
  bool tapped_ = false;  // the server accepted us; stop() has something to tear down

  std::unique_ptr<TrackFileWriter> file_;
  std::unique_ptr<CaptureWriter> writer_;
  // All system audio: the default sink's monitor, as it was at start.
  std::unique_ptr<LiveRecordStream> monitor_;

  // The application's playback streams the track follows, and the monitor stream
  // opened for each. Main loop and writer thread.
  std::mutex followLock_;
  bool following_ = false;
  std::optional<std::vector<std::uint32_t>> objects_;
  std::map<std::uint32_t, Input> inputs_;
  std::unique_ptr<SoundWatch> watch_;
  std::atomic<bool> serverChanged_{false};
};

}  // namespace quill
