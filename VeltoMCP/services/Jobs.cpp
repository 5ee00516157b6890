/*
 * Starts the meeting-processing pipeline as a detached child and answers status queries about it,
 * keeping each job's state in files under the home folder. processRecording checks the audio path,
 * type and language, and finds the checkout and a Python interpreter. It then makes a fresh
 * meeting folder with session.json, starts the child through the injected spawn function, and
 * writes a pid-stamp file and the job record; if any of these later steps throws, all of it is
 * undone. getJob reads the record, the script's status.json and the stamp file, and asks the
 * injected alive function whether the process runs. From these it derives "done", "failed" or
 * "running", and shows content only when the job's visibility is among the caller's allowed
 * values.
 */
#include "services/Jobs.h"

#include <pwd.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

#include "base/Slug.h"
#include "base/TextNorm.h"
#include "json/DataObject.h"
#include "services/StoreError.h"

namespace velto {
namespace {

namespace fs = std::filesystem;

const std::set<std::string>& audioExtensions() {
  // Matched against the lowercased extension; the set's sorted order is also the order listed in
  // the error message.
  static const std::set<std::string> extensions = {".m4a", ".mp3",  ".wav",  ".aac", ".flac",
                                                   ".ogg", ".opus", ".webm", ".mp4", ".mov",
                                                   ".caf", ".aiff", ".aif"};
  return extensions;
}

const std::set<std::string>& pipelineLanguages() {
  // The empty string stands for "no language given".
  static const std::set<std::string> languages = {"", "zho", "zh", "zh-TW", "zh-tw"};
  return languages;
}

constexpr const char* kScript = "pipeline/process_meeting.py";
constexpr const char* kPrivateNote =
    "This meeting is private; this client sees job status only, never its content";

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  // stat follows links. The path must be a regular file, and access checks execute permission for
  // the real user id.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// getrandom is retried until it yields a byte. Each byte becomes two lowercase hex digits, so
// randomHex(3) gives six characters such as "ab12cd".
std::string randomHex(int bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < bytes; ++i) {
    unsigned char b = 0;
    while (::getrandom(&b, 1, 0) != 1) {
    }
    out += digits[b >> 4];
    out += digits[b & 0xF];
  }
  return out;
}

std::optional<fs::path> findCheckout(const Config& config, const fs::path& program) {
  std::string repo = environmentValue(config.env, "VELTO_REPO");
  // When VELTO_REPO is set but lacks the script, the result is none; there is no fallback search.
  if (!repo.empty()) {
    fs::path root = expandTilde(repo, config.env);
    if (fs::exists(root / kScript)) return root;
    return std::nullopt;
  }
  std::error_code ec;
  // An empty program path uses /proc/self/exe; otherwise the given path is made absolute and
  // resolved.
  fs::path exe = program.empty() ? fs::read_symlink("/proc/self/exe", ec)
                                 : fs::weakly_canonical(fs::absolute(program), ec);
  if (ec) return std::nullopt;
  fs::path folder = exe.parent_path();
  // Looks in the executable's folder and up to five parents, and stops early at the root.
  for (int i = 0; i < 6; ++i) {
    if (fs::exists(folder / kScript, ec)) return folder;
    if (folder == folder.parent_path()) break;
    folder = folder.parent_path();
  }
  return std::nullopt;
}

// Makes the job's meeting folder. mkdir fails on an existing name, so two servers starting
// jobs at once can never share a folder.
fs::path makeMeetingFolder(const fs::path& recordings, const std::string& base) {
  fs::create_directories(recordings);
  for (int n = 1;; ++n) {
    // Tries base, then base-2, base-3 and so on until mkdir succeeds.
    fs::path candidate = recordings / (n == 1 ? base : base + "-" + std::to_string(n));
    // mkdir creates or fails in one step; any error other than EEXIST throws.
    if (::mkdir(candidate.c_str(), 0777) == 0) return candidate;
    if (errno != EEXIST) {
      throw fs::filesystem_error("could not create folder", candidate,
                                 std::error_code(errno, std::generic_category()));
    }
  }
}

// The stamp file sits beside the job record as <id>.pid.
std::string processFileName(const std::string& id) { return id + ".pid"; }

JSON stampRecord(const JobProcess& process) {
  JSONObject record = makeObject({{"pid", JSON(static_cast<long long>(process.pid))}});
  // Without a stamp the record holds only the pid, and recordedStamp later rejects it.
  if (process.stamp) {
    record.set("boot_id", process.stamp->bootID);
    record.set("start_ticks", JSON(static_cast<long long>(process.stamp->startTicks)));
  }
  return record;
}

// The stamp recorded beside the job record, when it belongs to that pid.
std::optional<ProcessStamp> recordedStamp(const fs::path& file, std::int32_t pid) {
  std::optional<JSONObject> record = dataObject(file);
  if (!record) return std::nullopt;
  const JSON* recordedPid = record->get("pid");
  const JSON* ticks = record->get("start_ticks");
  std::optional<std::string> boot = record->stringValue("boot_id");
  // The record must name this same pid, an integer start_ticks and a text boot_id; otherwise there
  // is no stamp, and isAlive skips its stamp check.
  if (!recordedPid || recordedPid->intValue() != pid || !ticks || !ticks->asInt() || !boot) {
    return std::nullopt;
  }
  return ProcessStamp{*boot, static_cast<std::uint64_t>(*ticks->asInt())};
}

// Ends a job's child (and what it started: it leads its own session) and collects it.
// Only a process proven to be that child is signalled.
void endChild(const JobProcess& child) {
  // Nothing is signalled when there is no stamp, or when the stamp no longer matches (the process
  // is gone or the pid was reused). kill(-pid) reaches the child's whole process group, then the
  // child itself is killed, and waitpid blocks until it is reaped.
  if (child.pid <= 1 || !child.stamp || processStamp(child.pid) != child.stamp) return;
  ::kill(-child.pid, SIGKILL);
  ::kill(child.pid, SIGKILL);
  ::waitpid(child.pid, nullptr, 0);
}

// Each job's record, stamp and session file is written once under a name of its own, so no
// later write of the same name would find what a killed server left: every start clears
// the stale temporaries of all of them.
void removeStaleJobTemporaries(const fs::path& jobs, const fs::path& recordings) {
  // In the jobs folder, names starting "job-" and ending ".json" or ".pid" are matched; in each
  // recording folder, only session.json is.
  removeStaleTemporaries(jobs, [](std::string_view target) {
    return target.starts_with("job-") && (target.ends_with(".json") || target.ends_with(".pid"));
  });
  std::error_code ec;
  // An error while listing the recordings folder ends the scan quietly.
  for (fs::directory_iterator it(recordings, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeError;
    if (!it->is_directory(typeError)) continue;
    removeStaleTemporaries(it->path(),
                           [](std::string_view target) { return target == "session.json"; });
  }
}

}  // namespace

fs::path jobFile(const Config& config, const std::string& id) {
  // The id must start with "job-" and hold no '/' or "..", so the file stays directly in
  // home/jobs; "job-x" maps to home/jobs/job-x.json.
  if (id.rfind("job-", 0) != 0 || id.find('/') != std::string::npos ||
      id.find("..") != std::string::npos) {
    throw StoreError::value("'" + id +
                            "' is not a job id. Job ids look like job-20261012-153000-ab12cd");
  }
  return config.home / "jobs" / (id + ".json");
}

std::optional<std::string> findPython(const Environment& env,
                                      const std::optional<fs::path>& checkout) {
  std::string chosen = environmentValue(env, "VELTO_PIPELINE_PYTHON");
  // The override is returned without checking that it exists or can be run.
  if (!chosen.empty()) return chosen;
  std::vector<std::string> candidates;
  if (checkout) candidates.push_back((*checkout / "mcp/.venv/bin/python").string());
  // Versions are tried in the order 3.13, 3.12, 3.11, 3.14, each under three install prefixes,
  // before the generic python3 names.
  for (const char* minor : {"13", "12", "11", "14"}) {
    const std::string v = std::string("3.") + minor;
    candidates.push_back("/home/linuxbrew/.linuxbrew/bin/python" + v);
    candidates.push_back("/usr/local/bin/python" + v);
    candidates.push_back("/usr/bin/python" + v);
  }
  candidates.push_back("/home/linuxbrew/.linuxbrew/bin/python3");
  candidates.push_back("/usr/local/bin/python3");
  candidates.push_back("/usr/bin/python3");
  for (const std::string& c : candidates) {
    if (isExecutableFile(c)) return c;
  }
  return std::nullopt;
}

std::string loginShell() {
  // `exec "$@"` needs a shell of the Bourne family; any other falls back to sh.
  static const std::set<std::string> bourne = {"sh", "bash", "zsh", "dash", "ksh", "mksh", "yash"};
  // A missing passwd entry or an empty shell falls back to /bin/sh.
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_shell && *pw->pw_shell) {
    std::string shell = pw->pw_shell;
    // The shell must have a Bourne-family file name and be an executable file.
    if (bourne.count(fs::path(shell).filename().string()) && isExecutableFile(shell)) return shell;
  }
  return "/bin/sh";
}

