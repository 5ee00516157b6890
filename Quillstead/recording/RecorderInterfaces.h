#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "core/Result.h"
#include "recording/CaptionInput.h"
#include "recording/TrackMeter.h"

namespace quill {

struct AudioSource;

// What the recording session asks of the two track recorders. platform/pulse
// implements them over the sound server; tests use scripted fakes. The session
// creates one recorder per recording, calls them on the main loop only, and
// never reuses one: setCaptions, setMeetingStart, start, any number of setPaused,
// finishAt, stop.

// Both tracks stand on the meeting's clock (monotonic): frame 0 is the moment Record was
// acted on and the last frame the moment Stop was, whenever the server delivers the
// sound; what no stream delivered in that span is silence, so the tracks stay aligned.
class MeetingTrack {
 public:
  virtual ~MeetingTrack() = default;
  // Before start. Without it the track begins when its first frames arrive.
  virtual void setMeetingStart(std::chrono::steady_clock::time_point) {}
  // Ends the track at that moment; returns at once, and stop() waits for the sound
  // that the server still owes up to it.
  virtual void finishAt(std::chrono::steady_clock::time_point) {}
  // Seconds the track file holds once stopped; none when unknown.
  virtual std::optional<double> trackSeconds() const { return std::nullopt; }
};

// Records what the computer plays (all of it, or one application) into system.caf.
class SystemAudioRecorder : public MeetingTrack {
 public:
  // Set before start; fed from the capture thread while live captions run.
  virtual void setCaptions(std::shared_ptr<CaptionInput> captions) = 0;
  // The error's message is the text the session shows as its failed start.
  virtual Result<void> start(const std::filesystem::path& file, const AudioSource& source) = 0;
  // While paused the recorder drops audio: not written, metered or captioned.
  virtual void setPaused(bool paused) = 0;
  // Lives as long as the recorder.
  virtual TrackMeter& meter() = 0;
  // Safe after a failed start and when called twice.
  virtual void stop() = 0;
  // For one application: follows its current playback streams and returns how
  // many the track records; none when there is nothing to follow.
  virtual std::optional<int> refreshAppProcesses() = 0;
};

// Records the default microphone into mic.caf.
class MicRecorder : public MeetingTrack {
 public:
  virtual void setCaptions(std::shared_ptr<CaptionInput> captions) = 0;
  virtual Result<void> start(const std::filesystem::path& file) = 0;
  virtual void setPaused(bool paused) = 0;
  virtual TrackMeter& meter() = 0;
  // Harmless when nothing was started, and when called twice.
  virtual void stop() = 0;
};

// Makes fresh recorders for each recording.
class RecorderFactory {
 public:
  virtual ~RecorderFactory() = default;
  virtual std::unique_ptr<SystemAudioRecorder> makeSystemAudioRecorder() = 0;
  virtual std::unique_ptr<MicRecorder> makeMicRecorder() = 0;
};

}  // namespace quill
