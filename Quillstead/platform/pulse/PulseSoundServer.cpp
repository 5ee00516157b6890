#include "platform/pulse/PulseSoundServer.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

#include "platform/pulse/PulseContext.h"

namespace quill {

namespace {

using pulse::LoopLock;
using pulse::PulseContext;

std::string text(const char* s) { return s ? std::string(s) : std::string(); }

std::string property(const pa_proplist* props, const char* key) {
  return props ? text(pa_proplist_gets(props, key)) : std::string();
}

SampleSpec specOf(const pa_sample_spec& ss) { return {ss.rate, ss.channels}; }

template <class T>
struct Reply {
  PulseContext* owner;
  T value{};
  bool found = false;
};

// A record stream and its callbacks. The callbacks run on the loop's thread with the
// loop lock held; the destructor takes that lock, so none runs after it.
class PulseRecordStream final : public RecordStream {
 public:
  PulseRecordStream(std::shared_ptr<PulseContext> context, SampleSpec format, FrameCallback frames)
      : context_(std::move(context)),
        frames_(std::move(frames)),
        channels_(format.channels),
        rate_(format.rate),
        silence_(std::size_t{4096} * format.channels, 0.0f) {}

  ~PulseRecordStream() override {
    LoopLock lock(context_->loop());
    for (pa_operation* asked : {timingAsked_, relaxAsked_}) {
      if (!asked) continue;
      pa_operation_cancel(asked);
      pa_operation_unref(asked);
    }
    if (!stream_) return;
    pa_stream_set_state_callback(stream_.get(), nullptr, nullptr);
    pa_stream_set_read_callback(stream_.get(), nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_.get()))) pa_stream_disconnect(stream_.get());
    stream_.reset();
  }

  bool alive() const override {
    LoopLock lock(context_->loop());
    return stream_ && pa_stream_get_state(stream_.get()) == PA_STREAM_READY;
  }