std::vector<std::string> environmentStrings(const Environment& env) {
  std::vector<std::string> out;
  out.reserve(env.size());
  // Each entry becomes "NAME=value".
  for (const auto& [name, value] : env) out.push_back(name + "=" + value);
  return out;
}

JobProcess spawnPipeline(const std::vector<std::string>& argv, const fs::path& cwd,
                         const fs::path& log) {
  // The child gets the server's process environment, not config.env.
  SpawnOutcome out = spawnDetached(argv, cwd, log, environmentStrings(processEnvironment()));
  if (out.error != 0) {
    throw StoreError::value("could not start " + (argv.empty() ? std::string() : argv.front()) +
                            ": " + std::strerror(out.error));
  }
  // The child is not collected before a later get_job, so its pid cannot have been reused yet.
  return JobProcess{out.pid, processStamp(out.pid)};
}

// Decides "still running" for a recorded pid, whether or not this server started it.
bool isAlive(const JobProcess& process) {
  const std::int32_t pid = process.pid;
  // 0 and -1 would address process groups and every process; 1 is init.
  if (pid <= 1) return false;
  // Signal 0 only probes. EPERM means the process exists but belongs to another user.
  const bool signalled = ::kill(pid, 0) == 0;
  if (!signalled && errno != EPERM) return false;
  // A stamp mismatch means the pid is gone or now names another program.
  if (process.stamp && processStamp(pid) != process.stamp) return false;
  // With EPERM and a matching (or absent) stamp, the process counts as alive, since it cannot be
  // waited for.
  if (!signalled) return true;
  // Reaps this server's own finished child, so it stops answering signal 0.
  pid_t done = ::waitpid(pid, nullptr, WNOHANG);
  if (done == pid) return false;
  // Not our child (the server restarted): a finished process that nobody collects yet
  // still answers signal 0.
  if (done < 0 && isZombie(pid)) return false;
  return true;
}

