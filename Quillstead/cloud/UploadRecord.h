#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quill {

// The one reader and writer of a meeting folder's upload record (upload.json) and of the data
// home's upload decisions log. No state of its own. Every rewrite goes to a temporary file that
// is renamed into place, so a crash or a full disk leaves the old record whole. Main thread.
struct UploadRecord {
  static constexpr const char* fileName = "upload.json";
  static constexpr const char* logName = "upload-decisions.log";

  // Keys that a rewrite carries over from the old record, in this order.
  static const std::vector<std::string>& kept();

  // Logs `text` under "Upload" and appends it, time-stamped, to the decisions log.
  static void log(const std::string& text);
  // The record as an object; empty when missing, unreadable or not an object.
  static nlohmann::json read(const std::filesystem::path& folder);
  static std::optional<std::string> state(const std::filesystem::path& folder);

  // Replaces the record: `state` and `at` now, the kept keys of the old record, then what is
  // given. False when nothing was written (the folder is missing, the disk is full).
  static bool write(const std::filesystem::path& folder, const std::string& state,
                    const std::optional<std::string>& how = std::nullopt,
                    const std::optional<std::string>& error = std::nullopt,
                    const std::optional<std::string>& meetingID = std::nullopt,
                    const std::optional<std::int64_t>& consent = std::nullopt);
  // Changes only `consent` and `consent_how`. False when nothing was written.
  static bool setConsent(const std::filesystem::path& folder, std::int64_t level,
                         const std::string& how);
  // Changes only `row_id`: the id the meeting's row is inserted under, kept before the insert
  // goes out so that a retry finds the row of an attempt whose answer was lost.
  static bool setRowID(const std::filesystem::path& folder, const std::string& id);

  // One step of the audio upload: `audio` and `audio_at` (now); `audio_error` set to `error`
  // or removed; `audio_path` set when given, kept otherwise. Every other key stays.
  struct AudioStep {
    std::string audio;
    std::optional<std::string> error;
    std::optional<std::string> path;
  };
  static bool writeAudio(const std::filesystem::path& folder, const AudioStep& step);
  // The `audio` a failed upload of this kind leaves: "tooLarge" and "noFile" as they are, since
  // no retry mends them; "failed" for every other kind.
  static std::string audioFailure(const std::string& kind);
};

}  // namespace quill
