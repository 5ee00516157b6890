#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Result.h"
#include "core/Task.h"

namespace quill {

// Runs the local processing script (a resource outside this program) on one
// meeting folder and reads the step it reports. Stateless; two runs on one
// folder at once are not prevented here.
struct NotesPipeline {
  // Where the script and the shell come from; tests point both elsewhere.
  struct Setup {
    // Empty: the user's own script in the data home, else the one shipped with the resources.
    std::filesystem::path script;
    std::filesystem::path shell;  // empty: the user's login shell
  };

  // Where a person puts the script: <data home>/pipeline/process_meeting.py.
  static std::filesystem::path userScript();
  // The script a run uses. Kind "missing" when none is there; kind "script" with a user text
  // naming the file when it is there but cannot be read.
  static Result<std::filesystem::path> findScript(const Setup& setup);

  // Resolves to the folder's notes.html. A failed run carries kind "pipeline"
  // and, as message, the latest run's last "FAILED" line of pipeline.log; a
  // process that cannot start carries the system's error.
  static Task<Result<std::filesystem::path>> run(std::filesystem::path folder,
                                                 std::vector<std::string> unsetting,
                                                 Setup setup = {});

  // The display text of the step in the folder's status.json, when known.
  static std::optional<std::string> currentStep(const std::filesystem::path& folder);
  // Step key to display text, localised once on first use.
  static const std::map<std::string, std::string>& stepNames();
  // A rerun may reuse the transcript while the notes are still a draft.
  static bool reusesTranscript(const std::filesystem::path& folder);

  // The pieces of one run, exposed for tests of the command line.
  static std::filesystem::path loginShell();
  // The text the shell runs: it reads the shell's rc file, unsets `unsetting`
  // and starts the script. Script and folder are its positional parameters $0
  // and $1, so neither is ever part of the text.
  static std::string command(const std::filesystem::path& shell,
                             const std::vector<std::string>& unsetting, bool reuseTranscript);
  static std::vector<std::string> arguments(const std::filesystem::path& shell,
                                            const std::filesystem::path& script,
                                            const std::filesystem::path& folder,
                                            const std::vector<std::string>& unsetting,
                                            bool reuseTranscript);
  // The failure line of the latest run in a pipeline.log text.
  static std::string failureMessage(std::string_view log);
  // 'text' for a POSIX shell, with every ' written as '\''.
  static std::string shellQuoted(std::string_view text);
  // The command a person types in a terminal for the same run of `script` on `folder`, each
  // path whole and quoted only where the shell would read it otherwise.
  static std::string terminalCommand(const std::filesystem::path& script,
                                     const std::filesystem::path& folder);
};

}  // namespace quill
