/*
 * Tests NotesPipeline, which runs a meeting-processing Python script on one meeting folder through
 * a login shell. The command text refers to the script and folder only as $0 and $1, and the tests
 * check the text, the argv built around it, and that folder names with quotes or shell syntax
 * reach the script as one argument. Other tests read failure lines from pipeline.log, name steps
 * from status.json, decide transcript reuse, run the fixture script end to end, and check what
 * status.json and LocalMeetings report afterwards. Some tests set HOME, test variables and
 * XDG_DATA_HOME for the whole process.
 */
#include "cloud/NotesPipeline.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "../RunTask.h"
#include "cloud/LocalMeetings.h"
#include "../TempFolder.h"

namespace quill {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing::readJSON;
using testing::readText;
using testing::runTask;
using testing::TempFolder;
using testing::writeText;

// Each run test writes plan.json into the folder to tell this fixture which steps to record, what
// failure line to print, which exit code to use, whether to write notes.html, and which variables
// to report.
const fs::path fixtureScript =
    fs::path(QUILL_SOURCE_DIR) / "tests/Quillstead/cloud/fixtures/process_meeting.py";

TEST(NotesPipelineCommand, KeepsPathsOutOfTheCommandText) {
  struct Case {
    const char* name;
    fs::path shell;
    std::vector<std::string> unsetting;
    bool reuse;
    std::string expected;
  };
  for (const Case& c : {
           // The rc file of zsh or bash is read with its output discarded, while sh reads none;
           // names are unset in the given order, each single-quoted, and reuse appends
           // --reuse-transcript.
           Case{"zsh reads its rc file",
                "/bin/zsh",
                {},
                false,
                "[ -r ~/.zshrc ] && . ~/.zshrc >/dev/null 2>&1; python3 \"$0\" \"$1\" --no-open"},
           Case{"bash, two names in order, reuse",
                "/usr/bin/bash",
                {"A", "B"},
                true,
                "[ -r ~/.bashrc ] && . ~/.bashrc >/dev/null 2>&1; unset 'A'; unset 'B'; "
                "python3 \"$0\" \"$1\" --no-open --reuse-transcript"},
           Case{"sh has no rc file; a quote in a name stays quoted",
                "/bin/sh",
                {"X'Y"},
                false,
                "unset 'X'\\''Y'; python3 \"$0\" \"$1\" --no-open"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NotesPipeline::command(c.shell, c.unsetting, c.reuse), c.expected);
  }
  const fs::path folder = "/R/O'Brien $(touch x); \"y\"";
  // The folder never enters the command text: the shell gets -l and -c with the fixed command,
  // then the script as $0 and the folder as $1, so the quotes, $(...) and double quotes in this
  // name reach the script unchanged.
  const auto argv = NotesPipeline::arguments("/bin/sh", "/A/process_meeting.py", folder, {}, false);
  EXPECT_EQ(argv,
            (std::vector<std::string>{"/bin/sh", "-l", "-c", "python3 \"$0\" \"$1\" --no-open",
                                      "/A/process_meeting.py", folder.string()}));
  // A single quote closes the quoting, is escaped, and reopens it, so the shell reads the name
  // back exactly.
  EXPECT_EQ(NotesPipeline::shellQuoted("O'Brien"), "'O'\\''Brien'");
}

// The command the page gives a person for a meeting: pasted into a shell as it stands, it runs
// the script on that one folder, whatever the folder is called.
TEST(NotesPipelineCommand, ATerminalCommandRunsTheScriptOnItsFolderAsPasted) {
  // A path needing no quoting stays as it is, while one with a space is single-quoted whole.
  EXPECT_EQ(NotesPipeline::terminalCommand("/s/process_meeting.py", "/r/2026-12-10-205150"),
            "python3 /s/process_meeting.py /r/2026-12-10-205150");
  EXPECT_EQ(NotesPipeline::terminalCommand("/s/process_meeting.py", "/home/me/My Notes/m"),
            "python3 /s/process_meeting.py '/home/me/My Notes/m'");
  TempFolder root;
  // Each name goes through a real shell via std::system; the fixture records its argv in run.json,
  // which must hold the folder as its only argument, and no file named pwned may appear in the
  // root or the working folder.
  for (const std::string name : {"2026-12-10-205150", "O'Brien", "a $(touch pwned) b",
                                 "\"quoted\" and spaces", "-n", "~x", "週次 会议"}) {
    SCOPED_TRACE(name);
    const fs::path folder = root / name;
    writeText(folder / "plan.json", "{}");
    const std::string command = NotesPipeline::terminalCommand(fixtureScript, folder);
    ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
    EXPECT_EQ(readJSON(folder / "run.json")["argv"], Json{folder.string()}) << command;
    EXPECT_TRUE(fs::exists(folder / "notes.html"));
    EXPECT_FALSE(fs::exists(root / "pwned"));
    EXPECT_FALSE(fs::exists("pwned"));
  }
}

// Only lines after the last line beginning with RUN count; the later line containing FAILED or
// PIPE_FAILED wins, the match is case-sensitive, and with none the message falls back to "see
// pipeline.log". In the second case the last run has only "fine", so earlier failures are ignored.
TEST(NotesPipelineFailure, TakesTheLatestRunsLastFailedLine) {
  struct Case {
    const char* name;
    std::string log;
    std::string expected;
  };
  for (const Case& c : {
           Case{"one run", "RUN 2026-01-01T00:00:00Z\nstep\nPIPE_FAILED no key\nbye\n",
                "PIPE_FAILED no key"},
           Case{"an earlier run's failure does not count",
                "RUN a\nFAILED old\nRUN b\nFAILED middle\n\nRUN c\nfine\n", "see pipeline.log"},
           Case{"FAILED then PIPE_FAILED: the later", "RUN a\nx FAILED 1\nPIPE_FAILED 2\n",
                "PIPE_FAILED 2"},
           Case{"PIPE_FAILED then FAILED: the later", "RUN a\nPIPE_FAILED 2\nx FAILED 1\n",
                "x FAILED 1"},
           Case{"case matters", "RUN a\nfailed quietly\n", "see pipeline.log"},
           Case{"a run without a final line feed joins the next marker",
                "RUN a\nFAILED glued RUN b\nok\n", "FAILED glued RUN b"},
           Case{"empty log", "", "see pipeline.log"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NotesPipeline::failureMessage(c.log), c.expected);
  }
}

TEST(NotesPipelineSteps, NamesTheScriptsStep) {
  struct Case {
    const char* name;
    std::optional<std::string> status;
    std::optional<std::string> expected;
  };
  // Script steps map to labels, while steps the cloud writes, a step that is not a string, a
  // status that is not an object, and a missing file all give nullopt.
  for (const Case& c : {Case{"transcribe", R"({"step":"transcribe"})", "Transcribing"},
                        Case{"mix", R"({"step":"mix","ok":true})", "Mixing tracks"},
                        Case{"cloud's recorded", R"({"step":"recorded"})", std::nullopt},
                        Case{"cloud's failed", R"({"step":"failed"})", std::nullopt},
                        Case{"not a text", R"({"step":3})", std::nullopt},
                        Case{"not an object", R"(["done"])", std::nullopt},
                        Case{"missing", std::nullopt, std::nullopt}}) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    if (c.status) writeText(dir / "status.json", *c.status);
    EXPECT_EQ(NotesPipeline::currentStep(dir.path()), c.expected);
  }
  EXPECT_EQ(NotesPipeline::stepNames().size(), 7u);
}

TEST(NotesPipelineSteps, ReusesTheTranscriptOnlyForADraft) {
  struct Case {
    const char* name;
    bool transcript;
    std::optional<std::string> twoStage;
    bool expected;
  };
  // The transcript is reused only when transcript_raw.json exists and two_stage.json says draft;
  // lacking either, the script transcribes again.
  for (const Case& c : {Case{"draft with transcript", true, R"({"notes_version":"draft"})", true},
                        Case{"full", true, R"({"notes_version":"full"})", false},
                        Case{"no two_stage.json", true, std::nullopt, false},
                        Case{"no transcript", false, R"({"notes_version":"draft"})", false}}) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    if (c.transcript) writeText(dir / "transcript_raw.json", "{}");
    if (c.twoStage) writeText(dir / "two_stage.json", *c.twoStage);
    EXPECT_EQ(NotesPipeline::reusesTranscript(dir.path()), c.expected);
  }
}

TEST(NotesPipelineRun, RunsTheScriptAndJudgesItsEnd) {
  struct Case {
    const char* name;
    Json plan;
    bool earlierNotes;
    std::optional<std::string> failure;  // none: success
  };
  for (const Case& c : {
           Case{"steps and notes", Json{{"steps", {"transcribe", "done"}}}, false, std::nullopt},
           Case{"a failure line", Json{{"fail", "no speech key"}}, false,
                "PIPE_FAILED no speech key"},
           Case{"clean exit without notes", Json{{"notes", false}}, false, "see pipeline.log"},
           Case{"non-zero exit fails despite old notes", Json{{"exit", 3}, {"notes", false}}, true,
                "see pipeline.log"},
       }) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    writeText(dir / "plan.json", c.plan.dump());
    // Each run finds an older run already in the log, so its failure must come from the new run
    // only and never read "FAILED long ago".
    writeText(dir / "pipeline.log", "RUN 2020-01-01T00:00:00Z\nFAILED long ago\n");
    if (c.earlierNotes) writeText(dir / "notes.html", "old");
    // The second value is the shell to run the script through; the empty value in later tests
    // means the user's own login shell.
    const auto result = runTask(NotesPipeline::run(dir.path(), {}, {fixtureScript, "/bin/sh"}));
    if (c.failure) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().kind, "pipeline");
      EXPECT_EQ(result.error().message, *c.failure);
    } else {
      ASSERT_TRUE(result) << result.error().message;
      EXPECT_EQ(*result, dir / "notes.html");
      EXPECT_EQ(NotesPipeline::currentStep(dir.path()), "Done");
    }
    const std::string log = readText(dir / "pipeline.log");
    // The old log stays as its prefix and the new run appends its own RUN line after it.
    EXPECT_EQ(log.rfind("RUN 2020-01-01T00:00:00Z\nFAILED long ago\nRUN 20", 0), 0u) << log;
    EXPECT_NE(log.find("processing " + dir.path().string()), std::string::npos) << log;
  }
}

