#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "recording/SoundServer.h"

namespace quill::testing {

// A sound server that answers from a script and records what it was asked. Tests
// play frames into its open streams on their own thread, which stands in for the
// server's thread.
class FakeSoundServer final : public SoundServer {
 public:
  struct Stream {
    RecordTarget target;
    SampleSpec format;
    FrameCallback frames;
    bool open = true;
    bool alive = true;
    // When the server says the stream's first frame was heard; none until it says.
    std::optional<std::chrono::steady_clock::time_point> firstFrame;
  };

  // The script. Fields may be changed between calls.
  std::optional<SoundServerError> connectError, infoError, sinksError, sourceError, streamsError,
      recordError;
  ServerInfo info{"speakers", "microphone"};
  std::vector<SinkInfo> sinkList{{0, "speakers", "speakers.monitor", {48000, 2}},
                                 {1, "headset", "headset.monitor", {44100, 2}}};
  std::vector<SourceInfo> sourceList{{"microphone", {44100, 1}}};
  std::vector<PlaybackStream> playing;
  std::vector<std::string> goneSources;  // record streams on these fail

  SoundResult<void> connect() override {
    std::lock_guard g(lock_);
    ++connects;
    if (connectError) return tl::unexpected(*connectError);
    return {};
  }
  SoundResult<ServerInfo> serverInfo() override {
    std::lock_guard g(lock_);
    if (infoError) return tl::unexpected(*infoError);
    return info;
  }
  SoundResult<std::vector<SinkInfo>> sinks() override {
    std::lock_guard g(lock_);
    if (sinksError) return tl::unexpected(*sinksError);
    return sinkList;
  }
  SoundResult<SourceInfo> source(const std::string& name) override {
    std::lock_guard g(lock_);
    if (sourceError) return tl::unexpected(*sourceError);
    for (const SourceInfo& s : sourceList)
      if (s.name == name) return s;
    return tl::unexpected(SoundServerError{5, "No such entity"});
  }
  SoundResult<std::vector<PlaybackStream>> playbackStreams() override {
    std::lock_guard g(lock_);
    if (streamsError) return tl::unexpected(*streamsError);
    return playing;
  }
  SoundResult<std::unique_ptr<RecordStream>> record(const RecordTarget& target, SampleSpec format,
                                                    FrameCallback frames) override {
    std::lock_guard g(lock_);
    ++records;
    if (recordError) return tl::unexpected(*recordError);
    if (std::find(goneSources.begin(), goneSources.end(), target.source) != goneSources.end())
      return tl::unexpected(SoundServerError{5, "No such entity"});
    streams_.push_back(std::make_shared<Stream>(Stream{target, format, std::move(frames), true, true, std::nullopt}));
    return std::unique_ptr<RecordStream>(new Handle(this, streams_.back()));
  }
  std::unique_ptr<SoundWatch> watchPlaybackStreams(std::function<void()> changed) override {
    std::lock_guard g(lock_);
    watcher_ = std::move(changed);
    return std::unique_ptr<SoundWatch>(new Watch(this));
  }

  // What was asked.
  int connects = 0;
  std::atomic<int> records{0};
  std::vector<Stream> streams() {
    std::lock_guard g(lock_);
    std::vector<Stream> out;
    for (const auto& s : streams_) out.push_back(*s);
    return out;
  }
  std::vector<Stream> openStreams() {
    auto all = streams();
    std::erase_if(all, [](const Stream& s) { return !s.open; });
    return all;
  }
  bool watched() {
    std::lock_guard g(lock_);
    return static_cast<bool>(watcher_);
  }

  // Plays interleaved frames into every open stream that listens to `index` (or,
  // with no index, to the source `source`), as the server's thread would.
  int playInto(std::optional<std::uint32_t> index, const std::string& source,
               const std::vector<float>& samples) {
    std::vector<std::shared_ptr<Stream>> targets;
    {
      std::lock_guard g(lock_);
      for (const auto& s : streams_)
        if (s->open && s->target.playbackStream == index && (index || s->target.source == source))
          targets.push_back(s);
    }
    for (const auto& s : targets) s->frames(samples.data(), samples.size() / s->format.channels);
    return static_cast<int>(targets.size());
  }
  // Ends the server side of the streams of one playback stream.
  void endStreamsOf(std::uint32_t index) {
    std::lock_guard g(lock_);
    for (const auto& s : streams_)
      if (s->target.playbackStream == index) s->alive = false;
  }
  // Dates the first frame of every open stream, as the server's timing would.
  void dateFirstFrames(std::chrono::steady_clock::time_point at) {
    std::lock_guard g(lock_);
    for (const auto& s : streams_)
      if (s->open) s->firstFrame = at;
  }
  // Ends the server side of every stream, as a server that went away does.
  void endAll() {
    std::lock_guard g(lock_);
    for (const auto& s : streams_) s->alive = false;
  }
  // Tells the watcher that playback streams changed.
  void notify() {
    std::function<void()> w;
    {
      std::lock_guard g(lock_);
      w = watcher_;
    }
    if (w) w();
  }

 private:
  struct Handle final : RecordStream {
    Handle(FakeSoundServer* server, std::shared_ptr<Stream> stream)
        : server(server), stream(std::move(stream)) {}
    ~Handle() override {
      std::lock_guard g(server->lock_);
      stream->open = false;
    }
    bool alive() const override {
      std::lock_guard g(server->lock_);
      return stream->alive;
    }
    std::optional<std::chrono::steady_clock::time_point> firstFrameTime() const override {
      std::lock_guard g(server->lock_);
      return stream->firstFrame;
    }
    FakeSoundServer* server;
    std::shared_ptr<Stream> stream;
  };
  struct Watch final : SoundWatch {
    explicit Watch(FakeSoundServer* server) : server(server) {}
    ~Watch() override {
      std::lock_guard g(server->lock_);
      server->watcher_ = nullptr;
    }
    FakeSoundServer* server;
  };

  std::mutex lock_;
  std::vector<std::shared_ptr<Stream>> streams_;
  std::function<void()> watcher_;
};

}  // namespace quill::testing
