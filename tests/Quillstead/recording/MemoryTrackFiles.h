#pragma once

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "recording/TrackFile.h"

namespace quill::testing {

// Track files kept in memory by path: what a writer wrote, a reader reads back.
// Creating fails with `createError`, writes fail on cue (failWrites), and a path listed
// in `failing` or never written fails to open, to stand for an unreadable file.
// Writers may run on a capture thread: while one can, read through file() and frames();
// a test that only reads may set up `tracks` directly.
class MemoryTrackFiles final : public TrackFiles {
 public:
  struct Track {
    double rate = 48000;
    std::uint32_t channels = 1;
    std::vector<float> samples;  // interleaved
    bool closed = false;
    int failWrites = 0;
  };

  std::map<std::filesystem::path, Track> tracks;
  std::vector<std::filesystem::path> failing;
  std::optional<Error> createError;

  Result<std::unique_ptr<TrackFileWriter>> create(const std::filesystem::path& path, double rate,
                                                  std::uint32_t channels) override {
    std::lock_guard g(lock_);
    if (createError) return tl::unexpected(*createError);
    Track& track = tracks[path];
    track = Track{rate, channels, {}};
    return std::unique_ptr<TrackFileWriter>(new Writer(this, track));
  }

  Result<std::unique_ptr<TrackFileReader>> open(const std::filesystem::path& path) override {
    std::lock_guard g(lock_);
    if (std::find(failing.begin(), failing.end(), path) != failing.end() || !tracks.contains(path))
      return fail("io", "Could not open " + path.filename().string());
    return std::unique_ptr<TrackFileReader>(new Reader(tracks.at(path)));
  }

  // A copy of the file as it stands, or nothing when it was never created.
  std::optional<Track> file(const std::filesystem::path& path) {
    std::lock_guard g(lock_);
    auto it = tracks.find(path);
    if (it == tracks.end()) return std::nullopt;
    return it->second;
  }
  std::size_t frames(const std::filesystem::path& path) {
    auto f = file(path);
    return f && f->channels ? f->samples.size() / f->channels : 0;
  }
  void failWrites(const std::filesystem::path& path, int count) {
    std::lock_guard g(lock_);
    tracks.at(path).failWrites = count;
  }

 private:
  class Writer final : public TrackFileWriter {
   public:
    Writer(MemoryTrackFiles* owner, Track& track) : owner_(owner), track_(track) {}
    ~Writer() override { (void)close(); }
    Result<void> write(const AudioBuffer& b) override {
      std::lock_guard g(owner_->lock_);
      if (track_.closed) return fail("io", "the file is closed");
      if (track_.failWrites > 0) {
        --track_.failWrites;
        return fail("io", "No space left on device");
      }
      for (std::int64_t i = 0; i < b.frameLength; ++i)
        for (std::uint32_t c = 0; c < b.channelCount; ++c)
          track_.samples.push_back(b.interleaved ? b.samples[i * b.channelCount + c]
                                                 : b.planes[c][i]);
      return {};
    }
    Result<void> close() override {
      std::lock_guard g(owner_->lock_);
      track_.closed = true;
      return {};
    }

   private:
    MemoryTrackFiles* owner_;
    Track& track_;
  };

  class Reader final : public TrackFileReader {
   public:
    explicit Reader(const Track& t) : track_(t) {}
    double sampleRate() const override { return track_.rate; }
    std::uint32_t channelCount() const override { return track_.channels; }
    std::int64_t frameCount() const override {
      return static_cast<std::int64_t>(track_.samples.size() / track_.channels);
    }
    Result<std::int64_t> read(std::span<float> out) override {
      const std::size_t n =
          std::min(out.size() / track_.channels * track_.channels, track_.samples.size() - at_);
      std::copy_n(track_.samples.begin() + static_cast<std::ptrdiff_t>(at_), n, out.begin());
      at_ += n;
      return static_cast<std::int64_t>(n / track_.channels);
    }

   private:
    const Track& track_;
    std::size_t at_ = 0;
  };

  std::mutex lock_;
};

}  // namespace quill::testing
