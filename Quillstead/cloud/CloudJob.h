#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloud/CloudMeta.h"

namespace quill {

// The file layer of a meeting folder's processing job: cloud.json,
// status.json and captions.json. No state of its own; every write replaces
// its file atomically; a failed write leaves the old file in place and is logged.
struct CloudJob {
  static constexpr const char* fileName = "cloud.json";
  static constexpr const char* captionsFile = "captions.json";
  static constexpr const char* statusFile = "status.json";

  // Merges into cloud.json: sets "state" and "at", "meeting_id" when given,
  // "error" and "kind" when given (removed otherwise), then `extra` over all.
  static void write(const std::filesystem::path& folder, const std::string& state,
                    const std::optional<std::string>& meetingID = std::nullopt,
                    const std::optional<std::string>& error = std::nullopt,
                    const std::optional<std::string>& kind = std::nullopt,
                    const nlohmann::json& extra = nlohmann::json::object());
  // The folder's lasting web meeting id; makes and records one when it has none.
  static std::string meetingID(const std::filesystem::path& folder);
  static CloudMeta meta(const std::filesystem::path& folder,
                        const std::optional<std::string>& locale);
  static std::optional<std::string> state(const std::filesystem::path& folder);
  // A non-empty mix, or at least one non-empty track file.
  static bool canProcess(const std::filesystem::path& folder);
  // Replaces status.json whole with the application's own job status; `mode` says which
  // processing wrote it.
  static void writeStatus(const std::filesystem::path& folder, const std::string& step, bool ok,
                          const std::optional<std::string>& detail = std::nullopt,
                          const std::string& mode = "cloud");
  // A failed status for a folder that no processing could take up for want of a configuration
  // or a script, marked so that readers say what holds now rather than what held then.
  static void writeSetupMissing(const std::filesystem::path& folder, const std::string& why);
  static void writeCaptions(const std::filesystem::path& folder,
                            const std::vector<CloudCaption>& captions);
};

}  // namespace quill
