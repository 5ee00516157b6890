// Processing jobs: an audio file handed to the outside processing script, which runs
// detached from the server; every answer about a job is read back from disk and the
// process table, nothing is kept in memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "json/Config.h"
#include "json/Json.h"
#include "services/ChildProcess.h"
#include "services/JobsService.h"

namespace velto {

// The child of one job as the server knows it: its id and, when it could be read at
// start, the stamp that tells it apart from a later process given the same id.
struct JobProcess {
  std::int32_t pid = 0;
  std::optional<ProcessStamp> stamp;
};

// Starts a command line (program path first) in `cwd` with its output appended to `log`.
using JobSpawner =
    std::function<JobProcess(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                             const std::filesystem::path& log)>;
// Whether the job's process still runs.
using JobLiveness = std::function<bool(const JobProcess&)>;

class Jobs final : public JobsService {
 public:
  Jobs(Config config, JobSpawner spawn, JobLiveness alive, std::filesystem::path program = {});

  // Checks the request, makes the meeting folder, starts the script and writes the job
  // record. Throws StoreError or std::filesystem::filesystem_error.
  JSON processRecording(const std::string& path, const std::optional<std::string>& language,
                        const std::optional<std::string>& title,
                        const std::optional<std::string>& agentID, Clock::time_point now) override;

  // The job's state with advice for the next step. `rebuildIndex` rebuilds the index and
  // returns its number of meetings; `hasMeeting` tells whether the index holds an id.
  JSON getJob(const std::string& id, const std::vector<std::string>& allowed,
              const std::function<std::int64_t()>& rebuildIndex,
              const std::function<bool(const std::string&)>& hasMeeting) override;

  Config config;
  JobSpawner spawn;
  JobLiveness alive;
  // The running program's path; the checkout is searched upwards from its folder when
  // VELTO_REPO is not set. Empty means this process's own executable.
  std::filesystem::path program;
};

// The Jobs the server runs with: real spawning and the real process check.
std::shared_ptr<Jobs> makeJobs(const Config& config);

// Location of a job's record; throws StoreError for a text that is not a job id.
std::filesystem::path jobFile(const Config& config, const std::string& id);

// The interpreter for the processing script, or none.
std::optional<std::string> findPython(const Environment& env,
                                      const std::optional<std::filesystem::path>& checkout);

// The login shell a job runs through when the speech-to-text key is not in the server's
// environment, so that the user's shell start-up files can provide it.
std::string loginShell();

// Starts a job's child detached in its own session; throws StoreError when it cannot.
JobProcess spawnPipeline(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                         const std::filesystem::path& log);

// A job's process is alive while it exists and is still the job's process: a pid of 1 or
// below never counts, and neither does a process whose stamp differs from the recorded
// one. A finished child of this server is collected here.
bool isAlive(const JobProcess& process);

// "NAME=value" strings for a child's environment, in the map's order.
std::vector<std::string> environmentStrings(const Environment& env);

}  // namespace velto
