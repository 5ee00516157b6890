/*
 * Carries out the recording session's folder-processing hooks. It chooses between the local script
 * and the cloud, and explains what stops processing. It finds the newest meeting folder that was
 * left without notes and says why. The remaining calls go straight on to NotesPipeline, CloudJob
 * and AudioMixer. Every decision reads the same environment, defaults and pipeline setup given at
 * construction. The owner may set `cloudReady` and `userConfigFile` afterwards; both are read at
 * each call, not copied.
 */
#include "cloud/CloudFolderProcessing.h"

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "cloud/FolderName.h"
#include "cloud/CloudJob.h"
#include "cloud/LocalMeetings.h"
#include "cloud/ProcessingMode.h"
#include "core/Json.h"
#include "core/L10n.h"
#include "core/Paths.h"
#include "core/ProcessTable.h"
#include "core/Runtime.h"
#include "core/UserDefaults.h"
#include "recording/AudioMixer.h"

// The POSIX process environment, a null-terminated array of "NAME=value" strings, read by
// processEnvironment.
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
  // Splits each entry at its first "=", so "A=b=c" gives A → "b=c". Entries with no "=" are
  // skipped. emplace keeps the first entry when a name comes twice.
  for (char** e = environ; e && *e; ++e) {
    const std::string entry(*e);
    const auto eq = entry.find('=');
    if (eq != std::string::npos) out.emplace(entry.substr(0, eq), entry.substr(eq + 1));
  }
  return out;
}

// The settings win first. Without a `cloudReady` check only the settings count. The fallback needs
// both a cloud error of kind "missing" and a script that is found; any other cloud error keeps
// cloud mode.
bool CloudFolderProcessing::localMode() {
  if (currentProcessingMode(environment_, defaults_) == ProcessingMode::local) return true;
  if (!cloudReady) return false;
  auto cloud = cloudReady();
  return !cloud && cloud.error().kind == "missing" && NotesPipeline::findScript(pipeline_);
}

// None means processing may go ahead; otherwise the text says what blocks it.
std::optional<std::string> CloudFolderProcessing::cannotProcess(bool local) {
  auto script = NotesPipeline::findScript(pipeline_);
  if (local) {
    if (script) return std::nullopt;
    // A script that exists but cannot be used reports its own reason rather than the generic
    // "needs the script" text.
    if (script.error().kind != "missing") return script.error().message;
    return tr("Local processing is on and needs the processing script in %@",
              paths::shown(pipeline_.script.empty() ? NotesPipeline::userScript()
                                                    : pipeline_.script));
  }
  // An unset check counts as a ready cloud, as the header says.
  if (!cloudReady) return std::nullopt;
  auto cloud = cloudReady();
  if (cloud) return std::nullopt;
  if (cloud.error().kind != "missing") return cloud.error().message;
  // With no cloud configuration, a script problem other than absence is the more precise reason,
  // so it comes before the text naming both places.
  if (!script && script.error().kind != "missing") return script.error().message;
  return tr("Notes need a web service configuration in %@ or the processing script in %@",
            paths::shown(userConfigFile.empty() ? paths::configHome() / "web-config.json"
                                                : userConfigFile),
            paths::shown(pipeline_.script.empty() ? NotesPipeline::userScript()
                                                  : pipeline_.script));
}

// None when no script is found, so there is no command to show.
std::optional<std::string> CloudFolderProcessing::terminalCommand(const fs::path& folder) {
  auto script = NotesPipeline::findScript(pipeline_);
  if (!script) return std::nullopt;
  return NotesPipeline::terminalCommand(*script, folder);
}

std::optional<LeftUnprocessed> CloudFolderProcessing::leftUnprocessed(const fs::path& recordings) {
  using How = LeftUnprocessed::How;
  std::error_code ec;
  // Meeting folders are named by their start time, so the newest sorts last.
  std::vector<fs::path> folders;
  // An unreadable `recordings` leaves `ec` set and the loop empty, and the result is none. Only
  // folder-named directories whose name starts with a digit count.
  for (const auto& entry : fs::directory_iterator(recordings, ec)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_directory(ec) && isFolderName(name) && name[0] >= '0' && name[0] <= '9')
      folders.push_back(entry.path());
  }
  std::sort(folders.begin(), folders.end(), std::greater<>());
  // The newest meeting: a self-test's recording is not one.
  std::optional<LocalMeeting> meeting;
  fs::path folder;
  // The first folder, newest first, that LocalMeetings::read accepts is the one judged. Older
  // folders are never looked at, even when this one gives none.
  for (const fs::path& candidate : folders)
    if ((meeting = LocalMeetings::read(candidate))) {
      folder = candidate;
      break;
    }
  if (!meeting) return std::nullopt;
  // Notes in the meeting record or a notes.html file both count as done.
  if (meeting->hasNotes || fs::exists(folder / "notes.html", ec)) return std::nullopt;
  // The cloud takes up its own jobs and the uploads that wait, and a decision on the upload is
  // the person's: none of them is the panel's to offer. One kept on this computer waits for
  // nothing.
  const bool kept = meeting->uploadState == "skipped";
  if (CloudJob::state(folder) || (meeting->uploadState && !kept)) return std::nullopt;
  // A folder with no non-empty mix and no track has nothing to offer.
  if (!CloudJob::canProcess(folder)) return std::nullopt;
  // The log is passed on only when the file is there.
  std::optional<fs::path> log = folder / "pipeline.log";
  if (!fs::exists(*log, ec)) log.reset();
  const auto& step = meeting->step;
  if (step == "failed") {
    if (meeting->waitsForSetup) return LeftUnprocessed{folder, How::waitedForSetup};
    return LeftUnprocessed{folder, How::failed, meeting->error.value_or(std::string()), log};
  }
  // A step that is neither "recorded", "failed" nor a working step (a finished one, for example)
  // needs nothing.
  if (step && *step != "recorded" && !LocalMeetings::isWorkingStep(step)) return std::nullopt;
  // A run that outlived the app may still be at work, and will say itself how it ended.
  if (ProcessTable::read().names(folder)) return std::nullopt;
  // A working step with no live process names a run that stopped midway.
  if (step && *step != "recorded") return LeftUnprocessed{folder, How::runInterrupted, {}, log};
  if (kept) return LeftUnprocessed{folder, How::keptHere};
  // A folder only at "recorded" was never processed. Whether its recording finished tells an
  // unprocessed meeting from a cut-off recording.
  return LeftUnprocessed{folder,
                         meeting->finished ? How::neverProcessed : How::recordingInterrupted};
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

// None for a key the pipeline does not name.
std::optional<std::string> CloudFolderProcessing::stepName(const std::string& key) {
  const auto& names = NotesPipeline::stepNames();
  const auto it = names.find(key);
  if (it == names.end()) return std::nullopt;
  return it->second;
}

// CloudJob's default mode applies, so status written through here is marked "cloud".
void CloudFolderProcessing::writeStatus(const fs::path& folder, const std::string& step, bool ok,
                                        const std::optional<std::string>& detail) {
  CloudJob::writeStatus(folder, step, ok, detail);
}

void CloudFolderProcessing::writeSetupMissing(const fs::path& folder, const std::string& why) {
  CloudJob::writeSetupMissing(folder, why);
}

// The lambda holds a pointer to the mixer and its own copy of the folder, so the mixer must
// outlive the worker job.
Task<Result<fs::path>> CloudFolderProcessing::mix(fs::path folder) {
  AudioMixer* mixer = &mixer_;
  auto work = runOnWorker([mixer, folder] { return mixer->mix(folder, false); });
  co_return co_await std::move(work);
}

}  // namespace quill
