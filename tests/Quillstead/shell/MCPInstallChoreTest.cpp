// The whole install chore against a scripted Python.

#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <regex>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../TempFolder.h"
#include "FakePython.h"
#include "core/UserDefaults.h"
#include "shell/MCPInstall.h"

namespace quill {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quill::testing::FakePython;
using quill::testing::readJSON;
using quill::testing::readText;
using quill::testing::TempFolder;
using quill::testing::writeText;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A 20-character build id; outcome lines show only its first 12 characters, kSHA12.
const std::string kSHA = "0123456789abcdef0123";
const std::string kSHA12 = "0123456789ab";
// Expected at the end of pip, verify, copy and swap failure lines; venv failures and skips carry
// no such suffix.
const std::string kNotTouched = ". The existing mcp folder was not touched";
// The import line the probe runs against an installed environment; the verify step adds a print of
// ok.
const std::string kProbe = "import meeting_mcp.server, meeting_mcp.cloud, mcp";
const std::string kAcute = "e\xCC\x81";  // one character, two code points

// Builds long outputs for the truncation cases; repeated(kAcute, 500) is 500 characters but 1000
// code points.
std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// A data home, a bundle and a scripted Python, all in a temporary folder.
struct Scene {
  TempFolder temp;
  fs::path home = temp / "home";
  // target is the live install and staging is where a new one is built before it is swapped in,
  // both under the data home.
  fs::path target = home / "mcp";
  fs::path staging = home / "mcp.installing";
  fs::path bundle = temp / "share" / "mcp";
  FakePython python{temp.path(), "python3.13"};
  // The host offers the one fake Python as the candidate, runs unsandboxed, and uses the real swap
  // steps, which some cases replace.
  MCPInstall::Host host{{python.program()}, false, MCPInstall::SwapSteps::system()};

  // Build steps run while the environment is still in staging, so they use this path; later probes
  // use target's.
  std::string venvPython() const { return (staging / ".venv" / "bin" / "python").string(); }

  // A complete bundle: package sources, project files, the manifest whose sha decides reinstalls,
  // and one wheel.
  void makeBundle(const std::string& sha = kSHA) {
    writeText(bundle / "meeting_mcp" / "__init__.py", "");
    writeText(bundle / "meeting_mcp" / "server.py", "# server\n");
    writeText(bundle / "meeting_mcp" / "cloud.py", "# cloud\n");
    writeText(bundle / "pyproject.toml", "[project]\nname = \"meeting-mcp\"\n");
    writeText(bundle / "requirements-app.txt", "mcp\n");
    writeText(bundle / "README.md", "# meeting-mcp\n");
    writeText(bundle / "manifest.json", "{\"sha\": \"" + sha + "\", \"built\": 1}");
    writeText(bundle / "wheels" / "meeting_mcp-1.0-py3-none-any.whl", "PK");
  }

  // A previous install of another build, to prove a failure leaves it alone.
  void makeOldInstall() {
    writeText(target / "installed.json", "{\"sha\": \"old\"}");
    writeText(target / "meeting_mcp" / "server.py", "# old\n");
  }

  // The defaults mean no stored setting and no native server path.
  std::string install(std::optional<bool> setting = std::nullopt,
                      std::optional<fs::path> server = std::nullopt) {
    return MCPInstall::installIfNeeded(bundle, target, setting, server, host);
  }

  // The install log's entries without their time stamps.
  std::vector<std::string> logEntries() const {
    std::vector<std::string> entries;
    std::istringstream in(readText(home / "mcp-install.log"));
    // Each entry starts with a UTC ISO-8601 stamp. Unstamped lines join the previous entry, which
    // keeps multi-line outputs whole; lines before the first stamp are dropped.
    const std::regex stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ (.*))");
    for (std::string line; std::getline(in, line);) {
      std::smatch match;
      if (std::regex_match(line, match, stamp))
        entries.push_back(match[1]);
      else if (!entries.empty())
        entries.back() += "\n" + line;
    }
    return entries;
  }
};

// Each test gets a fresh Scene and so a fresh temporary folder.
struct MCPInstallChore : ::testing::Test, Scene {};

