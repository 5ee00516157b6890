#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/Result.h"

namespace quill {

// The codec side of a mix: FFmpeg in platform/audiofile, a fake in tests.
// Blocking; called off the main loop.
class MixEngine {
 public:
  virtual ~MixEngine() = default;
  // Seconds of the track's first audio stream; none when the file holds no audio stream.
  virtual Result<std::optional<double>> duration(const std::filesystem::path& track) = 0;
  // Lays every track from time zero, sums them to mono 24 kHz and writes AAC-LC at
  // 48 kbit/s in an M4A container to `output`, as long as the longest track. Returns
  // as soon as reading or writing fails.
  virtual Result<void> encode(const std::vector<std::filesystem::path>& tracks,
                              const std::filesystem::path& output) = 0;
};

// The one way to a meeting folder's mix.m4a. Blocking: callers run it on a worker
// thread. Mixes of one folder are serialised across the process, since they share the
// one hidden part file; mixes of different folders run side by side.
class AudioMixer {
 public:
  static constexpr std::array<std::string_view, 2> trackNames{"system.caf", "mic.caf"};

  explicit AudioMixer(MixEngine& engine) : engine_(engine) {}

  // The folder's mix, made when it is missing or empty (or always, with `force`).
  Result<std::filesystem::path> mix(const std::filesystem::path& folder, bool force = false);
  // The folder's non-empty track files, in trackNames order.
  static std::vector<std::filesystem::path> tracks(const std::filesystem::path& folder);
  // Mixes the given files into `destination` through its hidden part file, which is then
  // renamed over the destination in one step.
  Result<void> mix(const std::vector<std::filesystem::path>& tracks,
                   const std::filesystem::path& destination);
  // "<folder>/.<name>.part" beside the destination.
  static std::filesystem::path partFile(const std::filesystem::path& destination);

 private:
  MixEngine& engine_;
};

}  // namespace quill
