#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/Result.h"
#include "core/Task.h"

namespace quill {

// A meeting that a launch finds without notes, and what became of its processing.
struct LeftUnprocessed {
  enum class How {
    // No processing could take it up for want of a configuration or a script.
    waitedForSetup,
    // Its processing ended in failure; `detail` says how.
    failed,
    // Its last run stopped at a working step and is no longer alive: the app was quit or killed
    // while it ran, and the run ended without recording how.
    runInterrupted,
    // The app ended after the recording and before its processing began: a quit while it
    // recorded, or right after Stop.
    neverProcessed,
    // The app was killed while it recorded: the summary was never finished, and nothing
    // processed what the tracks kept.
    recordingInterrupted,
    // Mixed for the cloud and kept on this computer when its upload was asked about; nothing
    // has made its notes here.
    keptHere,
  };
  std::filesystem::path folder;
  How how = How::failed;
  std::string detail = {};
  // The processing script's output, where a run of it left one.
  std::optional<std::filesystem::path> log = std::nullopt;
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
  // The command a person runs in a terminal to process `folder` with the processing script;
  // none when there is no script to run.
  virtual std::optional<std::string> terminalCommand(const std::filesystem::path& /*folder*/) {
    return std::nullopt;
  }
  // The newest meeting in `recordings` when it has a recording and no notes, no run of it is
  // alive and no upload of it waits, so that it can be processed after a relaunch.
  virtual std::optional<LeftUnprocessed> leftUnprocessed(
      const std::filesystem::path& /*recordings*/) {
    return std::nullopt;
  }
};

}  // namespace quill