TEST_F(MCPInstallChore, InstallsStepByStepWithTheFixedEnvironment) {
  makeBundle();
  const std::string outcome = install();
  EXPECT_EQ(outcome,
            "MCP_INSTALLED " + target.string() + " python=" + python.program() + " sha=" + kSHA12);

  const std::string cwd = fs::current_path().string();
  const std::string wheels = (staging / "wheels").string();
  const auto calls = python.calls();
  // A clean install takes five steps: version check, venv in staging, pip check, offline install
  // from the bundled wheels, and import verification.
  ASSERT_EQ(python.steps(),
            (std::vector<std::string>{"version", "venv", "pip-check", "offline", "verify"}));
  struct Expected {
    std::string program;
    std::string cwd;
    std::vector<std::string> arguments;
  };
  const std::vector<Expected> expected = {
      {python.program(), cwd, {"-c", "import sys; print('%d.%d.%d' % sys.version_info[:3])"}},
      {python.program(), staging.string(), {"-m", "venv", ".venv"}},
      {venvPython(), cwd, {"-m", "pip", "--version"}},
      {venvPython(),
       staging.string(),
       {"-m", "pip", "install", "--no-index", "--find-links", wheels, "--no-warn-script-location",
        "meeting-mcp"}},
      {venvPython(), cwd, {"-c", kProbe + "; print('ok')"}},
  };
  // Compares by index; the assertion above has already fixed the call count at five.
  for (std::size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(calls[i].step);
    EXPECT_EQ(calls[i].program, expected[i].program);
    EXPECT_EQ(calls[i].cwd, expected[i].cwd);
    EXPECT_EQ(calls[i].arguments, expected[i].arguments);
    // Every child process gets the same fixed environment.
    EXPECT_EQ(calls[i].environment, MCPInstall::childEnvironment());
  }

  for (const char* item : {"meeting_mcp/server.py", "pyproject.toml", "requirements-app.txt",
                           "README.md", "manifest.json", ".venv/bin/python"})
    EXPECT_TRUE(fs::exists(target / item)) << item;
  // The wheels are needed only while installing and are not carried into target; staging is gone
  // after the swap.
  EXPECT_FALSE(fs::exists(target / "wheels"));
  EXPECT_FALSE(fs::exists(staging));
  const auto record = readJSON(target / "installed.json");
  EXPECT_EQ(record["sha"], kSHA);
  EXPECT_EQ(record["python"], python.program());
  EXPECT_TRUE(record["at"].is_string());
  EXPECT_TRUE(record["app_version"].is_string());
  // Exactly four keys. The text starts with "app_version" as the first key in sorted order,
  // printed with a two-space indent.
  EXPECT_EQ(record.size(), 4u);
  EXPECT_EQ(readText(target / "installed.json").find("{\n  \"app_version\""), 0u);

  // A smooth install logs only its start line and its outcome.
  EXPECT_THAT(
      logEntries(),
      ElementsAre("installing with " + python.program() + " into " + staging.string(), outcome));
  // With no server path given, no command record is written.
  EXPECT_FALSE(fs::exists(home / "mcp-command.txt"));
}

TEST_F(MCPInstallChore, SameBuildAgainOnlyProbesAndNewBuildsOrBrokenEnvironmentsReinstall) {
  makeBundle();
  install();
  const std::size_t before = python.calls().size();
  // Same sha and a working probe mean no reinstall.
  const std::string upToDate = "MCP_OK: " + target.string() + " is up to date (" + kSHA12 + ")";
  EXPECT_EQ(install(), upToDate);
  auto calls = python.calls();
  // Exactly one more call: the probe, using target's environment and without the ok print.
  ASSERT_EQ(calls.size(), before + 1);
  EXPECT_EQ(calls.back().step, "probe");
  EXPECT_EQ(calls.back().program, (target / ".venv" / "bin" / "python").string());
  EXPECT_EQ(calls.back().arguments, (std::vector<std::string>{"-c", kProbe}));
  EXPECT_EQ(logEntries().back(), upToDate);

  // A failing probe marks the environment as broken, so even the same sha reinstalls. The probe is
  // then reset, and a new sha alone also reinstalls.
  python.answer("probe", 1, "ModuleNotFoundError: No module named 'mcp'");
  EXPECT_THAT(install(), ::testing::StartsWith("MCP_INSTALLED "));
  python.answer("probe", 0);
  makeBundle("fedcba9876543210");
  EXPECT_EQ(install(), "MCP_INSTALLED " + target.string() + " python=" + python.program() +
                           " sha=fedcba987654");
  EXPECT_EQ(readJSON(target / "installed.json")["sha"], "fedcba9876543210");
}

