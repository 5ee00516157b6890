// The files that the server's texts send people to exist and say what the texts promise.
#include <gtest/gtest.h>

#include <filesystem>

#include "../TestFiles.h"
#include "rpc/CLI.h"
#include "json/Config.h"
#include "json/Json.h"
#include "base/Manuals.h"

namespace velto {
namespace {

// QUILL_SOURCE_DIR is given at build time and points at the checkout the documents are read from.
const std::filesystem::path kRepo = QUILL_SOURCE_DIR;

TEST(PointedFiles, UsageTextNamesASectionOfTheServersReadme) {
  const std::string& usage = CLI::usageText();
  const std::string marker = "Details: " + manualPath(kServerManual) + ", section ";
  const size_t at = usage.find(marker);
  ASSERT_NE(at, std::string::npos) << usage;
  // The section name is everything after the marker; the usage text does not end in a line feed,
  // so nothing trails the name.
  const std::string section = usage.substr(at + marker.size());
  const std::string readme = testing::readFile(kRepo / "mcp/README.md");
  // The name must match a whole second-level heading line of the server manual.
  EXPECT_NE(readme.find("\n## " + section + "\n"), std::string::npos) << section;
}

// From the build tree the texts name the checkout's documents; installed, the installed copies.
TEST(PointedFiles, ManualsAreNamedWhereTheyAre) {
  EXPECT_EQ(manualPath(kServerManual), (kRepo / "mcp/README.md").string());
  EXPECT_EQ(manualPath(kWebServiceManual), (kRepo / "web/README.md").string());
  // A name that is not a known manual comes back unchanged.
  EXPECT_EQ(manualPath("nothing.md"), "nothing.md");
}

TEST(PointedFiles, ConfigExampleHasEveryMemberOfTheDefaults) {
  JSONParseResult example = parseJSON(testing::readFile(kRepo / "mcp/config.example.json"));
  ASSERT_TRUE(example.ok());
  const JSONObject* members = example.value().asObject();
  ASSERT_NE(members, nullptr);
  // Only the home path is given, so the defaults are those of an empty environment.
  const JSONObject defaults = Config{"/home/x/.local/share/Quillstead", {}}.defaultConfig();
  // Every default member must appear in the example with the same object or array kind; scalar
  // values are not compared.
  for (const auto& [name, value] : defaults.orderedEntries()) {
    SCOPED_TRACE(name);
    const JSON* given = members->get(name);
    ASSERT_NE(given, nullptr);
    EXPECT_EQ(given->isObject(), value.isObject());
    EXPECT_EQ(given->isArray(), value.isArray());
  }
  EXPECT_EQ(*members->stringValue("_note"), *defaults.stringValue("_note"));
  // Each example source must have one of the three types; a missing type reads as "" and fails.
  for (const JSON& source : *members->arrayValue("sources")) {
    const std::string type = source.asObject()->stringValue("type").value_or("");
    EXPECT_TRUE(type == "recordings" || type == "imported" || type == "legacy") << type;
  }
}

TEST(PointedFiles, WebReadmeHasTheStatisticsSteps) {
  const std::string readme = testing::readFile(kRepo / "web/README.md");
  // Looks for the bold markers **6p.** through **6w.**, eight steps in all.
  for (char step = 'p'; step <= 'w'; ++step) {
    SCOPED_TRACE(step);
    EXPECT_NE(readme.find(std::string("**6") + step + ".**"), std::string::npos);
  }
  EXPECT_NE(readme.find("secret-tool store --label=velto-admin-agent service velto-admin-agent "
                        "account velto"),
            std::string::npos);
}

}  // namespace
}  // namespace velto
