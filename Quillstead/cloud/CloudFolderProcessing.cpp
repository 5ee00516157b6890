#include "cloud/CloudFolderProcessing.h"

#include <utility>

#include "cloud/CloudJob.h"
#include "cloud/ProcessingMode.h"
#include "core/Runtime.h"
#include "core/UserDefaults.h"
#include "recording/AudioMixer.h"

extern char** environ;

namespace quill {

namespace fs = std::filesystem;

CloudFolderProcessing::CloudFolderProcessing(std::map<std::string, std::string> environment,
                                             UserDefaults& defaults, AudioMixer& mixer,
                                             NotesPipeline::Setup pipeline)
    : environment_(std::move(environment)),
      defaults_(defaults),
      mixer_(mixer),
      pipeline_(std::move(pipeline)) {}

std::map<std::string, std::string> CloudFolderProcessing::processEnvironment() {
  std::map<std::string, std::string> out;
  for (char** e = environ; e && *e; ++e) {
    const std::string entry(*e);
    const auto eq = entry.find('=');
    if (eq != std::string::npos) out.emplace(entry.substr(0, eq), entry.substr(eq + 1));
  }
  return out;
}

bool CloudFolderProcessing::localMode() {
  return currentProcessingMode(environment_, defaults_) == ProcessingMode::local;
}

Task<Result<fs::path>> CloudFolderProcessing::runPipeline(fs::path folder,
                                                          std::vector<std::string> unsetting) {
  // Awaitables are built apart from the co_await: GCC 12 destroys temporaries
  // made inside a co_await expression twice.
  auto run = NotesPipeline::run(std::move(folder), std::move(unsetting), pipeline_);
  co_return co_await std::move(run);
}

std::optional<std::string> CloudFolderProcessing::currentStep(const fs::path& folder) {
  return NotesPipeline::currentStep(folder);
}

std::optional<std::string> CloudFolderProcessing::stepName(const std::string& key) {
  const auto& names = NotesPipeline::stepNames();
  const auto it = names.find(key);
  if (it == names.end()) return std::nullopt;
  return it->second;
}

void CloudFolderProcessing::writeStatus(const fs::path& folder, const std::string& step, bool ok,
                                        const std::optional<std::string>& detail) {
  CloudJob::writeStatus(folder, step, ok, detail);
}

Task<Result<fs::path>> CloudFolderProcessing::mix(fs::path folder) {
  AudioMixer* mixer = &mixer_;
  auto work = runOnWorker([mixer, folder] { return mixer->mix(folder, false); });
  co_return co_await std::move(work);
}

}  // namespace quill
