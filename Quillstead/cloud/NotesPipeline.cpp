/*
 * Finds and runs the local processing script on one meeting folder and reads back the step it
 * records. A run picks the script and starts it through a login shell, with the script and folder
 * as positional parameters. It appends the child's output to the folder's pipeline.log after a RUN
 * marker and waits for the child to end. On success it returns notes.html; on failure it takes the
 * error line of the latest run from the log. Either way status.json gets an end step unless the
 * script already left a matching one.
 */
#include "cloud/NotesPipeline.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "cloud/CloudJob.h"
#include "cloud/LocalMeetings.h"
#include "core/AtomicFile.h"
#include "core/Json.h"
#include "core/L10n.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "core/Subprocess.h"
#include "core/Time.h"

// POSIX makes programs declare environ themselves; it holds the inherited NAME=value strings that
// environmentWithout filters.
extern char** environ;

namespace quill {

namespace fs = std::filesystem;

namespace {

const Logger& log() {
  static const Logger logger("Pipeline");
  return logger;
}

// Shells that take "-l -c text arg0 arg1" and read "$0" and "$1" the POSIX way.
bool isPosixShell(const fs::path& shell) {
  // Only the file name is compared, so /usr/local/bin/bash counts as bash; fish, csh and the like
  // end in /bin/sh through loginShell.
  static const std::array<std::string_view, 10> names{"sh",   "bash",  "zsh",  "dash", "ksh",
                                                      "mksh", "ksh93", "yash", "ash",  "posh"};
  const std::string name = shell.filename().string();
  for (std::string_view n : names)
    if (name == n) return true;
  return false;
}

// Variables set in the rc file (API keys in practice) reach the script that way;
// the rc file's own output must not end up in pipeline.log.
std::string rcPart(const fs::path& shell) {
  const std::string name = shell.filename().string();
  // Only zsh and bash get their rc file read here; for any other shell the part is empty and the
  // -l flag alone decides what startup files run.
  if (name == "zsh") return "[ -r ~/.zshrc ] && . ~/.zshrc >/dev/null 2>&1; ";
  if (name == "bash") return "[ -r ~/.bashrc ] && . ~/.bashrc >/dev/null 2>&1; ";
  return {};
}

// The inherited environment without the names the caller wants kept from the
// script; the command text unsets them again after the rc file has run.
std::vector<std::string> environmentWithout(const std::vector<std::string>& unsetting) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    // An entry without '=' gives npos, so the whole entry is taken as its name.
    const std::string_view name = entry.substr(0, entry.find('='));
    bool drop = false;
    // Names compare whole: unsetting KEY drops KEY=… but keeps KEY2=….
    for (const std::string& u : unsetting) drop = drop || name == u;
    if (!drop) out.emplace_back(entry);
  }
  return out;
}

// Once the script has ended nothing is working on the folder any more, yet a script that never
// wrote its last step, or died on the way, leaves one that says it is: the meeting would show as
// processing for ever. A step that already tells the end stays, with the script's own detail.
void recordEnd(const fs::path& folder, const std::optional<std::string>& failure) {
  const auto status = LocalMeetings::json(folder, "status.json");
  const auto step = status ? json::getString(*status, "step") : std::nullopt;
  // On success a step of "done" or "draft" is kept; on failure only "failed" is kept. Any other
  // step, or no readable status, is overwritten with the end this run actually had.
  if (failure ? step == "failed" : step == "done" || step == "draft") return;
  CloudJob::writeStatus(folder, failure ? "failed" : "done", !failure, failure, "local");
}

}  // namespace

const std::map<std::string, std::string>& NotesPipeline::stepNames() {
  // Keys are the step names the script writes into status.json; the texts are translated once,
  // when the map is first built.
  static const std::map<std::string, std::string> names{
      {"mix", tr("Mixing tracks")},
      {"transcribe", tr("Transcribing")},
      {"notes", tr("Writing notes")},
      {"draft", tr("Draft ready")},
      {"correct", tr("Correcting terms")},
      {"full", tr("Writing the full version")},
      {"done", tr("Done")},
  };
  return names;
}

