/*
 * Records system audio into one stereo track file through the sound server. Without an
 * application, it records the default sink's monitor as a single live stream. With an application,
 * it opens one record stream for each of that application's playback streams, and each stream
 * feeds its own ring into the CaptureWriter. In that mode the server's playback-stream watch only
 * raises a flag, and the writer's callback turns the flag into follow(), which brings the inputs
 * in line under followLock_. stop() ends the watch, lets the writer finish while the streams are
 * still open, then closes them, finishes the writer again and closes the file.
 */
#include "recording/SystemAudioCapture.h"

#include <algorithm>
#include <set>
#include <string>

#include "core/LogText.h"
#include "recording/AudioApps.h"

namespace quill {

namespace {

// The sound server's number for "no such entity", for a default sink it does not list.
constexpr int kNoSuchEntity = 5;

Error audioError(std::string message, std::string detail = {}) {
  return Error{"audio", std::move(message), std::move(detail)};
}

// Compares contents only, so order and duplicates do not count: {3,5,5} equals {5,3}.
bool sameSet(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  return std::set<std::uint32_t>(a.begin(), a.end()) == std::set<std::uint32_t>(b.begin(), b.end());
}

}  // namespace

SystemAudioCapture::SystemAudioCapture(std::shared_ptr<SoundServer> server,
                                       std::shared_ptr<TrackFiles> files, CaptureClock clock)
    : server_(std::move(server)), files_(std::move(files)), clock_(std::move(clock)) {}

SystemAudioCapture::~SystemAudioCapture() { stop(); }

void SystemAudioCapture::setCaptions(std::shared_ptr<CaptionInput> captions) {
  captions_ = std::move(captions);
}

Result<void> SystemAudioCapture::start(const std::filesystem::path& path,
                                       const AudioSource& source) {
  // Kept so that follow() can later read which application the track follows.
  source_ = source;
  const AudioSource::App* app = source_.application();
  std::vector<std::uint32_t> objects;
  if (app) {
    objects = AudioApps::processObjects(*server_, app->bundleID);
    // An application with no audio yet does not fail the start: the tap opens with no inputs and
    // follow() adds them.
    if (objects.empty())
      log_.error(boundedForLog(app->bundleID),
                 " has no audio process yet; the tap starts empty and is refreshed every check");
  }

  if (auto connected = server_->connect(); !connected) {
    return fail(audioError(
        "creating the system audio tap failed: " + std::to_string(connected.error().status) +
            ". Check the sound server (PulseAudio or PipeWire) is running",
        connected.error().detail));
  }
  // Set once the server is connected; until then refreshAppProcesses() returns none.
  tapped_ = true;

  // The sink is resolved once: a later change of the default does not move the track.
  auto info = server_->serverInfo();
  if (!info)
    return fail(
        audioError("reading the default sink failed: " + std::to_string(info.error().status),
                   info.error().detail));
  auto sinks = server_->sinks();
  if (!sinks)
    return fail(
        audioError("reading the default sink failed: " + std::to_string(sinks.error().status),
                   sinks.error().detail));
  auto sink = std::find_if(sinks->begin(), sinks->end(),
                           [&](const SinkInfo& s) { return s.name == info->defaultSink; });
  // A default sink the server does not list is reported under the server's own number for a
  // missing entity.
  if (sink == sinks->end())
    return fail(audioError("reading the default sink failed: " + std::to_string(kNoSuchEntity),
                           "no sink named '" + info->defaultSink + "'"));
  if (sink->format.rate == 0 || sink->format.channels == 0)
    return fail(audioError("the tap reported an unsupported audio format"));
  // Like the taps it stands for, the track is always a stereo mixdown.
  spec_ = {sink->format.rate, 2};

  // The file takes the sink's rate but always two channels: a 48000 Hz six-channel sink gives a
  // 48000 Hz stereo file.
  auto file = files_->create(path, spec_.rate, spec_.channels);
  if (!file) return fail(file.error());
  file_ = std::move(*file);
  log_.info("system audio format: ", spec_.rate, " Hz, ", spec_.channels,
            " ch, 32-bit float, interleaved, from ",
            app ? "the streams of " + boundedForLog(app->bundleID) : sink->monitorSource);

  CaptureWriter::Track track{file_.get(), &meter_, captions_,
                             spec_,       &log_,   "system audio write failed: "};
  if (!app) {
    // The keep-alive callback dereferences monitor_, which is set just below and before
    // writer_->start() runs.
    writer_ = std::make_unique<CaptureWriter>(track, CaptureWriter::Timing::asCaptured, clock_,
                                              [this] { monitor_->keepAlive(now()); });
    auto ring = writer_->makeRing();
    writer_->addInput(ring);
    monitor_ = std::make_unique<LiveRecordStream>(
        [this, ring, target = RecordTarget{sink->monitorSource, std::nullopt, true}] {
          return open(target, ring);
        },
        *writer_, log_, "system audio");
    if (meetingStart_)
      writer_->placeOnClock(*meetingStart_, [this] { return monitor_->firstFrameTime(); });
    // The message depends on whether the server accepted the stream and then failed to start it,
    // or refused it outright.
    if (auto opened = monitor_->open(); !opened) {
      const SoundServerError& e = opened.error();
      return fail(audioError(
          (e.whileStarting ? "starting the tap failed: " : "creating the I/O proc failed: ") +
              std::to_string(e.status),
          e.detail));
    }
    writer_->start();
    return {};
  }

  // The watch callback runs on the server's thread and must not block, so it only sets
  // serverChanged_; the lookup and stream changes happen here instead.
  writer_ = std::make_unique<CaptureWriter>(track, CaptureWriter::Timing::onClock, clock_, [this] {
    if (serverChanged_.exchange(false)) follow();
  });
  if (meetingStart_) writer_->placeOnClock(*meetingStart_, {});
  {
    // follow() may touch inputs_ and objects_ at the same time, so setting up the first set of
    // streams takes the same lock.
    std::lock_guard guard(followLock_);
    following_ = true;
    objects_ = objects;
    openStreamsFor(objects);
  }
  watch_ = server_->watchPlaybackStreams([this] { serverChanged_.store(true); });
  writer_->start();
  return {};
}

SoundResult<std::unique_ptr<RecordStream>> SystemAudioCapture::open(
    const RecordTarget& target, const std::shared_ptr<FrameRing>& ring) {
  // While paused, frames are dropped in the server-thread callback before they reach the ring;
  // that callback only loads an atomic and pushes.
  const std::atomic<bool>* paused = &writer_->paused();
  return server_->record(target, spec_, [ring, paused](const float* samples, std::size_t frames) {
    if (!paused->load(std::memory_order_relaxed)) ring->push(samples, frames);
  });
}

void SystemAudioCapture::openStreamsFor(const std::vector<std::uint32_t>& objects) {
  std::vector<std::uint32_t> missing;
  for (std::uint32_t index : objects) {
    auto it = inputs_.find(index);
    // A process counts as missing when it has no input or when its stream has ended, for example
    // after moving to another sink.
    if (it == inputs_.end() || !it->second.stream->alive()) missing.push_back(index);
  }
  if (missing.empty()) return;
  // The server is asked for streams and sinks only when something is missing, and only once for
  // all missing processes.
  auto streams = server_->playbackStreams();
  auto sinks = server_->sinks();
  if (!streams || !sinks) {
    const SoundServerError& e = !streams ? streams.error() : sinks.error();
    log_.error("updating the tap's processes failed: ", e.status);
    return;
  }
  for (std::uint32_t index : missing) {
    if (auto old = inputs_.find(index); old != inputs_.end()) {
      // The dead input's ring is detached from the writer before the input and its stream are
      // dropped.
      writer_->removeInput(old->second.ring.get());
      inputs_.erase(old);
    }
    auto stream = std::find_if(streams->begin(), streams->end(),
                               [&](const PlaybackStream& s) { return s.index == index; });
    // A playback stream or sink that is not listed is skipped; a later follow() tries it again.
    if (stream == streams->end()) continue;
    auto sink = std::find_if(sinks->begin(), sinks->end(),
                             [&](const SinkInfo& s) { return s.index == stream->sink; });
    if (sink == sinks->end()) continue;
    auto ring = writer_->makeRing();
    auto opened = open({sink->monitorSource, index, true}, ring);
    if (!opened) {
      log_.error("updating the tap's processes failed: ", opened.error().status);
      continue;
    }
    writer_->addInput(ring);
    inputs_[index] = Input{ring, std::move(*opened)};
  }
}

// Returns none before a successful connect and after stop.
std::optional<int> SystemAudioCapture::refreshAppProcesses() {
  if (!tapped_) return std::nullopt;
  return follow();
}

std::optional<int> SystemAudioCapture::follow() {
  const AudioSource::App* app = source_.application();
  if (!app) return std::nullopt;
  std::vector<std::uint32_t> objects = AudioApps::processObjects(*server_, app->bundleID);
  std::lock_guard guard(followLock_);
  // Returns none when stop() has already run, or when the track records the whole sink.
  if (!following_ || !objects_) return std::nullopt;
  // An empty lookup keeps the current set, so an application that briefly has no streams keeps its
  // inputs. The result is the count followed: with two known processes and an empty lookup, the
  // result is 2.
  if (objects.empty() || sameSet(objects, *objects_)) {
    // Streams of a followed playback stream that moved to another sink end; pick it up again.
    if (!objects.empty()) openStreamsFor(*objects_);
    return static_cast<int>(objects_->size());
  }
  *objects_ = objects;
  // Inputs of processes that are no longer listed are removed; new ones are opened below.
  for (auto it = inputs_.begin(); it != inputs_.end();) {
    if (std::find(objects.begin(), objects.end(), it->first) == objects.end()) {
      writer_->removeInput(it->second.ring.get());
      it = inputs_.erase(it);
    } else {
      ++it;
    }
  }
  openStreamsFor(objects);
  log_.info("tap now follows ", objects.size(), " processes of ", boundedForLog(app->bundleID));
  return static_cast<int>(objects.size());
}

void SystemAudioCapture::setPaused(bool paused) {
  if (writer_) writer_->setPaused(paused);
}

std::chrono::steady_clock::time_point SystemAudioCapture::now() const {
  // Uses the injected clock when one is given, otherwise the monotonic clock.
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

std::optional<double> SystemAudioCapture::trackSeconds() const { return trackSeconds_; }

void SystemAudioCapture::stop() {
  watch_.reset();
  // The streams stay open while the writer waits for the sound owed up to the end.
  if (writer_) writer_->finish();
  if (monitor_) monitor_->close();
  {
    std::lock_guard guard(followLock_);
    following_ = false;
    // Clearing the inputs destroys their record streams, so none of their callbacks run after this
    // point.
    inputs_.clear();
  }
  if (writer_) {
    // The second finish drains what arrived before the streams closed. Track length is computed
    // only once: 96000 frames at 48000 Hz give 2.0 seconds.
    writer_->finish();
    if (!trackSeconds_ && spec_.rate > 0)
      trackSeconds_ = static_cast<double>(writer_->framesWritten()) / spec_.rate;
  }
  if (file_) {
    if (auto closed = file_->close(); !closed)
      log_.error("system audio write failed: ", closed.error().message);
    file_.reset();
  }
  // Reset so that refreshAppProcesses() and follow() return none once the tap has stopped.
  tapped_ = false;
  objects_.reset();
}

}  // namespace quill