TEST_F(MCPInstallChore, FailuresNameTheirStepAndLeaveTheOldInstall) {
  // 505 characters. Failure output is cut from the front: venv keeps the last 300 characters and
  // pip the last 400, never splitting the two code points of one character.
  const std::string longText = "head " + repeated(kAcute, 500);
  struct Case {
    const char* name;
    std::function<void(Scene&)> setUp;
    std::function<std::string(Scene&)> line;
  };
  const std::vector<Case> cases = {
      {"no environment with or without pip",
       [&](Scene& f) {
         // Both environment attempts fail, first with pip and then the bare fallback; the message
         // comes from the bare attempt.
         f.python.answer("venv", 1, "Error: ensurepip is not available");
         f.python.answer("venv-bare", 1, longText);
       },
       [](Scene&) { return "MCP_FAILED step=venv: " + repeated(kAcute, 300); }},
      {"offline and online install fail",
       [&](Scene& f) {
         // The offline install fails and the one online try fails too; the message comes from the
         // online try.
         f.python.answer("offline", 1, "no matching distribution");
         f.python.answer("online", 1, longText);
       },
       [](Scene&) { return "MCP_FAILED step=pip: " + repeated(kAcute, 400) + kNotTouched; }},
      {"verification prints no ok",
       [](Scene& f) { f.python.answer("verify", 0, "ImportError: cannot import name"); },
       [](Scene&) {
         // Exit status 0 without "ok" still fails verification, and a non-zero status after "ok"
         // fails as well. The output is reported whole, over two lines in the second case.
         return "MCP_FAILED step=verify: ImportError: cannot import name" + kNotTouched;
       }},
      {"verification fails after printing ok",
       [](Scene& f) { f.python.answer("verify", 1, "ok\nSegmentation fault"); },
       [](Scene&) { return "MCP_FAILED step=verify: ok\nSegmentation fault" + kNotTouched; }},
      {"an item cannot be copied",
       [](Scene& f) { ::mkfifo((f.bundle / "meeting_mcp" / "pipe").c_str(), 0600); },
       [](Scene&) { return "MCP_FAILED step=copy: Invalid argument" + kNotTouched; }},
      {"the swap fails",
       [](Scene& f) {
         // The exchange of staging with target returns EBUSY, reported by its error text.
         f.host.swap.exchange = [](const fs::path&, const fs::path&) { return EBUSY; };
       },
       [](Scene&) { return "MCP_FAILED step=swap: Device or resource busy" + kNotTouched; }},
      {"the old install cannot be put back into place by an exchange, and the move in fails",
       [](Scene& f) {
         // The exchange returns EINVAL and any move out of staging returns ENOSPC, while other
         // moves run for real. The staging move's error is the one reported, and the old files
         // must still be in target.
         const auto move = f.host.swap.move;
         const fs::path staging = f.staging;
         f.host.swap.exchange = [](const fs::path&, const fs::path&) { return EINVAL; };
         f.host.swap.move = [move, staging](const fs::path& from, const fs::path& to) {
           return from == staging ? ENOSPC : move(from, to);
         };
       },
       [](Scene&) { return "MCP_FAILED step=swap: No space left on device" + kNotTouched; }},
      {"no Python qualifies", [](Scene& f) { f.python.answer("version", 0, "3.10.12\n"); },
       [](Scene&) {
         // The version step answers 3.10.12, outside 3.11 to 3.14, so the chore skips without
         // trying to install.
         return std::string(
             "MCP_SKIPPED: no Python 3.11 to 3.14 on this computer. Install Python 3.13 with its "
             "venv module from your package manager, then open Velto again; 連接 AI needs it");
       }},
      {"manifest without a sha",
       [](Scene& f) { writeText(f.bundle / "manifest.json", "{\"sha\": 12}"); },
       [](Scene&) {
         // A sha that is not a string is treated like a missing manifest.
         return std::string(
             "MCP_SKIPPED: no mcp/manifest.json beside the app's resources (this install "
             "ships no Python notes server)");
       }},
      {"manifest not an object",
       [](Scene& f) { writeText(f.bundle / "manifest.json", "[\"sha\"]"); },
       [](Scene&) {
         // A manifest that is not an object is treated the same way.
         return std::string(
             "MCP_SKIPPED: no mcp/manifest.json beside the app's resources (this install "
             "ships no Python notes server)");
       }},
  };
  // Each case builds its own Scene, so scripted answers and swap overrides do not carry over.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene f;
    f.makeBundle();
    f.makeOldInstall();
    c.setUp(f);
    const std::string expected = c.line(f);
    EXPECT_EQ(f.install(), expected);
    // The outcome is also the last log entry.
    EXPECT_EQ(f.logEntries().back(), expected);
    EXPECT_EQ(readText(f.target / "installed.json"), "{\"sha\": \"old\"}");
    EXPECT_EQ(readText(f.target / "meeting_mcp" / "server.py"), "# old\n");
    // Staging is removed after every failure.
    EXPECT_FALSE(fs::exists(f.staging));
  }
}