// A script that writes only notes.html and leaves its working step behind, as the shortest
// scripts do, or one that dies in the middle of a step: once it has ended, the folder says so.
TEST(NotesPipelineRun, AnEndedRunIsNeverLeftAtAWorkingStep) {
  // A run that ends with the script's own done or draft leaves status.json as the script wrote it,
  // without mode; a working step left behind or no status at all becomes done, a failure becomes
  // failed with the failure message as detail, and an earlier cloud status is replaced.
  struct Case {
    const char* name;
    Json plan;
    std::optional<std::string> statusBefore;
    Json expected;  // the keys of status.json after the run that are not its time
  };
  for (const Case& c : {
           Case{"notes.html only, its step left at notes",
                Json{{"steps", {"notes"}}},
                std::nullopt,
                {{"step", "done"}, {"ok", true}, {"mode", "local"}}},
           Case{"notes.html only, no status at all", Json::object(), std::nullopt,
                {{"step", "done"}, {"ok", true}, {"mode", "local"}}},
           Case{"the script's own end stays", Json{{"steps", {"transcribe", "done"}}},
                std::nullopt, {{"step", "done"}, {"ok", true}}},
           Case{"a draft stays a draft", Json{{"steps", {"draft"}}}, std::nullopt,
                {{"step", "draft"}, {"ok", true}}},
           Case{"died while transcribing",
                Json{{"steps", {"transcribe"}}, {"fail", "speech service gone"}},
                std::nullopt,
                {{"step", "failed"},
                 {"ok", false},
                 {"mode", "local"},
                 {"detail", "PIPE_FAILED speech service gone"}}},
           Case{"a clean exit without notes, after an earlier cloud status",
                Json{{"notes", false}},
                R"({"step":"mix","ok":true,"mode":"cloud"})",
                {{"step", "failed"},
                 {"ok", false},
                 {"mode", "local"},
                 {"detail", "see pipeline.log"}}},
       }) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    writeText(dir / "plan.json", c.plan.dump());
    // LocalMeetings::read below is checked on this same folder, which holds a finished
    // session.json.
    writeText(dir / "session.json", R"({"started_at":"2026-12-01T10:00:00Z","finished":true})");
    if (c.statusBefore) writeText(dir / "status.json", *c.statusBefore);
    (void)runTask(NotesPipeline::run(dir.path(), {}, {fixtureScript, "/bin/sh"}));
    Json status = readJSON(dir / "status.json");
    // Only statuses the run writes itself carry mode, and those must have a UTC time in at; at is
    // dropped before comparing because its value changes each run.
    if (c.expected.contains("mode")) {
      EXPECT_TRUE(status.value("at", "").ends_with("Z")) << status.dump();
    }
    status.erase("at");
    EXPECT_EQ(status, c.expected);
    // What the notes window's list reads: never "processing" once the run has ended.
    const auto meeting = LocalMeetings::read(dir.path());
    ASSERT_TRUE(meeting);
    EXPECT_EQ(meeting->step, c.expected["step"].get<std::string>());
  }
}