Jobs::Jobs(Config config, JobSpawner spawn, JobLiveness alive, fs::path program)
    : config(std::move(config)),
      spawn(std::move(spawn)),
      alive(std::move(alive)),
      program(std::move(program)) {}

std::shared_ptr<Jobs> makeJobs(const Config& config) {
  // Wires the real spawn and liveness functions; program keeps its default.
  return std::make_shared<Jobs>(config, &spawnPipeline, &isAlive);
}

JSON Jobs::processRecording(const std::string& path, const std::optional<std::string>& language,
                            const std::optional<std::string>& title,
                            const std::optional<std::string>& agentID, Clock::time_point now) {
  // 1. The audio file. The system would read a path only up to a NUL byte, so the
  // checks below would judge another file than the one the pipeline gets.
  if (path.find('\0') != std::string::npos) {
    throw StoreError::value("The path holds a NUL byte. Pass an absolute path to an audio file");
  }
  // A tilde is expanded from config.env, and a relative path is resolved against the server's
  // folder.
  const fs::path audio = fs::absolute(fs::path(expandTilde(path, config.env)));
  std::error_code ec;
  fs::file_status st = fs::status(audio, ec);
  // A failed status call counts as no file; only missing paths and directories are rejected here.
  if (!fs::exists(st) || fs::is_directory(st)) {
    throw StoreError::value("No file at " + audio.string() +
                            ". Pass an absolute path to an audio file");
  }
  // 2. The type.
  const std::string extension = audio.extension().string();
  // A file without an extension has "" and is rejected.
  if (!audioExtensions().count(asciiLowercased(extension))) {
    std::string list;
    for (const std::string& e : audioExtensions()) list += (list.empty() ? "" : ", ") + e;
    throw StoreError::value(extension + " is not an audio type the pipeline takes (" + list + ")");
  }
  // 3. The language; the script always transcribes as Chinese and takes no language flag.
  const std::string lang = language.value_or("");
  if (!pipelineLanguages().count(lang)) {
    throw StoreError::value("language '" + lang +
                            "' is not supported yet: the pipeline always transcribes as Chinese "
                            "(zho) and has no language flag");
  }
  // 4. The checkout.
  std::optional<fs::path> checkout = findCheckout(config, program);
  if (!checkout) {
    throw StoreError::value(
        "Pipeline not found: pipeline/process_meeting.py needs the Velto source checkout. Next "
        "step: set VELTO_REPO to the checkout in the MCP client's env, or process the recording "
        "in Quillstead (`quillstead`)");
  }
  // 5. The interpreter.
  std::optional<std::string> python = findPython(config.env, checkout);
  if (!python) {
    throw StoreError::value(
        "No Python 3.11 to 3.14 for the pipeline. Next step: install python3 (3.11 or newer) "
        "with the system's package manager, or set VELTO_PIPELINE_PYTHON");
  }
  const std::string stamp = localStamp(now);
  // Local time to the second plus six random hex digits, so two jobs started in the same second
  // differ by the random part.
  const std::string id = "job-" + formatLocal(now, "yyyyMMdd-HHmmss") + "-" + randomHex(3);
  // 6. The meeting folder; whatever a failed start made is removed again.
  const bool titled = title && !title->empty();
  // The folder name is the local day plus the slug of the title, or of the file's stem when no
  // title is given.
  const std::string name =
      localDay(now) + "-" + Sources::slug(titled ? *title : audio.stem().string());
  removeStaleJobTemporaries(config.home / "jobs", config.home / "recordings");
  // The folder is made before the try; a throw from makeMeetingFolder leaves nothing for the catch
  // to undo.
  const fs::path folder = makeMeetingFolder(config.home / "recordings", name);
  const fs::path record = jobFile(config, id);
  const fs::path stampFile = record.parent_path() / processFileName(id);
  // Set only once spawn returns, so the catch ends only a child that really started.
  std::optional<JobProcess> child;
  try {
    // 7. Its session.json.
    JSONObject session = makeObject({{"started_at", JSON(stamp)},
                                     {"visibility", JSON("private")},
                                     {"source", JSON("mcp:process_recording")}});
    if (titled) session.set("title", *title);
    // session.json exists before the child starts.
    writeJSONFile(folder / "session.json", 1, std::nullopt, session);
    // 8. The command line.
    std::vector<std::string> argv = {*python,         (*checkout / kScript).string(),
                                     folder.string(), "--import-audio",
                                     audio.string(),  "--no-open"};
    // When that key variable is empty, the command runs as `shell -lic 'exec "$@"' name python
    // ...`. The child then gets whatever the login and interactive startup files set; the fourth
    // element becomes $0, and exec "$@" runs the rest unchanged.
    if (environmentValue(config.env, "ELEVENLABS_API_KEY").empty()) {
      const std::string shell = loginShell();
      argv.insert(argv.begin(),
                  {shell, "-lic", "exec \"$@\"", fs::path(shell).filename().string()});
    }
    // 9. The child.
    child = spawn(argv, *checkout, folder / "job.log");
    // 10. The record, with the child's stamp beside it. A child that no record tracks
    // would run unseen, and a retry would start a second one: it is ended below.
    fs::create_directories(record.parent_path());
    // The stamp file is written before the record.
    writeJSONFile(stampFile, 1, std::nullopt, stampRecord(*child));
    JSONObject job =
        makeObject({{"id", JSON(id)},
                    {"folder", JSON(folder.string())},
                    {"pid", JSON(static_cast<long long>(child->pid))},
                    {"created_at", JSON(stamp)},
                    {"client", agentID ? JSON(*agentID) : JSON(nullptr)},
                    {"meeting_id", JSON("rec-" + Sources::slug(folder.filename().string()))},
                    {"visibility", JSON("private")}});
    writeJSONFile(record, 1, std::nullopt, job);
  } catch (...) {
    // Ends the child, removes the stamp file, the record and the folder, then rethrows the
    // original error.
    if (child) endChild(*child);
    std::error_code ignored;
    fs::remove(stampFile, ignored);
    fs::remove(record, ignored);
    fs::remove_all(folder, ignored);
    throw;
  }
  // 11.
  return makeObject({{"job_id", JSON(id)},
                     {"state", JSON("running")},
                     {"visibility", JSON("private")},
                     {"next", JSON("Call get_job with this job_id every 30 to 60 seconds; a one "
                                   "hour meeting takes a few minutes")}});
}