std::optional<std::string> NotesPipeline::currentStep(const fs::path& folder) {
  const auto status = LocalMeetings::json(folder, "status.json");
  if (!status) return std::nullopt;
  const auto step = json::getString(*status, "step");
  if (!step) return std::nullopt;
  const auto& names = stepNames();
  const auto it = names.find(*step);
  // A step not in the map gives none rather than its raw key.
  if (it == names.end()) return std::nullopt;
  return it->second;
}

bool NotesPipeline::reusesTranscript(const fs::path& folder) {
  std::error_code ec;
  if (!fs::exists(folder / "transcript_raw.json", ec)) return false;
  const auto twoStage = LocalMeetings::json(folder, "two_stage.json");
  // Both files are needed: a raw transcript and a two-stage record whose notes_version is "draft".
  // Once the notes are past the draft, a rerun transcribes again.
  return twoStage && json::getString(*twoStage, "notes_version") == "draft";
}

fs::path NotesPipeline::userScript() {
  return paths::dataHome() / "pipeline" / "process_meeting.py";
}

Result<fs::path> NotesPipeline::findScript(const Setup& setup) {
  std::vector<fs::path> candidates;
  // An explicit script is the only candidate; otherwise the user's copy is tried before the
  // shipped one.
  if (!setup.script.empty()) {
    candidates.push_back(setup.script);
  } else {
    candidates.push_back(userScript());
    candidates.push_back(paths::resourceDir() / "pipeline" / "process_meeting.py");
  }
  for (const fs::path& script : candidates) {
    std::error_code ec;
    const auto status = fs::status(script, ec);
    // A missing path is skipped. A dangling symlink is not: it stops the search and is reported as
    // not a file instead of falling through to the next candidate.
    if (!fs::exists(status) && !fs::is_symlink(fs::symlink_status(script, ec))) continue;
    const std::string shown = paths::shown(script);
    if (!fs::is_regular_file(status))
      return fail("script",
                  tr("Cannot read the processing script %@: %@", shown, tr("it is not a file")),
                  "processing script " + script.string() + " is not a regular file");
    // A script that exists but cannot be read also stops the search, so an unreadable user copy
    // never falls back to the shipped one.
    if (::access(script.c_str(), R_OK) != 0) {
      const std::string why = std::strerror(errno);
      return fail("script", tr("Cannot read the processing script %@: %@", shown, why),
                  "processing script " + script.string() + ": " + why);
    }
    return script;
  }
  // The person-facing text names only the first candidate; the log detail names the first and,
  // when there are two, the last.
  return fail("missing", tr("No processing script in %@", paths::shown(candidates.front())),
              "no processing script at " + candidates.front().string() +
                  (candidates.size() > 1 ? " or " + candidates.back().string() : ""));
}

fs::path NotesPipeline::loginShell() {
  // A passwd entry with no shell or an empty one, a non-POSIX shell, or one that is not executable
  // falls back to /bin/sh.
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_shell && *pw->pw_shell) {
    const fs::path shell(pw->pw_shell);
    if (isPosixShell(shell) && access(shell.c_str(), X_OK) == 0) return shell;
  }
  // fish, csh and the like read their arguments differently; the script only
  // needs a POSIX shell.
  return "/bin/sh";
}

std::string NotesPipeline::shellQuoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    // Each quote closes the quoted run, adds an escaped quote and reopens it: it's becomes
    // 'it'\''s'.
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += "'";
  return out;
}

std::string NotesPipeline::terminalCommand(const fs::path& script, const fs::path& folder) {
  const auto word = [](const fs::path& path) {
    // Paths are made absolute so the typed command works from any directory.
    const std::string text = fs::absolute(path).lexically_normal().string();
    // Only letters, digits and /._-+,:@% leave a path bare; a space or a quote anywhere makes the
    // whole path single-quoted.
    const bool plain = std::all_of(text.begin(), text.end(), [](unsigned char c) {
      return std::isalnum(c) || std::strchr("/._-+,:@%", c);
    });
    return plain ? text : shellQuoted(text);
  };
  return "python3 " + word(script) + " " + word(folder);
}

