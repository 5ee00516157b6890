/*
 * Writes and reads per-track audio files as float CAF through libsndfile. makeCafTrackFiles
 * returns a factory whose create opens a writer and whose open opens a reader; each owns its
 * SNDFILE through a deleter that calls sf_close. Writers take buffers in the file's channel count,
 * interleave planar audio, and refresh the header once about a second of frames has been written.
 */
#include "platform/audiofile/CafTrackFiles.h"

#include <sndfile.h>

#include <string>
#include <vector>

#include "core/L10n.h"
#include "core/CallDeleter.h"

namespace quill {
namespace {

using SndFilePtr = std::unique_ptr<SNDFILE, Call<sf_close>>;

Error fileError(std::string message, const std::filesystem::path& path) {
  return Error{"io", std::move(message), path.string()};
}

std::string nameOf(const std::filesystem::path& path) { return path.filename().string(); }

class CafWriter final : public TrackFileWriter {
 public:
  CafWriter(SndFilePtr file, std::filesystem::path path, double rate, std::uint32_t channels)
      : file_(std::move(file)),
        path_(std::move(path)),
        channels_(channels),
        headerEvery_(rate >= 1 ? static_cast<sf_count_t>(rate) : 1) {}

  // An error from closing in the destructor has nowhere to go and is dropped; call close first to
  // see it.
  ~CafWriter() override { (void)close(); }

  Result<void> write(const AudioBuffer& buffer) override {
    if (!file_) return fail("io", tr("The track file %@ is closed", nameOf(path_)), path_.string());
    if (buffer.channelCount != channels_)
      return fail("format", tr("The audio does not have the channel count of %@", nameOf(path_)),
                  path_.string());
    // An empty buffer, or one without float samples, is accepted and writes nothing.
    if (buffer.frameLength <= 0 || !buffer.hasFloatData()) return {};
    const float* frames = buffer.samples;
    if (!buffer.interleaved && channels_ > 1) {
      // Kept between calls so steady capture stops allocating after the first buffer.
      scratch_.resize(static_cast<std::size_t>(buffer.frameLength) * channels_);
      for (std::int64_t i = 0; i < buffer.frameLength; ++i)
        for (std::uint32_t c = 0; c < channels_; ++c)
          scratch_[i * channels_ + c] = buffer.planes[c][i];
      frames = scratch_.data();
    } else if (!buffer.interleaved) {
      // A single planar channel is already laid out as libsndfile expects and needs no copy.
      frames = buffer.planes[0];
    }
    const sf_count_t written = sf_writef_float(file_.get(), frames, buffer.frameLength);
    if (written != buffer.frameLength)
      return fail(fileError(
          tr("Could not write the track file %@: %@", nameOf(path_), sf_strerror(file_.get())),
          path_));
    sinceHeader_ += written;
    // When buffers do not divide the interval evenly, the count can pass it; it restarts at zero,
    // dropping the overshoot.
    if (sinceHeader_ >= headerEvery_) {
      // A crash after this point still leaves a file whose header covers what was written.
      sf_command(file_.get(), SFC_UPDATE_HEADER_NOW, nullptr, 0);
      sinceHeader_ = 0;
    }
    return {};
  }

  Result<void> close() override {
    if (!file_) return {};
    // Released before closing so the deleter never closes the same handle again; a later close
    // finds file_ empty and succeeds, and write reports the file as closed.
    SNDFILE* raw = file_.release();
    if (const int rc = sf_close(raw); rc != 0)
      return fail(fileError(
          tr("Could not close the track file %@: %@", nameOf(path_), sf_error_number(rc)), path_));
    return {};
  }

 private:
  SndFilePtr file_;
  std::filesystem::path path_;
  std::uint32_t channels_;
  sf_count_t headerEvery_;
  sf_count_t sinceHeader_ = 0;
  std::vector<float> scratch_;
};

class CafReader final : public TrackFileReader {
 public:
  CafReader(SndFilePtr file, SF_INFO info, std::filesystem::path path)
      : file_(std::move(file)), info_(info), path_(std::move(path)) {}

  double sampleRate() const override { return info_.samplerate; }
  std::uint32_t channelCount() const override { return static_cast<std::uint32_t>(info_.channels); }
  std::int64_t frameCount() const override { return info_.frames; }

  Result<std::int64_t> read(std::span<float> out) override {
    if (info_.channels <= 0) return 0;
    // Counts in frames: 1000 floats with 2 channels ask for 500 frames, and room for less than one
    // frame returns 0.
    const sf_count_t want = static_cast<sf_count_t>(out.size()) / info_.channels;
    if (want == 0) return 0;
    const sf_count_t got = sf_readf_float(file_.get(), out.data(), want);
    // Zero frames with no error is the end of the file and returns 0; zero with an error, or a
    // negative count, fails.
    if (got < 0 || (got == 0 && sf_error(file_.get()) != SF_ERR_NO_ERROR))
      return fail(fileError(
          tr("Could not read the track file %@: %@", nameOf(path_), sf_strerror(file_.get())),
          path_));
    return got;
  }

 private:
  SndFilePtr file_;
  SF_INFO info_;
  std::filesystem::path path_;
};

class CafTrackFiles final : public TrackFiles {
 public:
  Result<std::unique_ptr<TrackFileWriter>> create(const std::filesystem::path& path,
                                                  double sampleRate,
                                                  std::uint32_t channelCount) override {
    // Written as a negated comparison so that a NaN rate is refused too.
    if (!(sampleRate >= 1) || channelCount == 0)
      return fail("format", tr("The audio for %@ has no sample rate or no channels", nameOf(path)),
                  path.string());
    SF_INFO info{};
    // A fractional rate is truncated here; the writer still gets the double for its header
    // interval.
    info.samplerate = static_cast<int>(sampleRate);
    info.channels = static_cast<int>(channelCount);
    info.format = SF_FORMAT_CAF | SF_FORMAT_FLOAT;
    SndFilePtr file(sf_open(path.c_str(), SFM_WRITE, &info));
    if (!file)
      return fail(fileError(
          tr("Could not create the track file %@: %@", nameOf(path), sf_strerror(nullptr)), path));
    return std::make_unique<CafWriter>(std::move(file), path, sampleRate, channelCount);
  }

  Result<std::unique_ptr<TrackFileReader>> open(const std::filesystem::path& path) override {
    SF_INFO info{};
    SndFilePtr file(sf_open(path.c_str(), SFM_READ, &info));
    if (!file)
      return fail(fileError(
          tr("Could not open the track file %@: %@", nameOf(path), sf_strerror(nullptr)), path));
    // The reader keeps the SF_INFO that libsndfile filled on open, for its rate, channel count and
    // frame count.
    return std::make_unique<CafReader>(std::move(file), info, path);
  }
};

}  // namespace

std::unique_ptr<TrackFiles> makeCafTrackFiles() { return std::make_unique<CafTrackFiles>(); }

}  // namespace quill