  std::optional<std::chrono::steady_clock::time_point> firstFrameTime() const override {
    const std::int64_t at = firstFrameAt_.load();
    if (at == kUnknown) return std::nullopt;
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(at));
  }

  // Caller holds the loop lock. `connectFailed` tells apart a request the server
  // refused at once from a stream that failed while starting.
  SoundResult<void> open(const RecordTarget& target, SampleSpec format, bool& connectFailed) {
    connectFailed = false;
    pa_sample_spec ss{PA_SAMPLE_FLOAT32LE, format.rate, static_cast<std::uint8_t>(format.channels)};
    pa_channel_map map;
    pa_channel_map_init_extend(&map, ss.channels, PA_CHANNEL_MAP_DEFAULT);
    pulse::ProplistPtr props(pa_proplist_new());
    pa_proplist_sets(props.get(), PA_PROP_MEDIA_NAME,
                     target.playbackStream ? "Application capture" : "Capture");
    stream_.reset(
        pa_stream_new_with_proplist(context_->context(), "Capture", &ss, &map, props.get()));
    if (!stream_) {
      connectFailed = true;
      return tl::unexpected(context_->error());
    }
    if (target.playbackStream &&
        pa_stream_set_monitor_stream(stream_.get(), *target.playbackStream) < 0) {
      connectFailed = true;
      return tl::unexpected(context_->error());
    }
    pa_stream_set_state_callback(stream_.get(), &PulseRecordStream::onState, this);
    pa_stream_set_read_callback(stream_.get(), &PulseRecordStream::onRead, this);

    // Small fragments with ADJUST_LATENCY make the server run the source (and, for a
    // monitor, its sink) at low latency, so sound reaches the track soon after it is
    // played. Timing asked for at the start tells when the first frame was played, which
    // places the track on the meeting's clock (see askTiming); after that, on PulseAudio,
    // the stream relaxes to larger fragments (see relax).
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kStartFragment, &ss));
    auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
        (target.pinned || target.playbackStream ? PA_STREAM_DONT_MOVE : PA_STREAM_NOFLAGS));
    const char* device = target.source.empty() ? nullptr : target.source.c_str();
    if (pa_stream_connect_record(stream_.get(), device, &attr, flags) < 0) {
      connectFailed = true;
      return tl::unexpected(context_->error());
    }
    for (;;) {
      pa_stream_state_t state = pa_stream_get_state(stream_.get());
      if (state == PA_STREAM_READY) return {};
      if (!PA_STREAM_IS_GOOD(state)) return tl::unexpected(context_->error());
      pa_threaded_mainloop_wait(context_->loop());
    }
  }

 private:
  static void onState(pa_stream*, void* self) {
    pa_threaded_mainloop_signal(static_cast<PulseRecordStream*>(self)->context_->loop(), 0);
  }

  // The loop's thread: hands each fragment on as it lies in the server's buffer.
  static void onRead(pa_stream* s, std::size_t, void* raw) {
    auto* self = static_cast<PulseRecordStream*>(raw);
    const std::size_t frameBytes = sizeof(float) * self->channels_;
    if (self->firstFrameAt_.load(std::memory_order_relaxed) == kUnknown) self->askTiming(s);
    for (;;) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
      std::size_t frames = bytes / frameBytes;
      self->delivered_ += frames;
      if (data) {
        if (frames > 0) self->frames_(static_cast<const float*>(data), frames);
      } else {
        // A hole in the stream is silence that keeps the track in time.
        const std::size_t chunk = self->silence_.size() / self->channels_;
        for (std::size_t done = 0; done < frames; done += chunk)
          self->frames_(self->silence_.data(), std::min(chunk, frames - done));
      }
      pa_stream_drop(s);
    }
  }

  // The loop's thread. Until the first frame is dated, each delivery asks the server for
  // fresh timing, one request at a time; once it is, the stream asks for none, so an
  // hours-long recording is not woken for timing it does not use.
  void askTiming(pa_stream* s) {
    if (timingAsked_) return;
    timingAsked_ = pa_stream_update_timing_info(s, &PulseRecordStream::onTiming, this);
  }

  static void onTiming(pa_stream* s, int success, void* raw) {
    auto* self = static_cast<PulseRecordStream*>(raw);
    if (self->timingAsked_) {
      pa_operation_unref(self->timingAsked_);
      self->timingAsked_ = nullptr;
    }
    if (success) self->readTiming(s);
  }

  // The loop's thread. The server's latency of a record stream is how long ago the
  // next unread frame was played (negative for a monitor whose sink plays it later);
  // counted back over the frames already delivered, it dates the first frame.
  void readTiming(pa_stream* s) {
    pa_usec_t latency = 0;
    int negative = 0;
    if (pa_stream_get_latency(s, &latency, &negative) < 0) return;
    const auto now = std::chrono::steady_clock::now();
    const auto late = std::chrono::microseconds(static_cast<std::int64_t>(latency));
    const auto nextFrame = negative ? now + late : now - late;
    const auto before = std::chrono::nanoseconds(
        static_cast<std::int64_t>(static_cast<double>(delivered_) * 1e9 / rate_));
    const std::int64_t at =
        std::chrono::duration_cast<std::chrono::nanoseconds>((nextFrame - before).time_since_epoch())
            .count();
    // The first answers come before the server has measured the running stream; the
    // date stands once two readings from successive timing updates agree.
    if (candidate_ != kUnknown && std::llabs(at - candidate_) < 2'000'000) {
      firstFrameAt_.store(at);
      relax(s);
      return;
    }
    candidate_ = at;
  }

  // The loop's thread, once the first frame is dated. Small fragments wake this thread
  // a hundred times a second and keep the server running the source and sink at that
  // latency for the whole meeting; larger ones from here on still hand the writer, the
  // meters (ten times a second) and the captions two fragments per meter tick, and
  // Stop's last sound arrives well within the writer's wait for it. Nothing is lost
  // while the server changes over: frames are not dropped, only delivered less often.
  void relax(pa_stream* s) {
    // Only PulseAudio itself: PipeWire's graph changes its cycle for the larger latency
    // while running, and a stream recorded through a filter of another (a source remapped
    // from a monitor) then falls tens of milliseconds behind it, out of line with the
    // other track.
    if (relaxAsked_ || !context_->isPulseAudio()) return;
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);
    attr.fragsize = static_cast<std::uint32_t>(
        pa_usec_to_bytes(kSteadyFragment, pa_stream_get_sample_spec(s)));
    relaxAsked_ = pa_stream_set_buffer_attr(s, &attr, &PulseRecordStream::onRelaxed, this);
  }

  static void onRelaxed(pa_stream*, int, void* raw) {
    auto* self = static_cast<PulseRecordStream*>(raw);
    if (self->relaxAsked_) {
      pa_operation_unref(self->relaxAsked_);
      self->relaxAsked_ = nullptr;
    }
  }

  static constexpr std::int64_t kUnknown = std::numeric_limits<std::int64_t>::min();
  static constexpr pa_usec_t kStartFragment = 20 * PA_USEC_PER_MSEC;
  static constexpr pa_usec_t kSteadyFragment = 50 * PA_USEC_PER_MSEC;

  std::shared_ptr<PulseContext> context_;
  FrameCallback frames_;
  std::uint32_t channels_;
  std::uint32_t rate_;
  std::vector<float> silence_;
  pulse::StreamPtr stream_;
  std::uint64_t delivered_ = 0;  // the loop's thread
  std::int64_t candidate_ = kUnknown;  // the loop's thread
  pa_operation* timingAsked_ = nullptr;  // the loop's thread
  pa_operation* relaxAsked_ = nullptr;   // the loop's thread
  std::atomic<std::int64_t> firstFrameAt_{kUnknown};
};