TEST_F(MCPInstallChore, EnvironmentWithoutPipIsFilledByTheParentsPip) {
  struct Case {
    const char* name;
    int venvStatus;
    int pipCheckStatus;
    std::vector<std::string> steps;
  };
  // There are two routes to a bare environment: the venv step fails, or it succeeds but pip does
  // not run. Either way, venv-bare, offline and verify follow.
  for (const Case& c :
       {Case{"venv fails", 1, 0, {"version", "venv", "venv-bare", "offline", "verify"}},
        Case{"pip does not run",
             0,
             1,
             {"version", "venv", "pip-check", "venv-bare", "offline", "verify"}}}) {
    SCOPED_TRACE(c.name);
    Scene f;
    f.makeBundle();
    // 222 characters; the log keeps the last 160 of them, all x's.
    f.python.answer("venv", c.venvStatus, "ensurepip is disabled " + repeated("x", 200));
    f.python.answer("pip-check", c.pipCheckStatus, "No module named pip");
    EXPECT_THAT(f.install(), ::testing::StartsWith("MCP_INSTALLED "));
    EXPECT_EQ(f.python.steps(), c.steps);
    const auto calls = f.python.calls();
    // The last three calls are venv-bare, offline and verify, whichever route came before them.
    const auto& bare = calls[calls.size() - 3];
    EXPECT_EQ(bare.program, f.python.program());
    EXPECT_EQ(bare.cwd, f.staging.string());
    EXPECT_EQ(bare.arguments, (std::vector<std::string>{"-m", "venv", "--without-pip", ".venv"}));
    const auto& offline = calls[calls.size() - 2];
    EXPECT_EQ(offline.program, f.python.program());
    // The parent Python's pip installs into the bare environment, with --python pointing at it.
    EXPECT_EQ(offline.arguments,
              (std::vector<std::string>{
                  "-m", "pip", "--python", f.venvPython(), "install", "--no-index", "--find-links",
                  (f.staging / "wheels").string(), "--no-warn-script-location", "meeting-mcp"}));
    // Entry 0 is the line about installing; entry 1 explains the fallback.
    EXPECT_EQ(f.logEntries().at(1), "venv with pip failed (" + repeated("x", 160) +
                                        "); making it without pip and installing with the "
                                        "parent's pip");
  }
}

TEST_F(MCPInstallChore, OfflineFailureGetsOneOnlineTry) {
  makeBundle();
  python.answer("offline", 1, "ERROR: No matching distribution found for mcp");
  EXPECT_THAT(install(), ::testing::StartsWith("MCP_INSTALLED "));
  EXPECT_EQ(python.steps(), (std::vector<std::string>{"version", "venv", "pip-check", "offline",
                                                      "online", "verify"}));
  // Index 4 comes after version, venv, pip-check and offline.
  const auto online = python.calls().at(4);
  EXPECT_EQ(online.program, venvPython());
  EXPECT_EQ(online.cwd, staging.string());
  // The online try runs the environment's pip in staging on the requirements file and the project
  // itself.
  EXPECT_EQ(online.arguments,
            (std::vector<std::string>{"-m", "pip", "install", "--no-warn-script-location", "-r",
                                      "requirements-app.txt", "."}));
  EXPECT_EQ(logEntries().at(1),
            "offline install failed (ERROR: No matching distribution found for mcp); trying pip "
            "online once");
}

