// The install with the machine's own Python: wheels built here, a real venv, offline only.

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../TempFolder.h"
#include "shell/MCPInstall.h"

namespace quill {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quill::testing::readJSON;
using quill::testing::readText;
using quill::testing::TempFolder;
using quill::testing::writeText;
using ::testing::HasSubstr;
using ::testing::Not;

// `QUILL_SOURCE_DIR` is a build definition; the fixture holds both the server project and the
// project it depends on.
const fs::path kFixture =
    fs::path(QUILL_SOURCE_DIR) / "tests/Quillstead/shell/fixtures/python-server";
// The outcome lines carry only the first 12 characters of this value.
const std::string kSHA = "5eed0fa11ce0ffee5eed0fa11ce0ffee";

// Debian's own Python among the fixed candidates.
std::optional<std::string> systemPython() {
  // `candidates()` lists only existing interpreters within the version range, so the first one
  // under /usr/bin/ is the system's own.
  for (const std::string& candidate : MCPInstall::candidates())
    if (candidate.rfind("/usr/bin/", 0) == 0) return candidate;
  return std::nullopt;
}

void buildWheel(const std::string& python, const fs::path& project, const fs::path& wheels) {
  // Builds with pip fully offline: no package index, no isolated build environment, no
  // dependencies and no cache. The build tools must therefore already be installed in that Python,
  // and no network is needed.
  const MCPInstall::Run built =
      MCPInstall::run(python,
                      {"-m", "pip", "wheel", "--no-index", "--no-build-isolation", "--no-deps",
                       "--no-cache-dir", "--wheel-dir", wheels.string(), project.string()},
                      std::nullopt, 600s);
  ASSERT_EQ(built.status, 0) << built.output;
}

TEST(MCPInstallIntegration, InstallsOfflineIntoAVenvAndIsUpToDateTheNextTime) {
  const std::optional<std::string> python = systemPython();
  ASSERT_TRUE(python) << "no /usr/bin/python3.1x; install Debian's python3";
  TempFolder temp;

  // The bundle's "mcp" folder as the packaging step leaves it: the project, its wheel set
  // (the server and its one dependency) and the manifest.
  const fs::path sources = temp / "sources";
  // The whole fixture serves as build sources, while the bundle gets only the server project; the
  // wheels of both projects go into the bundle's `wheels` folder.
  fs::copy(kFixture, sources, fs::copy_options::recursive);
  const fs::path bundle = temp / "share" / "quillstead" / "mcp";
  fs::create_directories(bundle.parent_path());
  fs::copy(kFixture / "meeting-mcp", bundle, fs::copy_options::recursive);
  buildWheel(*python, sources / "mcp-sdk", bundle / "wheels");
  buildWheel(*python, sources / "meeting-mcp", bundle / "wheels");
  writeText(bundle / "manifest.json", "{\"sha\": \"" + kSHA + "\"}");

  const fs::path home = temp / "data" / "Quillstead";
  const fs::path target = home / "mcp";
  MCPInstall::Host host;
  host.pythonCandidates = {*python};
  const std::string outcome =
      MCPInstall::installIfNeeded(bundle, target, std::nullopt, std::nullopt, host);
  // A first install into an empty target reports the target, the Python chosen and the sha prefix;
  // on failure, the install log is printed.
  ASSERT_EQ(outcome, "MCP_INSTALLED " + target.string() + " python=" + *python +
                         " sha=" + kSHA.substr(0, 12))
      << readText(home / "mcp-install.log");

  const std::string log = readText(home / "mcp-install.log");
  // No log entry mentions "online", so the install never fell back to downloading.
  EXPECT_THAT(log, Not(HasSubstr("online")));
  // The wheel set is not carried into the installed folder, and the staging folder is gone once it
  // has been swapped into place.
  EXPECT_FALSE(fs::exists(target / "wheels"));
  EXPECT_FALSE(fs::exists(home / "mcp.installing"));
  EXPECT_EQ(readJSON(target / "installed.json")["sha"], kSHA);
  EXPECT_EQ(readJSON(target / "installed.json")["python"], *python);
  // The environment works from its final place.
  const MCPInstall::Run imported =
      MCPInstall::run((target / ".venv/bin/python").string(),
                      {"-c", "import meeting_mcp.server as s; print(s.NAME)"}, std::nullopt, 60s);
  EXPECT_EQ(imported, (MCPInstall::Run{0, "meeting-mcp 0.0.1\n"}));

  // A second call with the same manifest sha finds the install current and reports it as up to
  // date instead of installing again.
  EXPECT_EQ(MCPInstall::installIfNeeded(bundle, target, std::nullopt, std::nullopt, host),
            "MCP_OK: " + target.string() + " is up to date (" + kSHA.substr(0, 12) + ")");
}

}  // namespace
}  // namespace quill
