#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <vector>

#include "../../TempFolder.h"
#include "platform/audiofile/CafTrackFiles.h"

namespace quill::testing {

// A fresh folder per test under the temporary folder, removed afterwards.
class TrackFolder : public ::testing::Test {
 public:  // also for the table rows that build a folder's files
  // Writes `seconds` of a track whose sample at frame i, channel c is `sample(i, c)`,
  // in buffers of 480 frames as capture delivers them.
  void writeTrack(const std::string& name, double rate, std::uint32_t channels, double seconds,
                  const std::function<float(std::int64_t, std::uint32_t)>& sample) {
    auto writer = files->create(folder / name, rate, channels);
    ASSERT_TRUE(writer) << writer.error().message;
    const auto total = static_cast<std::int64_t>(std::llround(seconds * rate));
    std::vector<float> buffer;
    for (std::int64_t at = 0; at < total; at += 480) {
      const std::int64_t n = std::min<std::int64_t>(480, total - at);
      buffer.resize(static_cast<std::size_t>(n) * channels);
      for (std::int64_t i = 0; i < n; ++i)
        for (std::uint32_t c = 0; c < channels; ++c) buffer[i * channels + c] = sample(at + i, c);
      ASSERT_TRUE(
          (*writer)->write(AudioBuffer::interleavedFrames(buffer.data(), n, channels, rate)));
    }
    ASSERT_TRUE((*writer)->close());
  }

  static std::function<float(std::int64_t, std::uint32_t)> tone(double hz, double rate,
                                                                float amplitude) {
    return [=](std::int64_t i, std::uint32_t) {
      return amplitude * static_cast<float>(std::sin(2 * M_PI * hz * double(i) / rate));
    };
  }

  TempFolder temp;
  const std::filesystem::path folder = temp.path();
  std::unique_ptr<TrackFiles> files = makeCafTrackFiles();
};

}  // namespace quill::testing
