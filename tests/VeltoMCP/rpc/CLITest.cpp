/*
 * Checks the command-line parser against a table of argument lists and their expected Options. It
 * also checks the fixed start, the manual pointer and the unterminated end of the usage text.
 */
#include <gtest/gtest.h>

#include "rpc/CLI.h"
#include "base/Manuals.h"

namespace velto {
namespace {

TEST(CommandLine, ParsesOptions) {
  using CLI::Options;
  // Builds the expected Options from the defaults with only the members the lambda sets changed.
  auto opts = [](auto f) {
    Options o;
    f(o);
    return o;
  };
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Options expected;
  };
  // In these cases --client takes the next argument as its value even when it looks like a switch.
  // A trailing --client with nothing after it leaves client at its default and drops an earlier
  // --client=x. Only the first = splits, and --client= gives an empty name. --port and
  // --allow-host swallow their values and record nothing, and a bare --port is not reported as
  // unknown. Of two actions the last wins. Matching is case sensitive, so -v and Status count as
  // unknown.
  for (const Case& c : std::initializer_list<Case>{
           {"none", {}, Options{}},
           {"client", {"--client", "--no-reindex"}, opts([](Options& o) {
              o.client = "--no-reindex";
            })},
           {"lone client", {"--client=x", "--client"}, Options{}},
           {"client equals", {"--client=a=b"}, opts([](Options& o) { o.client = "a=b"; })},
           {"empty client", {"--client="}, opts([](Options& o) { o.client = ""; })},
           {"switches", {"--admin-stats", "--no-reindex", "--http"}, opts([](Options& o) {
              o.adminStats = true;
              o.reindex = false;
              o.http = true;
            })},
           {"skipped values",
            {"--port", "8080", "--allow-host", "example", "--client", "x"},
            opts([](Options& o) { o.client = "x"; })},
           {"missing value", {"--port"}, Options{}},
           {"actions", {"connect", "status"}, opts([](Options& o) { o.action = "status"; })},
           {"version and help", {"-V", "-h"}, opts([](Options& o) {
              o.version = true;
              o.help = true;
            })},
           {"unknown", {"-v", "--bogus", "Status"}, opts([](Options& o) {
              o.unknown = {"-v", "--bogus", "Status"};
            })},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CLI::parseOptions(c.args), c.expected);
  }
}

TEST(CommandLine, UsageText) {
  const std::string& u = CLI::usageText();
  // rfind with position 0 is a starts-with test: the usage must begin with exactly this text.
  EXPECT_EQ(u.rfind("velto-mcp 0.2.0: Velto's meeting notes as MCP tools over stdio\n\n"
                    "  velto-mcp [--client NAME] [--admin-stats] [--no-reindex]   serve (an AI "
                    "client launches this)\n"
                    "  velto-mcp connect | status | disconnect                     connection key "
                    "for web meetings\n"
                    "  velto-mcp --version\n\n"
                    "Register in Claude Code:   claude mcp add -s user velto -- ",
                    0),
            0u);
  // The manual path comes from manualPath, so the text differs between the build tree and an
  // installed copy.
  EXPECT_NE(u.find(" --client claude-code\nData home: ~/.local/share/Quillstead (QUILLSTEAD_HOME "
                   "overrides). Details: " + manualPath(kServerManual) + ", section "),
            std::string::npos);
  // The usage ends without a line feed, so whatever prints it adds its own.
  EXPECT_NE(u.back(), '\n');
}

}  // namespace
}  // namespace velto