// The watches of one server object. They outlive any one connection: each new
// connection forwards its playback-stream events here, so a watch keeps working after
// the sound server restarted.
class WatchList {
 public:
  std::uint64_t add(std::function<void()> changed) {
    std::lock_guard guard(lock_);
    std::uint64_t id = next_++;
    watches_.emplace(id, std::move(changed));
    return id;
  }
  void remove(std::uint64_t id) {
    std::lock_guard guard(lock_);
    watches_.erase(id);
  }
  // The loop's thread.
  void notify() {
    std::lock_guard guard(lock_);
    for (auto& [id, changed] : watches_) changed();
  }

 private:
  std::mutex lock_;
  std::map<std::uint64_t, std::function<void()>> watches_;
  std::uint64_t next_ = 1;
};

class PulseWatch final : public SoundWatch {
 public:
  PulseWatch(std::shared_ptr<WatchList> list, std::uint64_t id) : list_(std::move(list)), id_(id) {}
  ~PulseWatch() override { list_->remove(id_); }

 private:
  std::shared_ptr<WatchList> list_;
  std::uint64_t id_;
};

class PulseSoundServer final : public SoundServer {
 public:
  explicit PulseSoundServer(std::string clientName) : clientName_(std::move(clientName)) {}

  SoundResult<void> connect() override {
    auto context = current();
    if (!context) return tl::unexpected(context.error());
    return {};
  }

  SoundResult<ServerInfo> serverInfo() override {
    auto context = current();
    if (!context) return tl::unexpected(context.error());
    PulseContext& c = **context;
    LoopLock lock(c.loop());
    Reply<ServerInfo> reply{&c};
    auto done = [](pa_context*, const pa_server_info* info, void* raw) {
      auto* r = static_cast<Reply<ServerInfo>*>(raw);
      if (info) {
        r->value.defaultSink = text(info->default_sink_name);
        r->value.defaultSource = text(info->default_source_name);
        r->value.pulseAudio = r->owner->isPulseAudio();
        r->found = true;
      }
      pa_threaded_mainloop_signal(r->owner->loop(), 0);
    };
    if (!c.await(pa_context_get_server_info(c.context(), done, &reply)) || !reply.found)
      return tl::unexpected(c.error());
    return reply.value;
  }

  SoundResult<std::vector<SinkInfo>> sinks() override {
    auto context = current();
    if (!context) return tl::unexpected(context.error());
    PulseContext& c = **context;
    LoopLock lock(c.loop());
    Reply<std::vector<SinkInfo>> reply{&c};
    auto each = [](pa_context*, const pa_sink_info* info, int eol, void* raw) {
      auto* r = static_cast<Reply<std::vector<SinkInfo>>*>(raw);
      if (info && eol == 0)
        r->value.push_back({info->index, text(info->name), text(info->monitor_source_name),
                            specOf(info->sample_spec)});
      if (eol != 0) r->found = eol > 0;
      pa_threaded_mainloop_signal(r->owner->loop(), 0);
    };
    if (!c.await(pa_context_get_sink_info_list(c.context(), each, &reply)) || !reply.found)
      return tl::unexpected(c.error());
    return reply.value;
  }

