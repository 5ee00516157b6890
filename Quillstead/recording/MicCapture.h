#pragma once

#include <memory>

#include "core/Log.h"
#include "recording/CaptureWriter.h"
#include "recording/LiveRecordStream.h"
#include "recording/RecorderInterfaces.h"
#include "recording/SoundServer.h"
#include "recording/TrackFile.h"

namespace quill {

// Records the default source (the microphone) into mic.caf at the source's own
// rate and channel count, 32-bit float. Main loop: start, setPaused, stop. When the
// sound server restarts, the writer thread opens the then default source again in
// the same format and the track goes on in the same file.
class MicCapture final : public MicRecorder {
 public:
  MicCapture(std::shared_ptr<SoundServer> server, std::shared_ptr<TrackFiles> files,
             CaptureClock clock = {});
  // Stops capture and joins the writer thread: no callback outlives the recorder.
  ~MicCapture() override;

  void setCaptions(std::shared_ptr<CaptionInput> captions) override;
  Result<void> start(const std::filesystem::path& file) override;
  void setPaused(bool paused) override;
  void setMeetingStart(std::chrono::steady_clock::time_point start) override { meetingStart_ = start; }
  void finishAt(std::chrono::steady_clock::time_point end) override {
    if (writer_) writer_->endAt(end);
  }
  std::optional<double> trackSeconds() const override;
  TrackMeter& meter() override { return meter_; }
  void stop() override;

 private:
  std::optional<std::chrono::steady_clock::time_point> meetingStart_;
  std::optional<double> trackSeconds_;
  SampleSpec format_;
  std::shared_ptr<SoundServer> server_;
  std::shared_ptr<TrackFiles> files_;
  CaptureClock clock_;
  Logger log_{"Mic"};
  TrackMeter meter_;
  std::shared_ptr<CaptionInput> captions_;
  std::unique_ptr<TrackFileWriter> file_;
  std::unique_ptr<CaptureWriter> writer_;
  std::unique_ptr<LiveRecordStream> stream_;
};

}  // namespace quill
