#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace quill {

// The recorders' one seam to the sound server (PulseAudio, or PipeWire through its
// PulseAudio service). platform/pulse implements it; tests use a scripted fake.
// Every operation may be called from any thread except the server's own, and
// blocks until the server answers.

// Samples are always 32-bit float, interleaved.
struct SampleSpec {
  std::uint32_t rate = 0;
  std::uint32_t channels = 0;
  bool operator==(const SampleSpec&) const = default;
};

struct ServerInfo {
  std::string defaultSink;
  std::string defaultSource;
  // PulseAudio itself, not another server that speaks its protocol (PipeWire's
  // pipewire-pulse): the two run record streams and their sinks' timing differently.
  bool pulseAudio = false;
};

struct SinkInfo {
  std::uint32_t index = 0;
  std::string name;
  std::string monitorSource;
  SampleSpec format;
};

struct SourceInfo {
  std::string name;
  SampleSpec format;
};

// One playback stream (sink input) and what its client said about itself.
// Texts the client left out are empty; `pid` is 0 when it gave none.
struct PlaybackStream {
  std::uint32_t index = 0;
  std::uint32_t sink = 0;
  std::string appID;      // application.id
  std::string appName;    // application.name
  std::string binary;     // application.process.binary
  std::int32_t pid = 0;   // application.process.id
  std::string mediaName;  // media.name
  bool corked = false;
  bool operator==(const PlaybackStream&) const = default;
};

// A failed request: the server's error number and its text, for logs.
// `whileStarting` marks a record stream the server took but which failed to start.
struct SoundServerError {
  int status = 0;
  std::string detail;
  bool whileStarting = false;
};

template <class T>
using SoundResult = tl::expected<T, SoundServerError>;

// What one record stream listens to: a source (a sink's monitor is a source too),
// optionally narrowed to the sound of one playback stream on that sink.
struct RecordTarget {
  std::string source;
  std::optional<std::uint32_t> playbackStream;
  // Stay on `source` even when the server would move the stream (a new default).
  bool pinned = false;
};

// Called on the sound server's thread with whole frames; must not block, lock or allocate.
using FrameCallback = std::function<void(const float* samples, std::size_t frames)>;

// A running record stream. Destruction disconnects it; once the destructor returns,
// its callback never runs again.
class RecordStream {
 public:
  virtual ~RecordStream() = default;
  // False once the server ended the stream (its playback stream went away or moved).
  virtual bool alive() const = 0;
  // When the stream's first frame was heard (a source) or is played (a sink's monitor
  // delivers ahead of the speakers), on the monotonic clock; none until the server's
  // timing has said. The writer places the track on the meeting's clock by it.
  virtual std::optional<std::chrono::steady_clock::time_point> firstFrameTime() const {
    return std::nullopt;
  }
};

// Destruction ends the watch; once the destructor returns, its callback never runs again.
class SoundWatch {
 public:
  virtual ~SoundWatch() = default;
};

class SoundServer {
 public:
  virtual ~SoundServer() = default;

  // Connects when not connected yet (or again after the server went away).
  virtual SoundResult<void> connect() = 0;
  virtual SoundResult<ServerInfo> serverInfo() = 0;
  virtual SoundResult<std::vector<SinkInfo>> sinks() = 0;
  virtual SoundResult<SourceInfo> source(const std::string& name) = 0;
  virtual SoundResult<std::vector<PlaybackStream>> playbackStreams() = 0;
  // The stream runs when this returns: `frames` receives samples in `format`.
  virtual SoundResult<std::unique_ptr<RecordStream>> record(const RecordTarget& target,
                                                            SampleSpec format,
                                                            FrameCallback frames) = 0;
  // `changed` runs on the sound server's thread whenever a playback stream appears,
  // changes or goes; it must not block.
  virtual std::unique_ptr<SoundWatch> watchPlaybackStreams(std::function<void()> changed) = 0;
};

}  // namespace quill