TEST_F(MCPInstallChore, GateOffLogsItsLineOnlyAndOnOrUnsetRuns) {
  makeBundle();
  const fs::path server = temp / "bin" / "velto-mcp";
  // An explicit false skips before any Python call or target folder, even when a server path is
  // given.
  EXPECT_EQ(install(false, server), "MCP_SKIPPED: VELTO_MCP_INSTALL is off in defaults");
  // The person who switched it off can still see in the install log why nothing happened.
  EXPECT_THAT(logEntries(), ElementsAre("MCP_SKIPPED: VELTO_MCP_INSTALL is off in defaults"));
  EXPECT_FALSE(fs::exists(home / "mcp-command.txt"));
  EXPECT_FALSE(fs::exists(target));
  EXPECT_THAT(python.calls(), IsEmpty());

  // True with a server path installs and also writes the command record.
  EXPECT_THAT(install(true, server), ::testing::StartsWith("MCP_INSTALLED "));
  EXPECT_TRUE(fs::exists(home / "mcp-command.txt"));
}

TEST(MCPInstallGate, ReadsTheSettingsBooleanAndNoneWhenUnset) {
  struct Case {
    std::optional<std::string> stored;
    std::optional<bool> gate;
  };
  // Stored text is read case-insensitively ("YES" is true); unset gives nullopt, which is kept
  // apart from false.
  for (const Case& c :
       {Case{std::nullopt, std::nullopt}, Case{"false", false}, Case{"0", false}, Case{"no", false},
        Case{"true", true}, Case{"YES", true}, Case{"1", true}}) {
    SCOPED_TRACE(c.stored.value_or("unset"));
    MemoryDefaults defaults;
    if (c.stored) defaults.setString("VELTO_MCP_INSTALL", *c.stored);
    EXPECT_EQ(MCPInstall::installSetting(defaults), c.gate);
  }
}

TEST_F(MCPInstallChore, CommandRecordIsTheOutcomeWithoutAPythonServer) {
  const fs::path server = temp / "bin" / "velto-mcp";
  // The bundle has not been made yet. With a server outside /usr/bin, the outcome is the native
  // record with a note about the path.
  const std::string record = "MCP_NATIVE " + server.string() +
                             " --client claude-code (not in /usr/bin: the Connect AI page prints "
                             "/usr/bin/velto-mcp, move the app there or edit the path)";
  EXPECT_EQ(install(std::nullopt, server), record);
  EXPECT_THAT(logEntries(), ElementsAre(record));

  // With the bundle present, both happen: the record is logged with a note, then the Python server
  // is installed.
  makeBundle();
  EXPECT_THAT(install(std::nullopt, server), ::testing::StartsWith("MCP_INSTALLED "));
  EXPECT_EQ(logEntries().at(1),
            record +
                " (share/quillstead/mcp is installed too: installing the Python server as "
                "well)");

  // Neither a server nor a Python server in the bundle.
  fs::remove_all(bundle);
  // No server and no bundle folder give the skip line; a bundle of nullopt gives the same line.
  EXPECT_EQ(install(),
            "MCP_SKIPPED: no mcp/manifest.json beside the app's resources (this install "
            "ships no Python notes server)");
  EXPECT_EQ(MCPInstall::installIfNeeded(std::nullopt, target, std::nullopt, std::nullopt, host),
            "MCP_SKIPPED: no mcp/manifest.json beside the app's resources (this install "
            "ships no Python notes server)");
}

TEST_F(MCPInstallChore, UnwritableDataHomeGivesTheRecordsFailureLine) {
  // "blocked" is a file, so no home folder can be made below it and the error text is ENOTDIR's.
  writeText(temp / "blocked", "");
  const fs::path blockedHome = temp / "blocked" / "home";
  EXPECT_EQ(MCPInstall::installIfNeeded(bundle, blockedHome / "mcp", std::nullopt,
                                        temp / "bin" / "velto-mcp", host),
            "MCP_NATIVE_FAILED could not write mcp-command.txt in " + blockedHome.string() +
                ": Not a directory. Next step: check the folder exists and is writable");
}

