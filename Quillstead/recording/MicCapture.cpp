#include "recording/MicCapture.h"

namespace quill {

namespace {

Error noMicrophone(std::string detail) {
  return Error{"audio", "no microphone input available", std::move(detail)};
}

}  // namespace

MicCapture::MicCapture(std::shared_ptr<SoundServer> server, std::shared_ptr<TrackFiles> files)
    : server_(std::move(server)), files_(std::move(files)) {}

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
  if (format.rate == 0 || format.channels == 0)
    return fail(noMicrophone("the default source reports no format"));

  auto file = files_->create(path, format.rate, format.channels);
  if (!file) return fail(file.error());
  file_ = std::move(*file);

  writer_ = std::make_unique<CaptureWriter>(
      CaptureWriter::Track{file_.get(), &meter_, captions_, format, &log_, "mic write failed: "},
      CaptureWriter::Timing::asCaptured, CaptureClock{});
  auto ring = writer_->makeRing();
  writer_->addInput(ring);
  const std::atomic<bool>* paused = &writer_->paused();
  auto stream = server_->record({source->name, std::nullopt}, format,
                                [ring, paused](const float* samples, std::size_t frames) {
                                  if (!paused->load(std::memory_order_relaxed))
                                    ring->push(samples, frames);
                                });
  if (!stream) {
    const SoundServerError& e = stream.error();
    return fail(Error{"audio", e.detail, "record stream: " + std::to_string(e.status)});
  }
  stream_ = std::move(*stream);
  writer_->start();
  log_.info("mic format: ", format.rate, " Hz, ", format.channels,
            " ch, 32-bit float, interleaved, from ", source->name);
  return {};
}

void MicCapture::setPaused(bool paused) {
  if (writer_) writer_->setPaused(paused);
}

void MicCapture::stop() {
  stream_.reset();
  if (writer_) writer_->finish();
  if (file_) {
    if (auto closed = file_->close(); !closed)
      log_.error("mic write failed: ", closed.error().message);
    file_.reset();
  }
}

}  // namespace quill
