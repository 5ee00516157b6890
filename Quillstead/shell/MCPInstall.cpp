/*
 * Sets up the notes server the app offers to AI clients and reports each outcome as one tagged
 * line, which is also logged. installIfNeeded stops when the setting is explicitly false. A server
 * binary gets its command recorded, and a bundle without a manifest sha stops the run. A matching
 * record with a working probe counts as up to date, and a sandbox only copies files. Otherwise a
 * Python is picked and FullInstall runs. It stages the bundle beside the target, builds a venv and
 * installs offline, then online. It verifies the result and swaps the staging folder in through
 * replace.
 */
#include "shell/MCPInstall.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "cloud/LocalMeetings.h"
#include "core/AtomicFile.h"
#include "core/Json.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "core/Time.h"
#include "core/UserDefaults.h"
#include "cloud/UserText.h"
#include "shell/UpdateChecker.h"

namespace quill {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kClient = "claude-code";
constexpr const char* kNotTouched = ". The existing mcp folder was not touched";
constexpr const char* kProbe = "import meeting_mcp.server, meeting_mcp.cloud, mcp";
constexpr const char* kSandboxPython = "none (sandboxed, files only)";

std::string nowText() { return formatISO8601(std::chrono::system_clock::now()); }

// These characters mean nothing to a shell in an unquoted word.
bool isShellPlain(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
}

std::string singleQuoted(const std::string& text) {
  std::string out = "'";
  // Each single quote closes the quoting, adds an escaped quote and reopens, so it's becomes
  // 'it'\''s'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// One word of a shell line: as it is when nothing in it means anything to a shell.
std::string shellWord(const std::string& word) {
  // An empty word is quoted as '' so that it stays an argument.
  if (!word.empty() && std::all_of(word.begin(), word.end(), isShellPlain)) return word;
  return singleQuoted(word);
}

// A path in double quotes, as the user reads it, unless the shell would still expand something
// inside them.
std::string pastedPath(const std::string& path) {
  if (path.find_first_of("\"$`\\") != std::string::npos) return singleQuoted(path);
  return "\"" + path + "\"";
}

std::string installCommand(const fs::path& target) {
  // This is the command the sandboxed user runs by hand to finish the install.
  return "cd " + pastedPath(target.string()) +
         " && python3.13 -m venv .venv && .venv/bin/pip install --no-index --find-links wheels "
         "meeting-mcp";
}

std::optional<std::string> manifestSHA(const std::optional<fs::path>& bundle) {
  // Gives none when there is no bundle or no readable manifest.json.
  if (!bundle) return std::nullopt;
  auto manifest = LocalMeetings::json(*bundle, "manifest.json");
  if (!manifest) return std::nullopt;
  return json::getString(*manifest, "sha");
}

// A fresh staging folder beside the target, holding the bundle's items.
Result<fs::path> stage(const fs::path& bundle, const fs::path& target) {
  // Staging sits in the target's parent so that replace swaps two folders under one parent.
  const fs::path staging = target.parent_path() / MCPInstall::stagingName;
  std::error_code ec;
  // Leftovers from an earlier run are removed with errors ignored, and `ec` is cleared so only the
  // create step can fail.
  fs::remove_all(staging, ec);
  ec.clear();
  fs::create_directories(staging, ec);
  if (ec) return fail("io", ec.message(), "creating " + staging.string());
  for (const std::string& item : MCPInstall::items()) {
    const fs::path from = bundle / item;
    // Missing items are skipped. symlink_status means a dangling link still counts as present and,
    // with copy_symlinks, is copied as a link.
    if (!fs::exists(fs::symlink_status(from, ec))) continue;
    fs::copy(from, staging / item, fs::copy_options::recursive | fs::copy_options::copy_symlinks,
             ec);
    if (ec) return fail("io", ec.message(), "copying " + from.string());
  }
  return staging;
}

Result<void> writeInstalled(const fs::path& folder, json::Json record) {
  // Every record gets the current time and the app version stamped on it.
  record["at"] = nowText();
  record["app_version"] = AppFlavor::version();
  return writeFileAtomically(folder / MCPInstall::installedFile, json::dumpPretty(record));
}

void removeIgnoringErrors(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

bool isExecutableFile(const fs::path& path) {
  // Only a regular file this process may execute passes; a directory with the x bit fails the
  // S_ISREG test.
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

// The Python part of the chore, once a Python is picked: stage, build the environment,
// install, verify and swap in.
class FullInstall {
 public:
  FullInstall(const fs::path& bundle, const fs::path& target, std::string python, std::string sha,
              const MCPInstall::SwapSteps& swap)
      : bundle_(bundle),
        target_(target),
        home_(target.parent_path()),
        python_(std::move(python)),
        sha_(std::move(sha)),
        swap_(swap) {}

  std::string run() {
    auto staged = stage(bundle_, target_);
    if (!staged) return copyFailure(staged.error());
    staging_ = *staged;
    // The venv's interpreter path lies inside staging; every later step runs against it.
    venvPython_ = (staging_ / ".venv/bin/python").string();
    MCPInstall::log("installing with " + python_ + " into " + staging_.string(), home_);

    auto pip = makeEnvironment();
    if (!pip) return abandon("MCP_FAILED step=venv: " + graphemeSuffix(pip.error(), 300));
    if (auto failure = install(*pip)) return abandon(*failure);
    // The probe imports the server modules in the new venv and prints ok. A non-zero status or
    // output without "ok" abandons the staging.
    const MCPInstall::Run verified = MCPInstall::run(
        venvPython_, {"-c", std::string(kProbe) + "; print('ok')"}, std::nullopt, 120s);
    if (verified.status != 0 || verified.output.find("ok") == std::string::npos)
      return abandon("MCP_FAILED step=verify: " + graphemeSuffix(verified.output, 400) +
                     kNotTouched);

    // The wheels are dropped before the swap so the installed folder does not keep them; a failed
    // removal is ignored.
    removeIgnoringErrors(staging_ / "wheels");
    // Without the record the next launch simply installs again.
    if (auto written = writeInstalled(staging_, {{"sha", sha_}, {"python", python_}}); !written)
      Logger("MCP").error(written.error().detail);
    // Only this step touches the target; a failure leaves it as it was and abandon removes the
    // staging.
    if (auto swapped = MCPInstall::replace(target_, staging_, swap_); !swapped)
      return abandon("MCP_FAILED step=swap: " + swapped.error().message + kNotTouched);
    return "MCP_INSTALLED " + target_.string() + " python=" + python_ +
           " sha=" + graphemePrefix(sha_, 12);
  }

 private:
  // The pip program and its leading arguments, or the last environment step's output.
  tl::expected<std::vector<std::string>, std::string> makeEnvironment() {
    // The venv is first made with pip, and pip must also answer --version in it. Otherwise the
    // venv is rebuilt without pip and the parent Python's pip installs into it through --python.
    const MCPInstall::Run venv = MCPInstall::run(python_, {"-m", "venv", ".venv"}, staging_, 1200s);
    if (venv.status == 0 &&
        MCPInstall::run(venvPython_, {"-m", "pip", "--version"}, std::nullopt, 60s).status == 0)
      return std::vector<std::string>{venvPython_, "-m", "pip"};
    MCPInstall::log("venv with pip failed (" + graphemeSuffix(venv.output, 160) +
                        "); making it without pip and installing with the parent's pip",
                    home_);
    // The half-made venv is removed before the retry.
    removeIgnoringErrors(staging_ / ".venv");
    const MCPInstall::Run bare =
        MCPInstall::run(python_, {"-m", "venv", "--without-pip", ".venv"}, staging_, 1200s);
    if (bare.status != 0) return tl::unexpected(bare.output);
    // The first element is the program and the rest its leading arguments; pipRun splits them
    // apart.
    return std::vector<std::string>{python_, "-m", "pip", "--python", venvPython_};
  }

  // None when installed; otherwise the failure line.
  std::optional<std::string> install(const std::vector<std::string>& pip) {
    // The bundled wheels are tried offline first. The online fallback installs the requirements
    // file and the package from the staging folder, which is the working directory.
    const MCPInstall::Run offline =
        pipRun(pip, {"install", "--no-index", "--find-links", (staging_ / "wheels").string(),
                     "--no-warn-script-location", "meeting-mcp"});
    if (offline.status == 0) return std::nullopt;
    MCPInstall::log("offline install failed (" + graphemeSuffix(offline.output, 200) +
                        "); trying pip online once",
                    home_);
    const MCPInstall::Run online =
        pipRun(pip, {"install", "--no-warn-script-location", "-r", "requirements-app.txt", "."});
    if (online.status == 0) return std::nullopt;
    return "MCP_FAILED step=pip: " + graphemeSuffix(online.output, 400) + kNotTouched;
  }

  MCPInstall::Run pipRun(const std::vector<std::string>& pip,
                         const std::vector<std::string>& arguments) {
    // {py, -m, pip} plus {install, x} runs py with -m pip install x.
    std::vector<std::string> all(pip.begin() + 1, pip.end());
    all.insert(all.end(), arguments.begin(), arguments.end());
    return MCPInstall::run(pip.front(), all, staging_, 1200s);
  }

  std::string copyFailure(const Error& error) {
    return abandon("MCP_FAILED step=copy: " + error.message + kNotTouched);
  }

  std::string abandon(std::string line) {
    // Every failure path ends here, so the staging is removed and the target is left untouched.
    removeIgnoringErrors(target_.parent_path() / MCPInstall::stagingName);
    return line;
  }

  fs::path bundle_;
  fs::path target_;
  fs::path home_;
  std::string python_;
  std::string sha_;
  // Held by reference: the SwapSteps passed in must outlive run().
  const MCPInstall::SwapSteps& swap_;
  fs::path staging_;
  std::string venvPython_;
};

}  // namespace

const std::vector<std::string>& MCPInstall::items() {
  static const std::vector<std::string> list = {"meeting_mcp",          "pyproject.toml",
                                                "requirements-app.txt", "README.md",
                                                "manifest.json",        "wheels"};
  return list;
}

MCPInstall::Host MCPInstall::Host::current() {
  Host host;
  host.pythonCandidates = candidates();
  // Either environment variable being set marks the host as sandboxed.
  host.sandboxed = std::getenv("APP_SANDBOX_CONTAINER_ID") || std::getenv("FLATPAK_ID");
  return host;
}

fs::path MCPInstall::target() { return paths::dataHome() / folderName; }

// A path is always returned; whether a real bundle sits there is decided later by reading its
// manifest.
std::optional<fs::path> MCPInstall::defaultBundle() { return paths::resourceDir() / folderName; }

std::optional<fs::path> MCPInstall::defaultServerBinary() {
  const fs::path binary = paths::executableDir() / "velto-mcp";
  // None unless the binary is a regular file this process may execute.
  if (isExecutableFile(binary)) return binary;
  return std::nullopt;
}

std::vector<std::string> MCPInstall::candidates() {
  return candidates([](const std::string& path) { return isExecutableFile(path); });
}

std::optional<bool> MCPInstall::installSetting(const UserDefaults& defaults) {
  return defaults.boolean(settingKey);
}

std::vector<std::string> MCPInstall::serverCommand(const std::string& client, const fs::path& app) {
  return {(app / "velto-mcp").string(), "--client", client};
}

std::string MCPInstall::serverCommandLine(const std::string& client, const fs::path& app) {
  std::string line;
  // Words are joined by single spaces, each quoted only when a shell would read something into it.
  for (const std::string& word : serverCommand(client, app)) {
    if (!line.empty()) line += ' ';
    line += shellWord(word);
  }
  return line;
}

std::string MCPInstall::recordServerCommand(const fs::path& binary, const fs::path& supportDir) {
  const fs::path app = binary.parent_path();
  // The recorded command uses the binary's own folder, not a fixed install path.
  const std::string command = serverCommandLine(kClient, app);
  const std::string contents =
      command + "\n" +
      "Replace claude-code with your client's name (codex, cursor, gemini-cli, grok, hermes, "
      "...). Nothing to install.\n" +
      "Written by Velto " + AppFlavor::version() + " on " + nowText() + ".\n";
  std::error_code ec;
  fs::create_directories(supportDir, ec);
  // A failure to create the folder is reported like a failed write, and no write is attempted.
  Result<void> written = ec ? Result<void>(fail("io", ec.message()))
                            : writeFileAtomically(supportDir / commandFile, contents);
  if (!written)
    return std::string(recordTag) + "_FAILED could not write " + commandFile + " in " +
           supportDir.string() + ": " + written.error().message +
           ". Next step: check the folder exists and is writable";
  std::string line = std::string(recordTag) + " " + command;
  // The whole path is compared, so a binary anywhere else gets the hint about the printed path
  // appended.
  if (app / "velto-mcp" != "/usr/bin/velto-mcp")
    line +=
        " (not in /usr/bin: the Connect AI page prints /usr/bin/velto-mcp, move the app there or "
        "edit the path)";
  return line;
}

bool MCPInstall::upToDate(const fs::path& target, const std::string& manifestSHA,
                          const std::function<bool(const fs::path&)>& runs) {
  auto installed = LocalMeetings::json(target, installedFile);
  // The record's sha must equal the manifest's before the venv's Python is tried at all.
  if (!installed || json::getString(*installed, "sha") != manifestSHA) return false;
  return runs(target / ".venv/bin/python");
}

bool MCPInstall::upToDate(const fs::path& target, const std::string& manifestSHA) {
  return upToDate(target, manifestSHA, [](const fs::path& python) {
    // The probe only imports the modules; exit status 0 counts as working.
    return run(python.string(), {"-c", kProbe}, std::nullopt, 60s).status == 0;
  });
}

std::string MCPInstall::copyFilesOnly(const fs::path& bundle, const fs::path& target,
                                      const std::string& sha,
                                      const std::function<std::string(const std::string&)>& log,
                                      const SwapSteps& swap) {
  const std::string command = installCommand(target);
  // The lambda runs stage, record and replace in order, stopping at the first failure.
  auto copied = [&]() -> Result<void> {
    auto staging = stage(bundle, target);
    if (!staging) return fail(staging.error());
    if (auto written = writeInstalled(
            *staging, {{"sha", sha}, {"python", kSandboxPython}, {"install_command", command}});
        !written)
      return written;
    return replace(target, *staging, swap);
  }();
  // Any failure removes the staging folder and leaves the target as it was.
  if (!copied) {
    removeIgnoringErrors(target.parent_path() / stagingName);
    return log("MCP_FAILED step=copy (sandboxed): " + copied.error().message + kNotTouched);
  }
  return log("MCP_FILES_ONLY " + target.string() +
             ": the sandbox cannot run Python, finish with: " + command +
             "; then QUILLSTEAD_HOME=" + pastedPath(target.parent_path().string()) +
             " for the server");
}

std::string MCPInstall::installIfNeeded(const std::optional<fs::path>& bundle,
                                        const fs::path& target, std::optional<bool> installSetting,
                                        const std::optional<fs::path>& serverBinary,
                                        const Host& host) {
  const fs::path home = target.parent_path();
  // finish logs the line to the data home and returns the same line.
  auto finish = [&](const std::string& line) {
    log(line, home);
    return line;
  };
  // Only an explicit false skips; an unset setting (none) goes on.
  if (installSetting == false) return finish("MCP_SKIPPED: VELTO_MCP_INSTALL is off in defaults");
  // Bundled means the bundle's manifest.json could be read as JSON.
  const bool bundled = bundle && LocalMeetings::json(*bundle, "manifest.json").has_value();
  if (serverBinary) {
    const std::string record = recordServerCommand(*serverBinary, home);
    // A binary with no bundle ends with its recorded command. With a bundle, the record is logged
    // and the Python install still follows.
    if (!bundled) return finish(record);
    log(record + " (share/quillstead/mcp is installed too: installing the Python server as well)",
        home);
  }
  const std::optional<std::string> sha = manifestSHA(bundle);
  if (!sha)
    return finish(
        "MCP_SKIPPED: no mcp/manifest.json beside the app's resources (this install ships no "
        "Python notes server)");
  const std::string sha12 = graphemePrefix(*sha, 12);
  // Up to date needs both the matching record and a successful probe run.
  if (upToDate(target, *sha))
    return finish("MCP_OK: " + target.string() + " is up to date (" + sha12 + ")");
  if (host.sandboxed) {
    // A sandbox cannot run the probe, so a record with the matching sha alone counts as done.
    auto installed = LocalMeetings::json(target, installedFile);
    if (installed && json::getString(*installed, "sha") == *sha)
      return finish("MCP_OK: " + target.string() + " has the files for " + sha12 +
                    " (sandboxed, venv is yours)");
    // *bundle is present here because manifestSHA gives none without a bundle.
    return copyFilesOnly(*bundle, target, *sha, finish, host.swap);
  }
  const std::optional<std::string> python = pick(home, host.pythonCandidates);
  if (!python)
    return finish(
        "MCP_SKIPPED: no Python 3.11 to 3.14 on this computer. Install Python 3.13 with its venv "
        "module from your package manager, then open Velto again; 連接 AI needs it");
  return finish(FullInstall(*bundle, target, *python, *sha, host.swap).run());
}

std::string MCPInstall::installIfNeeded(std::optional<bool> installSetting) {
  // Uses the resource bundle, the data-home target and the server binary beside the executable.
  return installIfNeeded(defaultBundle(), target(), installSetting, defaultServerBinary());
}

}  // namespace quill