TEST_F(MCPInstallChore, SandboxCopiesTheFilesThenLeavesThemAlone) {
  host.sandboxed = true;
  makeBundle();
  // The command the user must run. In the sandbox the chore runs no Python and only copies files,
  // wheels included, for this command.
  const std::string command = "cd \"" + target.string() +
                              "\" && python3.13 -m venv .venv && .venv/bin/pip install "
                              "--no-index --find-links wheels meeting-mcp";
  const std::string filesOnly = "MCP_FILES_ONLY " + target.string() +
                                ": the sandbox cannot run Python, finish with: " + command +
                                "; then QUILLSTEAD_HOME=\"" + home.string() + "\" for the server";
  EXPECT_EQ(install(), filesOnly);
  EXPECT_THAT(python.calls(), IsEmpty());
  for (const char* item : {"meeting_mcp/server.py", "pyproject.toml", "requirements-app.txt",
                           "README.md", "manifest.json", "wheels/meeting_mcp-1.0-py3-none-any.whl"})
    EXPECT_TRUE(fs::exists(target / item)) << item;
  const auto record = readJSON(target / "installed.json");
  EXPECT_EQ(record["sha"], kSHA);
  EXPECT_EQ(record["python"], "none (sandboxed, files only)");
  EXPECT_EQ(record["install_command"], command);
  // Five keys: install_command is added to the four.
  EXPECT_EQ(record.size(), 5u);
  EXPECT_EQ(logEntries().back(), filesOnly);

  const std::string sandboxedOK =
      "MCP_OK: " + target.string() + " has the files for " + kSHA12 + " (sandboxed, venv is yours)";
  // A second run with the same sha and no environment reports that the files are there.
  EXPECT_EQ(install(), sandboxedOK);
  EXPECT_EQ(logEntries().back(), sandboxedOK);

  // The user made the environment, and it works.
  fs::create_directories(target / ".venv" / "bin");
  fs::copy_file(python.path(), target / ".venv" / "bin" / "python");
  EXPECT_EQ(install(), "MCP_OK: " + target.string() + " is up to date (" + kSHA12 + ")");

  // A new sha in the sandbox copies the files again; across the whole test, the only Python call
  // was the probe of the user's environment.
  makeBundle("fedcba9876543210");
  EXPECT_THAT(install(), ::testing::StartsWith("MCP_FILES_ONLY "));
  EXPECT_EQ(readJSON(target / "installed.json")["sha"], "fedcba9876543210");
  EXPECT_EQ(python.steps(), (std::vector<std::string>{"probe"}));
}

TEST_F(MCPInstallChore, SandboxCommandQuotesPathsAShellWouldExpand) {
  host.sandboxed = true;
  // The path has $, backticks and spaces, which a shell expands inside double quotes, so the
  // command single-quotes it.
  const fs::path odd = temp / "Data $HOME `x`";
  const fs::path oddTarget = odd / "mcp";
  makeBundle();
  const std::string outcome =
      MCPInstall::installIfNeeded(bundle, oddTarget, std::nullopt, std::nullopt, host);
  const std::string quotedTarget = "'" + oddTarget.string() + "'";
  EXPECT_EQ(outcome, "MCP_FILES_ONLY " + oddTarget.string() +
                         ": the sandbox cannot run Python, finish with: cd " + quotedTarget +
                         " && python3.13 -m venv .venv && .venv/bin/pip install --no-index "
                         "--find-links wheels meeting-mcp; then QUILLSTEAD_HOME='" +
                         odd.string() + "' for the server");
  // Running the quoted text through /bin/sh shows the shell prints the path unchanged.
  const MCPInstall::Run pasted =
      MCPInstall::run("/bin/sh", {"-c", "printf '%s' " + quotedTarget}, std::nullopt, 30s);
  EXPECT_EQ(pasted.output, oddTarget.string());
}

TEST_F(MCPInstallChore, SandboxCopyFailureKeepsTheOldFiles) {
  host.sandboxed = true;
  makeBundle();
  makeOldInstall();
  ::mkfifo((bundle / "wheels" / "pipe").c_str(), 0600);
  const std::string line = "MCP_FAILED step=copy (sandboxed): Invalid argument" + kNotTouched;
  EXPECT_EQ(install(), line);
  EXPECT_EQ(logEntries().back(), line);
  EXPECT_EQ(readText(target / "installed.json"), "{\"sha\": \"old\"}");
  EXPECT_FALSE(fs::exists(staging));
}

}  // namespace
}  // namespace quill
