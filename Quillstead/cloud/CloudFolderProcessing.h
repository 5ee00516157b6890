#pragma once

#include <functional>
#include <map>
#include <string>

#include "cloud/NotesPipeline.h"
#include "recording/FolderProcessing.h"

namespace quill {

class AudioMixer;
class UserDefaults;

// How the recording session hands a stopped folder on: the processing mode,
// the local pipeline and its steps, the job status and the mixer.
class CloudFolderProcessing : public FolderProcessing {
 public:
  CloudFolderProcessing(std::map<std::string, std::string> environment, UserDefaults& defaults,
                        AudioMixer& mixer, NotesPipeline::Setup pipeline = {});

  // Local when the settings ask for it, and also when the cloud has no configuration but a
  // processing script is there, so that either one is enough to make notes.
  bool localMode() override;
  Task<Result<std::filesystem::path>> runPipeline(std::filesystem::path folder,
                                                  std::vector<std::string> unsetting) override;
  std::optional<std::string> currentStep(const std::filesystem::path& folder) override;
  std::optional<std::string> stepName(const std::string& key) override;
  void writeSetupMissing(const std::filesystem::path& folder, const std::string& why) override;
  void writeStatus(const std::filesystem::path& folder, const std::string& step, bool ok,
                   const std::optional<std::string>& detail) override;
  // Runs the mixer on a worker thread.
  Task<Result<std::filesystem::path>> mix(std::filesystem::path folder) override;
  std::optional<std::string> cannotProcess(bool local) override;
  std::optional<std::string> terminalCommand(const std::filesystem::path& folder) override;
  std::optional<LeftUnprocessed> leftUnprocessed(
      const std::filesystem::path& recordings) override;

  // Whether the cloud can take a meeting: an error of kind "missing" without a configuration, or
  // with a user text naming the file that cannot be used. Unset: the cloud is taken as ready.
  std::function<Result<void>()> cloudReady;
  // Where a person puts the web service configuration.
  std::filesystem::path userConfigFile;

  // This process's environment as a map.
  static std::map<std::string, std::string> processEnvironment();

 private:
  std::map<std::string, std::string> environment_;
  UserDefaults& defaults_;
  AudioMixer& mixer_;
  NotesPipeline::Setup pipeline_;
};

}  // namespace quill