std::string NotesPipeline::command(const fs::path& shell, const std::vector<std::string>& unsetting,
                                   bool reuseTranscript) {
  std::string text = rcPart(shell);
  // The unsets come after the rc file, so a variable the rc file sets again is still removed
  // before python3 starts.
  for (const std::string& name : unsetting) text += "unset " + shellQuoted(name) + "; ";
  // Script and folder arrive as $0 and $1, so their text is never parsed as shell code, whatever
  // characters the paths hold.
  text += "python3 \"$0\" \"$1\" --no-open";
  if (reuseTranscript) text += " --reuse-transcript";
  return text;
}

std::vector<std::string> NotesPipeline::arguments(const fs::path& shell, const fs::path& script,
                                                  const fs::path& folder,
                                                  const std::vector<std::string>& unsetting,
                                                  bool reuseTranscript) {
  // After -c the shell takes the next word as $0 and the one after it as $1, which is the order
  // the command text expects.
  return {shell.string(),  "-l",           "-c", command(shell, unsetting, reuseTranscript),
          script.string(), folder.string()};
}

std::string NotesPipeline::failureMessage(std::string_view log) {
  // Only the latest run counts: everything after the last "\nRUN " marker.
  const auto cut = log.rfind("\nRUN ");
  const std::string_view latest = cut == std::string_view::npos ? log : log.substr(cut + 1);
  std::string_view rest = latest;
  std::string_view found;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    // Later lines overwrite earlier ones, so the last line containing FAILED wins; with none, the
    // message points to the log.
    if (line.find("FAILED") != std::string_view::npos) found = line;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return found.empty() ? "see pipeline.log" : std::string(found);
}

Task<Result<fs::path>> NotesPipeline::run(fs::path folder, std::vector<std::string> unsetting,
                                          Setup setup) {
  // A missing or unreadable script ends the run before the log is touched or any process starts.
  auto found = findScript(setup);
  if (!found) {
    log().error(found.error().detail);
    co_return fail(found.error());
  }
  const fs::path script = *found;
  std::error_code ec;
  const fs::path shell = setup.shell.empty() ? loginShell() : setup.shell;
  const fs::path logPath = folder / "pipeline.log";

  // A log that cannot be opened does not stop the run; the output then goes
  // where the app's own goes.
  int logFd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (logFd >= 0) {
    // Written before the child starts, so all of the child's output lands after this run's marker,
    // which failureMessage uses to find the latest run.
    const std::string marker = "RUN " + formatISO8601(std::chrono::system_clock::now()) + "\n";
    (void)!::write(logFd, marker.data(), marker.size());
  }

  SpawnRequest request;
  request.argv = arguments(shell, script, folder, unsetting, reusesTranscript(folder));
  // The named variables are also taken out of the child's environment; the command text unsets
  // them again in case the rc file sets them.
  request.environment = environmentWithout(unsetting);
  request.stdoutFd = logFd;
  request.stderrFd = logFd;
  auto child = spawnProcess(request);
  // The parent's descriptor is closed on both paths, before a failed spawn returns.
  if (logFd >= 0) ::close(logFd);
  if (!child) co_return fail(child.error());

  auto exit = waitForExit(*child);
  const int status = co_await std::move(exit);
  const fs::path notes = folder / "notes.html";
  // Success needs both a normal exit with status 0 and an existing notes.html; a zero exit without
  // notes counts as a failure.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && fs::exists(notes, ec)) {
    log().info("notes ready ", notes.string());
    recordEnd(folder, std::nullopt);
    co_return notes;
  }
  const auto text = readFile(logPath);
  // An unreadable log gives an empty text, and so the "see pipeline.log" message.
  const std::string message = failureMessage(text ? *text : std::string());
  recordEnd(folder, message);
  // The detail carries the raw wait status, not the decoded exit code.
  co_return fail("pipeline", message, "exit status " + std::to_string(status));
}

}  // namespace quill