// Runs through /bin/sh: each name must reach the script as one argument followed by --no-open, and
// none of the embedded commands may create a file.
TEST(NotesPipelineRun, PassesHostileFolderNamesAsOneArgument) {
  TempFolder root;
  for (const std::string name : {"O'Brien", "a $(touch pwned) b", "x; touch pwned; `touch pwned`",
                                 "\"quoted\" and spaces", "-n"}) {
    SCOPED_TRACE(name);
    const fs::path folder = root / name;
    writeText(folder / "plan.json", "{}");
    const auto result = runTask(NotesPipeline::run(folder, {}, {fixtureScript, "/bin/sh"}));
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(readJSON(folder / "run.json")["argv"], (Json{folder.string(), "--no-open"}));
    EXPECT_FALSE(fs::exists(root / "pwned"));
    EXPECT_FALSE(fs::exists("pwned"));
  }
}

// Through the user's own login shell, which reads its rc file first; a name
// to unset stays unset even when the rc file exports it again.
TEST(NotesPipelineRun, KeepsUnsetVariablesFromTheScript) {
  // HOME now points at a folder whose rc files export the secret again and print a line; these
  // settings stay in the process for the tests after this one.
  TempFolder home;
  for (const char* rc : {".bashrc", ".zshrc"})
    writeText(home / rc, "export QUILL_TEST_SECRET=from-rc\necho rc output\n");
  ::setenv("HOME", home.path().c_str(), 1);
  ::setenv("QUILL_TEST_SECRET", "s3cret", 1);
  ::setenv("QUILL_TEST_KEPT", "kept", 1);
  TempFolder dir;
  writeText(dir / "plan.json", R"({"env":["QUILL_TEST_SECRET","QUILL_TEST_KEPT"]})");
  writeText(dir / "transcript_raw.json", "{}");
  writeText(dir / "two_stage.json", R"({"notes_version":"draft"})");
  // Only QUILL_TEST_SECRET is unset, and the run uses the default login shell, so the rc file is
  // read before the unset runs.
  const auto result =
      runTask(NotesPipeline::run(dir.path(), {"QUILL_TEST_SECRET"}, {fixtureScript, {}}));
  ASSERT_TRUE(result) << result.error().message;
  const Json run = readJSON(dir / "run.json");
  // The secret reaches the script unset although the rc file exported it, while the kept variable
  // passes through unchanged.
  EXPECT_EQ(run["env"], (Json{{"QUILL_TEST_SECRET", nullptr}, {"QUILL_TEST_KEPT", "kept"}}));
  // A transcript with a draft two_stage.json adds --reuse-transcript.
  EXPECT_EQ(run["argv"], (Json{dir.path().string(), "--no-open", "--reuse-transcript"}));
  // The rc file's output is discarded, so it never reaches pipeline.log.
  EXPECT_EQ(readText(dir / "pipeline.log").find("rc output"), std::string::npos);
}

