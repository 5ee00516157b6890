#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Result.h"
#include "recording/TrackFile.h"

namespace quill {

// When the microphone carried sound that the system audio does not explain, summed
// up once per meeting folder in activity.json. Blocking: run off the main loop.
struct MicActivity {
  using Run = std::array<double, 2>;  // [start, end] in seconds from the start of the tracks

  static constexpr const char* fileName = "activity.json";
  static constexpr std::size_t sizeLimit = 64000;

  int v = 1;
  double window = 0.1;
  std::vector<Run> runs;
  std::string quality;  // "silent", "room", "mixed" or "clean"
  double micSec = 0;
  double systemSec = 0;
  double bothSec = 0;
  double micOnlySec = 0;

  bool operator==(const MicActivity&) const = default;

  // The folder's stored record, or one computed from mic.caf and system.caf and stored;
  // none when a track is missing or unreadable or the folder cannot be written.
  static std::optional<MicActivity> ensure(const std::filesystem::path& folder, TrackFiles& files);
  // One level in dB per window of the track; -120 for digital silence.
  static Result<std::vector<float>> levels(TrackFileReader& track, double window);
  static std::vector<bool> active(const std::vector<float>& levels, std::size_t count);
  static MicActivity from(const std::vector<float>& mic, const std::vector<float>& system,
                          double window);
  static std::vector<Run> joined(const std::vector<Run>& runs, double gap);

  // Compact JSON with the keys in field order and numbers in their shortest form.
  std::string encoded() const;
  // None unless all eight keys are there with their types.
  static std::optional<MicActivity> decode(std::string_view text);
};

}  // namespace quill
