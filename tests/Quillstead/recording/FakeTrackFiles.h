#pragma once

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include "recording/TrackFile.h"

namespace quill::testing {

// Track files kept in memory by path: what a writer wrote, a reader reads back.
// A path listed in `failing` fails to open, to stand for an unreadable file.
class FakeTrackFiles final : public TrackFiles {
 public:
  struct Track {
    double sampleRate = 48000;
    std::uint32_t channels = 1;
    std::vector<float> samples;  // interleaved
  };

  std::map<std::filesystem::path, Track> tracks;
  std::vector<std::filesystem::path> failing;

  Result<std::unique_ptr<TrackFileWriter>> create(const std::filesystem::path& path,
                                                  double sampleRate,
                                                  std::uint32_t channels) override {
    // Assigning a fresh Track drops the samples of any earlier create() on the same path, and a
    // Writer still bound to that Track writes into the new one.
    tracks[path] = Track{sampleRate, channels, {}};
    return std::make_unique<Writer>(tracks[path]);
  }

  Result<std::unique_ptr<TrackFileReader>> open(const std::filesystem::path& path) override {
    // A path never created fails with the same error as one listed in `failing`.
    if (std::find(failing.begin(), failing.end(), path) != failing.end() || !tracks.contains(path))
      return fail("io", "Could not open " + path.filename().string());
    return std::make_unique<Reader>(tracks.at(path));
  }

 private:
  class Writer final : public TrackFileWriter {
   public:
    explicit Writer(Track& t) : track_(t) {}
    Result<void> write(const AudioBuffer& b) override {
      // Frames form the outer loop and channels the inner one, so a planar buffer comes out
      // interleaved: with two channels the order is planes[0][0], planes[1][0], planes[0][1],
      // planes[1][1].
      for (std::int64_t i = 0; i < b.frameLength; ++i)
        for (std::uint32_t c = 0; c < b.channelCount; ++c)
          track_.samples.push_back(b.interleaved ? b.samples[i * b.channelCount + c]
                                                 : b.planes[c][i]);
      return {};
    }
    Result<void> close() override { return {}; }

   private:
    Track& track_;
  };

  class Reader final : public TrackFileReader {
   public:
    explicit Reader(const Track& t) : track_(t) {}
    double sampleRate() const override { return track_.sampleRate; }
    std::uint32_t channelCount() const override { return track_.channels; }
    std::int64_t frameCount() const override {
      // Samples left over that do not fill a whole frame are not counted.
      return static_cast<std::int64_t>(track_.samples.size() / track_.channels);
    }
    Result<std::int64_t> read(std::span<float> out) override {
      // n counts samples: out's size rounded down to whole frames, capped by what is left. With 2
      // channels, an out of 5 floats and 10 samples left, n is 4 and read() returns 2 frames.
      const std::size_t n =
          std::min(out.size() / track_.channels * track_.channels, track_.samples.size() - at_);
      std::copy_n(track_.samples.begin() + static_cast<std::ptrdiff_t>(at_), n, out.begin());
      at_ += n;
      return static_cast<std::int64_t>(n / track_.channels);
    }

   private:
    const Track& track_;
    // Sample index where the next read() starts; it only grows, so each sample is read once.
    std::size_t at_ = 0;
  };
};

}  // namespace quill::testing