  SoundResult<SourceInfo> source(const std::string& name) override {
    auto context = current();
    if (!context) return tl::unexpected(context.error());
    PulseContext& c = **context;
    LoopLock lock(c.loop());
    Reply<SourceInfo> reply{&c};
    auto each = [](pa_context*, const pa_source_info* info, int eol, void* raw) {
      auto* r = static_cast<Reply<SourceInfo>*>(raw);
      if (info && eol == 0) {
        r->value = {text(info->name), specOf(info->sample_spec)};
        r->found = true;
      }
      pa_threaded_mainloop_signal(r->owner->loop(), 0);
    };
    if (!c.await(pa_context_get_source_info_by_name(c.context(), name.c_str(), each, &reply)))
      return tl::unexpected(c.error());
    if (!reply.found)
      return tl::unexpected(SoundServerError{PA_ERR_NOENTITY, pa_strerror(PA_ERR_NOENTITY)});
    return reply.value;
  }

  SoundResult<std::vector<PlaybackStream>> playbackStreams() override {
    auto context = current();
    if (!context) return tl::unexpected(context.error());
    PulseContext& c = **context;
    LoopLock lock(c.loop());
    Reply<std::vector<PlaybackStream>> reply{&c};
    auto each = [](pa_context*, const pa_sink_input_info* info, int eol, void* raw) {
      auto* r = static_cast<Reply<std::vector<PlaybackStream>>*>(raw);
      if (info && eol == 0) {
        PlaybackStream s;
        s.index = info->index;
        s.sink = info->sink;
        s.appID = property(info->proplist, PA_PROP_APPLICATION_ID);
        s.appName = property(info->proplist, PA_PROP_APPLICATION_NAME);
        s.binary = property(info->proplist, PA_PROP_APPLICATION_PROCESS_BINARY);
        s.mediaName = property(info->proplist, PA_PROP_MEDIA_NAME);
        std::string pid = property(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
        std::from_chars(pid.data(), pid.data() + pid.size(), s.pid);
        s.corked = info->corked != 0;
        r->value.push_back(std::move(s));
      }
      if (eol != 0) r->found = eol > 0;
      pa_threaded_mainloop_signal(r->owner->loop(), 0);
    };
    if (!c.await(pa_context_get_sink_input_info_list(c.context(), each, &reply)) || !reply.found)
      return tl::unexpected(c.error());
    return reply.value;
  }

  SoundResult<std::unique_ptr<RecordStream>> record(const RecordTarget& target, SampleSpec format,
                                                    FrameCallback frames) override {
    if (format.rate == 0 || format.channels == 0 || format.channels > PA_CHANNELS_MAX)
      return tl::unexpected(SoundServerError{PA_ERR_INVALID, pa_strerror(PA_ERR_INVALID)});
    auto context = current();
    if (!context) return tl::unexpected(context.error());
    auto stream = std::make_unique<PulseRecordStream>(*context, format, std::move(frames));
    LoopLock lock((*context)->loop());
    bool connectFailed = false;
    auto opened = stream->open(target, format, connectFailed);
    if (!opened) {
      SoundServerError e = opened.error();
      e.whileStarting = !connectFailed;
      return tl::unexpected(e);
    }
    return std::unique_ptr<RecordStream>(std::move(stream));
  }

  std::unique_ptr<SoundWatch> watchPlaybackStreams(std::function<void()> changed) override {
    // Events flow once connected, from this connection and from any later one.
    [[maybe_unused]] auto connected = current();
    std::uint64_t id = watches_->add(std::move(changed));
    return std::make_unique<PulseWatch>(watches_, id);
  }

 private:
  // The live connection, made anew when there is none or the old one broke.
  SoundResult<std::shared_ptr<PulseContext>> current() {
    std::lock_guard guard(connectLock_);
    if (context_) {
      LoopLock lock(context_->loop());
      if (context_->ready()) return context_;
    }
    context_.reset();
    auto made = PulseContext::connect(clientName_);
    if (!made) return tl::unexpected(made.error());
    context_ = *made;
    {
      LoopLock lock(context_->loop());
      context_->addWatcher([watches = watches_] { watches->notify(); });
    }
    return context_;
  }

  std::string clientName_;
  std::mutex connectLock_;
  std::shared_ptr<PulseContext> context_;
  std::shared_ptr<WatchList> watches_ = std::make_shared<WatchList>();
};

}  // namespace

std::shared_ptr<SoundServer> makePulseSoundServer(std::string clientName) {
  return std::make_shared<PulseSoundServer>(std::move(clientName));
}

}  // namespace quill
