// The notes server's command record, and shell lines that survive being pasted.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "../TempFolder.h"
#include "shell/MCPInstall.h"

namespace quill {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quill::testing::readText;
using quill::testing::TempFolder;
using quill::testing::writeText;

// The suffix every outcome line carries when the recorded executable is not `/usr/bin/velto-mcp`;
// the `/usr/bin` test expects the line without it.
const std::string kPlaceNote =
    " (not in /usr/bin: the Connect AI page prints /usr/bin/velto-mcp, move the app there or edit "
    "the path)";

// The words a POSIX shell makes of a line.
std::vector<std::string> shellWords(const std::string& line) {
  // Prepends `printf '%s\0'` and lets `/bin/sh -c` parse the line, so the shell does its own
  // unquoting and splitting and printf writes each resulting word followed by a NUL.
  const MCPInstall::Run run =
      MCPInstall::run("/bin/sh", {"-c", "printf '%s\\0' " + line}, std::nullopt, 30s);
  // A nonzero status means the shell could not parse the line, for example an unclosed quote; the
  // output shows why.
  EXPECT_EQ(run.status, 0) << run.output;
  std::vector<std::string> words;
  std::istringstream in(run.output);
  // Splitting on NUL rather than on newlines keeps a word that contains a line break whole, as the
  // "line break" case needs. The final NUL leaves nothing to read, so no empty word is added.
  for (std::string word; std::getline(in, word, '\0');) words.push_back(word);
  return words;
}

// Plain characters, including @ % + = : , . - and _, stay bare; any other character makes the
// whole word single-quoted. A quote inside becomes '\'' (close the quote, an escaped quote,
// reopen), as the "single quote" case shows.
TEST(MCPInstallCommand, LineQuotesWhatAShellWouldReadAndPastesBackToTheSameWords) {
  struct Case {
    const char* name;
    std::string app;
    std::string client;
    std::string line;
  };
  for (const Case& c : {
           Case{"plain", "/usr/bin", "claude-code", "/usr/bin/velto-mcp --client claude-code"},
           Case{"every plain character", "/opt/a_b@c%d+e=f:g,h.i-9", "codex",
                "/opt/a_b@c%d+e=f:g,h.i-9/velto-mcp --client codex"},
           Case{"space", "/home/ann/My Apps", "claude-code",
                "'/home/ann/My Apps/velto-mcp' --client claude-code"},
           Case{"single quote", "/home/ann/Ann's apps", "claude-code",
                "'/home/ann/Ann'\\''s apps/velto-mcp' --client claude-code"},
           Case{"dollar", "/tmp/$HOME", "claude-code",
                "'/tmp/$HOME/velto-mcp' --client claude-code"},
           Case{"backquote", "/tmp/`id`", "claude-code",
                "'/tmp/`id`/velto-mcp' --client claude-code"},
           Case{"semicolon", "/tmp/a;touch b", "claude-code",
                "'/tmp/a;touch b/velto-mcp' --client claude-code"},
           Case{"line break", "/tmp/a\nb", "claude-code",
                "'/tmp/a\nb/velto-mcp' --client claude-code"},
           Case{"double quote and backslash", "/tmp/\"x\\", "claude-code",
                "'/tmp/\"x\\/velto-mcp' --client claude-code"},
           Case{"non-ASCII", "/opt/Größe", "cursor", "'/opt/Größe/velto-mcp' --client cursor"},
           Case{"glob", "/opt/*", "gemini cli", "'/opt/*/velto-mcp' --client 'gemini cli'"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MCPInstall::serverCommandLine(c.client, c.app), c.line);
    // Pasting the line back must give exactly the word list `serverCommand` returns. A $,
    // backquote, ; or * in the path therefore reaches the program as a literal character, neither
    // expanded nor run.
    EXPECT_EQ(shellWords(c.line), MCPInstall::serverCommand(c.client, c.app));
  }
}

// The app folder has a space, so the command is quoted both in the returned outcome and in the
// first line of the record.
TEST(MCPInstallCommand, RecordHasThreeLinesAndNamesItsOwnPath) {
  TempFolder temp;
  const fs::path app = temp / "opt" / "Quill stead" / "bin";
  const std::string outcome = MCPInstall::recordServerCommand(app / "velto-mcp", temp / "home");
  const std::string command = "'" + (app / "velto-mcp").string() + "' --client claude-code";
  EXPECT_EQ(outcome, "MCP_NATIVE " + command + kPlaceNote);

  std::istringstream file(readText(temp / "home" / "mcp-command.txt"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], command);
  EXPECT_EQ(lines[1],
            "Replace claude-code with your client's name (codex, cursor, gemini-cli, grok, hermes, "
            "...). Nothing to install.");
  // The third line is "Written by Velto", a version made of letters, digits, '.', '+' and '-', and
  // a UTC time stamp ending in Z.
  EXPECT_TRUE(std::regex_match(
      lines[2],
      std::regex(R"(Written by Velto [0-9A-Za-z.+-]+ on \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\.)")))
      << lines[2];
  // Reading by lines hides whether the last line ends in a newline, so that is checked on the raw
  // text.
  EXPECT_EQ(readText(temp / "home" / "mcp-command.txt").back(), '\n');
}

TEST(MCPInstallCommand, InstalledInUsrBinNeedsNoPlaceNote) {
  TempFolder temp;
  EXPECT_EQ(MCPInstall::recordServerCommand("/usr/bin/velto-mcp", temp.path()),
            "MCP_NATIVE /usr/bin/velto-mcp --client claude-code");
  // The command is 39 characters (18 for the path, 9 for " --client", 12 for " claude-code"), so
  // 40 characters check the first line and its newline without touching the time-stamped line.
  EXPECT_EQ(readText(temp / "mcp-command.txt").substr(0, 40),
            "/usr/bin/velto-mcp --client claude-code\n");
}

// A failure gives a single line naming the folder and the system's error text, followed by the
// next step, instead of the MCP_NATIVE line.
TEST(MCPInstallCommand, UnwritableFolderGivesTheFailureLineAndKeepsTheOldRecord) {
  TempFolder temp;
  // A regular file where a parent folder must be makes creating the data home fail with "Not a
  // directory".
  writeText(temp / "blocked", "a file where the data home should be");
  EXPECT_EQ(MCPInstall::recordServerCommand("/usr/bin/velto-mcp", temp / "blocked" / "home"),
            "MCP_NATIVE_FAILED could not write mcp-command.txt in " +
                (temp / "blocked" / "home").string() +
                ": Not a directory. Next step: check the folder exists and is writable");

  fs::create_directories(temp / "home" / "mcp-command.txt" / "in-the-way");
  const std::string outcome = MCPInstall::recordServerCommand("/usr/bin/velto-mcp", temp / "home");
  // The error text between the two fixed parts is not pinned, since it depends on how writing over
  // a non-empty folder fails.
  EXPECT_THAT(outcome,
              ::testing::StartsWith("MCP_NATIVE_FAILED could not write mcp-command.txt in " +
                                    (temp / "home").string() + ": "));
  EXPECT_THAT(outcome, ::testing::EndsWith(". Next step: check the folder exists and is writable"));
  // Whatever occupies the record's path is left in place when the write fails.
  EXPECT_TRUE(fs::exists(temp / "home" / "mcp-command.txt" / "in-the-way"));
}

}  // namespace
}  // namespace quill