JSON Jobs::getJob(const std::string& id, const std::vector<std::string>& allowed,
                  const std::function<std::int64_t()>& rebuildIndex,
                  const std::function<bool(const std::string&)>& hasMeeting) {
  // 1. The record.
  const fs::path recordFile = jobFile(config, id);
  std::optional<JSONObject> record = dataObject(recordFile);
  // A missing or unreadable record is a lookup error.
  if (!record) {
    throw StoreError::lookup("No job " + id + ". Next step: start one with process_recording");
  }
  // 2. and 3. The meeting folder and the script's status; a status caught half-written
  // reads as none.
  const fs::path folder = record->stringValue("folder").value_or("");
  // Without a status file, step reads as "starting".
  const JSONObject status = dataObject(folder / "status.json").value_or(JSONObject());
  // 4. The process, tested once.
  std::int32_t pid = 0;
  if (const JSON* p = record->get("pid")) {
    std::optional<std::int64_t> v = p->intValue();
    // A pid outside the 32-bit range stays 0, which isAlive reports as not running.
    if (v && *v >= std::numeric_limits<std::int32_t>::min() &&
        *v <= std::numeric_limits<std::int32_t>::max()) {
      pid = static_cast<std::int32_t>(*v);
    }
  }
  // The stamp is used only if it was recorded for this same pid.
  JobProcess process{pid, recordedStamp(recordFile.parent_path() / processFileName(id), pid)};
  const bool isRunning = alive(process);
  // 5. and 6. Step and state.
  const std::string step = status.stringValue("step").value_or("starting");
  const JSON* ok = status.get("ok");
  std::string state;
  // "done" wins; "failed" comes from step "failed" or ok false. Any other step depends on the
  // process: step "transcribing" with the process gone gives "failed".
  if (step == "done") {
    state = "done";
  } else if (step == "failed" || (ok && ok->isBool() && !*ok->asBool())) {
    state = "failed";
  } else {
    state = isRunning ? "running" : "failed";
  }
  // 7. Visibility.
  const std::string visibility = record->stringValue("visibility").value_or("private");
  // A record without visibility counts as "private"; content is visible only when that value is in
  // allowed.
  const bool visible = std::find(allowed.begin(), allowed.end(), visibility) != allowed.end();
  // 8.
  const JSON* at = status.get("at");
  const JSON* created = record->get("created_at");
  JSONObject result = makeObject({{"job_id", JSON(id)},
                                  {"state", JSON(state)},
                                  {"step", JSON(step)},
                                  {"updated_at", at ? *at : JSON(nullptr)},
                                  {"created_at", created ? *created : JSON(nullptr)}});
  const JSON* detail = status.get("detail");
  const bool hasDetail = detail && detail->isTruthy();
  // 9.
  if (state == "failed" && !isRunning && !hasDetail) {
    result.set("reason",
               "The pipeline process exited without a status. Most likely it could not start "
               "(python, ffmpeg or key missing)");
  }
  // 10.
  if (!visible) {
    result.set("note", kPrivateNote);
  } else {
    if (hasDetail) result.set("detail", *detail);
    if (state == "failed") {
      // The log is made valid UTF-8 and split on '\n', and the last 15 pieces are kept. A trailing
      // newline adds an empty last piece: "a\nb\n" gives "a", "b", "".
      if (std::optional<std::string> log = dataFileBytes(folder / "job.log")) {
        std::vector<std::string> pieces;
        std::string text = validUtf8(*log);
        std::size_t start = 0;
        for (;;) {
          std::size_t nl = text.find('\n', start);
          pieces.push_back(text.substr(start, nl == std::string::npos ? nl : nl - start));
          if (nl == std::string::npos) break;
          start = nl + 1;
        }
        const std::size_t first = pieces.size() > 15 ? pieces.size() - 15 : 0;
        result.set("log_tail",
                   stringArray(std::vector<std::string>(pieces.begin() + first, pieces.end())));
      }
      result.set("next",
                 "Fix the cause named in detail or log_tail, then call process_recording again");
    }
  }
  // 11.
  if (state == "done") {
    // The index is rebuilt on every query of a finished job, visible or not, and its meeting count
    // is always reported.
    const std::int64_t meetings = rebuildIndex();
    if (visible) {
      const std::string meetingID = record->stringValue("meeting_id").value_or("");
      result.set("meeting_id", meetingID);
      if (hasMeeting(meetingID)) {
        result.set("next", "Call get_meeting with meeting_id");
      } else {
        result.set("warning",
                   "Processing finished but the meeting is not in the index. Most likely "
                   "mcp-config.json has no recordings source; add " +
                       config.recordingsSourceText() + " to the \"sources\" of " +
                       config.configFile().string() + " and call again");
      }
    }
    result.set("index_meetings", JSON(static_cast<long long>(meetings)));
  }
  return result;
}

}  // namespace velto
