/*
 * Records the default microphone to a track file. start checks the server and the default source's
 * format, creates the file, and builds a CaptureWriter fed by one ring. It then opens a
 * LiveRecordStream whose callback copies frames into that ring unless the writer is paused. The
 * writer's before-pass hook drives keepAlive, so reopening happens on the writer thread. stop
 * finishes the writer before it closes the stream and the file.
 */
#include "recording/MicCapture.h"

namespace quill {

namespace {

Error noMicrophone(std::string detail) {
  return Error{"audio", "no microphone input available", std::move(detail)};
}

}  // namespace

MicCapture::MicCapture(std::shared_ptr<SoundServer> server, std::shared_ptr<TrackFiles> files,
                       CaptureClock clock)
    : server_(std::move(server)),
      files_(std::move(files)),
      clock_(clock ? std::move(clock) : CaptureClock(&std::chrono::steady_clock::now)) {}

MicCapture::~MicCapture() { stop(); }

void MicCapture::setCaptions(std::shared_ptr<CaptionInput> captions) {
  captions_ = std::move(captions);
}

Result<void> MicCapture::start(const std::filesystem::path& path) {
  // Without a reachable default source there is nothing to record: nothing is created.
  if (auto connected = server_->connect(); !connected)
    return fail(noMicrophone(connected.error().detail));
  auto info = server_->serverInfo();
  if (!info) return fail(noMicrophone(info.error().detail));
  if (info->defaultSource.empty()) return fail(noMicrophone("no default source"));
  auto source = server_->source(info->defaultSource);
  if (!source) return fail(noMicrophone(source.error().detail));
  const SampleSpec format = source->format;
  format_ = format;
  // Checked before any file exists, so a failure here creates nothing.
  if (format.rate == 0 || format.channels == 0)
    return fail(noMicrophone("the default source reports no format"));

  auto file = files_->create(path, format.rate, format.channels);
  if (!file) return fail(file.error());
  file_ = std::move(*file);

  writer_ = std::make_unique<CaptureWriter>(
      CaptureWriter::Track{file_.get(), &meter_, captions_, format, &log_, "mic write failed: "},
      CaptureWriter::Timing::asCaptured, clock_, [this] { stream_->keepAlive(clock_()); });
  auto ring = writer_->makeRing();
  writer_->addInput(ring);
  const std::atomic<bool>* paused = &writer_->paused();
  // Opened by name, so the format read above is the stream's. Opened again in the
  // file's format: on the same source, or on the default one when that is gone.
  auto opener = [this, ring, paused, format, name = source->name, again = false]() mutable {
    auto record = [&](const std::string& device) {
      return server_->record({device, std::nullopt}, format,
                             [ring, paused](const float* samples, std::size_t frames) {
                               // Paused frames are dropped in the server callback, before the
                               // ring, so the ring does not fill during a pause.
                               if (!paused->load(std::memory_order_relaxed))
                                 ring->push(samples, frames);
                             });
    };
    // The first open uses the source by name. Each later open, from keepAlive, falls back to the
    // default source when that name fails; `again` lives in the mutable lambda, so it flips after
    // the first call.
    auto stream = record(name);
    if (!stream && again) stream = record({});
    again = true;
    return stream;
  };
  stream_ = std::make_unique<LiveRecordStream>(std::move(opener), *writer_, log_, "mic");
  // The track is placed on the meeting clock only when a meeting start was given.
  if (meetingStart_)
    writer_->placeOnClock(*meetingStart_, [this] { return stream_->firstFrameTime(); });
  if (auto opened = stream_->open(); !opened) {
    const SoundServerError& e = opened.error();
    return fail(Error{"audio", e.detail, "record stream: " + std::to_string(e.status)});
  }
  writer_->start();
  log_.info("mic format: ", format.rate, " Hz, ", format.channels,
            " ch, 32-bit float, interleaved, from ", source->name);
  return {};
}

void MicCapture::setPaused(bool paused) {
  if (writer_) writer_->setPaused(paused);
}

std::optional<double> MicCapture::trackSeconds() const { return trackSeconds_; }

void MicCapture::stop() {
  // The stream stays open while the writer waits for the sound owed up to the end.
  if (writer_) {
    writer_->finish();
    // Computed once, from the frames written and the rate: 96000 frames at 48000 Hz give 2.0 s. A
    // later stop keeps the first value.
    if (!trackSeconds_ && format_.rate > 0)
      trackSeconds_ = static_cast<double>(writer_->framesWritten()) / format_.rate;
  }
  if (stream_) stream_->close();
  if (file_) {
    if (auto closed = file_->close(); !closed)
      log_.error("mic write failed: ", closed.error().message);
    file_.reset();
  }
}

}  // namespace quill