// A shell path that cannot start fails as spawn, yet the log already begins with the RUN line, so
// that line is written before the shell starts.
TEST(NotesPipelineRun, ReportsAShellThatCannotStartAfterTheRunLine) {
  TempFolder dir;
  const auto result =
      runTask(NotesPipeline::run(dir.path(), {}, {fixtureScript, dir / "no-such-shell"}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, "spawn");
  EXPECT_EQ(readText(dir / "pipeline.log").rfind("RUN ", 0), 0u);
}

// A missing script fails as missing before the log is created.
TEST(NotesPipelineRun, ReportsAMissingScriptWithoutTouchingTheLog) {
  TempFolder dir;
  const auto result = runTask(NotesPipeline::run(dir.path(), {}, {dir / "absent.py", {}}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, "missing");
  EXPECT_EQ(result.error().message, "No processing script in " + (dir / "absent.py").string());
  EXPECT_FALSE(fs::exists(dir / "pipeline.log"));
}

// A script path that exists but is not a file fails as script, and the log is not created either.
TEST(NotesPipelineRun, NamesAScriptThatIsThereButCannotBeRead) {
  TempFolder dir;
  // A folder in the script's place fails for root too, unlike a mode that root ignores.
  fs::create_directories(dir / "process_meeting.py");
  const auto result = runTask(NotesPipeline::run(dir.path(), {}, {dir / "process_meeting.py", {}}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, "script");
  EXPECT_EQ(result.error().message, "Cannot read the processing script " +
                                        (dir / "process_meeting.py").string() +
                                        ": it is not a file");
  EXPECT_FALSE(fs::exists(dir / "pipeline.log"));
}

// The user's script lives under XDG_DATA_HOME in Quillstead/pipeline; before it exists, findScript
// gives another path or none, and once written it is chosen.
TEST(NotesPipelineScript, TheUsersOwnScriptWinsOverTheShippedOne) {
  TempFolder home;
  ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);
  const fs::path own = home / "Quillstead" / "pipeline" / "process_meeting.py";
  EXPECT_EQ(NotesPipeline::userScript(), own);
  const auto before = NotesPipeline::findScript({});
  if (before) {
    EXPECT_NE(*before, own);
  }
  writeText(own, "print('mine')\n");
  EXPECT_EQ(NotesPipeline::findScript({}), own);
  ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace quill
