#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/Result.h"
#include "core/Task.h"

namespace quill {

// A meeting that a launch finds without notes.
struct LeftUnprocessed {
  std::filesystem::path folder;
  // Its last run stopped at a working step and is no longer alive: the app was quit or killed
  // while it ran, and the run ended without recording how.
  bool interrupted = false;
  friend bool operator==(const LeftUnprocessed&, const LeftUnprocessed&) = default;
};

// What the recording session needs to hand a stopped folder to processing.
// The cloud library implements it (processing mode, local pipeline, job
// status, mixer); tests substitute parts of it. Main loop only.
class FolderProcessing {
 public:
  virtual ~FolderProcessing() = default;
  // The processing mode of this process's environment and user defaults.
  virtual bool localMode() = 0;
  // Runs the local processing script; resolves to the notes file.
  virtual Task<Result<std::filesystem::path>> runPipeline(std::filesystem::path folder,
                                                          std::vector<std::string> unsetting) = 0;
  // The display text of the step the script last reported.
  virtual std::optional<std::string> currentStep(const std::filesystem::path& folder) = 0;
  // The display text of a step key ("mix" and the script's keys).
  virtual std::optional<std::string> stepName(const std::string& key) = 0;
  virtual void writeStatus(const std::filesystem::path& folder, const std::string& step, bool ok,
                           const std::optional<std::string>& detail) = 0;
  // The failed status of a folder that `cannotProcess` turned away, saying `why`.
  virtual void writeSetupMissing(const std::filesystem::path& folder, const std::string& why) {
    writeStatus(folder, "failed", false, why);
  }
  // The folder's mix.m4a, made when missing or empty.
  virtual Task<Result<std::filesystem::path>> mix(std::filesystem::path folder) = 0;
  // Why no meeting can be processed `local`ly (or in the cloud) at all, saying what to add and
  // where; none when processing can run.
  virtual std::optional<std::string> cannotProcess(bool /*local*/) { return std::nullopt; }
  // The newest meeting in `recordings` when it has no notes and its processing ended in failure,
  // or its run ended without saying how, so that it can be processed again after a relaunch.
  virtual std::optional<LeftUnprocessed> leftUnprocessed(
      const std::filesystem::path& /*recordings*/) {
    return std::nullopt;
  }
};

}  // namespace quill
