// Files of the data home that are not what they seem: FIFOs, devices, huge sparse files.
#include "json/DataObject.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../TempHome.h"
#include "services/Agents.h"
#include "json/Config.h"

namespace velto {
namespace {

using testing::TempHome;
namespace fs = std::filesystem;

// Collects the reader's warnings for the length of a test.
struct Warnings {
  // Every warning text that reaches the sink while this object lives, in order.
  std::vector<std::string> lines;
  // The sink installed before this one, put back by the destructor so later tests report as usual.
  DataFileWarningSink before;
  Warnings() {
    // The lambda captures this, so the Warnings object must outlive every read made while its sink
    // is installed.
    before = setDataFileWarningSink([this](const std::string& l) { lines.push_back(l); });
  }
  ~Warnings() { setDataFileWarningSink(before); }
};

// Gives the file its size without writing any data: ftruncate extends it with a hole, so even
// gigabytes cost no disk space.
void makeSparse(const fs::path& file, off_t size) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

TEST(DataFile, ReadsOnlyRegularFilesUpToTheLimit) {
  TempHome home;
  Warnings warnings;
  home.write("plain.json", R"({"a":1})");
  // A FIFO with no writer; the test finishes only if the reader does not block on it.
  ASSERT_EQ(::mkfifo((home.path() / "fifo.json").c_str(), 0600), 0);
  // Through the link the reader sees a character device, which would never give an end of file.
  fs::create_symlink("/dev/zero", home.path() / "zero.json");
  // 2 << 30 is 2147483648 bytes, the figure the refusal text names, well above the 256 MB limit.
  makeSparse(home.path() / "sparse.json", off_t{2} << 30);
  fs::create_directories(home.path() / "folder.json");
  struct Case {
    const char* name;
    DataFileOutcome outcome;
    std::string reason;
  };
  for (const Case& c : {
           Case{"plain.json", DataFileOutcome::Read, ""},
           Case{"missing.json", DataFileOutcome::Missing, ""},
           Case{"fifo.json", DataFileOutcome::Refused, "it is a FIFO, not a regular file"},
           Case{"zero.json", DataFileOutcome::Refused,
                "it is a character device, not a regular file"},
           Case{"sparse.json", DataFileOutcome::Refused,
                "it holds 2147483648 bytes, more than the 256 MB a data file may have. Next "
                "step: move it out of the data home"},
           Case{"folder.json", DataFileOutcome::Refused, "it is a folder, not a regular file"},
       }) {
    SCOPED_TRACE(c.name);
    const fs::path file = home.path() / c.name;
    // Bytes are checked only for Read and the reason only for Refused; the missing file is checked
    // by its outcome alone.
    DataFileRead read = readDataFile(file);
    EXPECT_EQ(read.outcome, c.outcome);
    if (c.outcome == DataFileOutcome::Read) {
      EXPECT_EQ(read.bytes, R"({"a":1})");
    } else if (c.outcome == DataFileOutcome::Refused) {
      // A reason is the full path followed by " is not read: " and the cause.
      EXPECT_EQ(read.reason, file.string() + " is not read: " + c.reason);
    }
  }
  // One warning per refused file, naming it; reading again warns no more.
  for (const char* name : {"fifo.json", "zero.json", "sparse.json", "folder.json"})
    EXPECT_EQ(readDataFile(home.path() / name).outcome, DataFileOutcome::Refused);
  // Four warnings came from the first pass only; reading the same unchanged files a second time
  // added none.
  ASSERT_EQ(warnings.lines.size(), 4u);
  // Index 2 is sparse.json, the third refused file in reading order; a warning line carries the
  // "WARN " prefix and ends with a newline.
  EXPECT_EQ(warnings.lines[2], "WARN " + (home.path() / "sparse.json").string() +
                                   " is not read: it holds 2147483648 bytes, more than the 256 "
                                   "MB a data file may have. Next step: move it out of the data "
                                   "home\n");
}

TEST(DataFile, ARefusedOrBrokenFileIsReadAgainOnlyOnceItChanges) {
  TempHome home;
  Warnings warnings;
  const fs::path sparse = home.path() / "notes.json";
  // 1 << 30 is 1073741824 bytes, still above the limit.
  makeSparse(sparse, off_t{1} << 30);
  EXPECT_EQ(readDataFile(sparse).outcome, DataFileOutcome::Refused);
  EXPECT_EQ(readDataFile(sparse).outcome, DataFileOutcome::Refused);
  // Two refusals of the same unchanged file give one warning.
  EXPECT_EQ(warnings.lines.size(), 1u);
  // Cut down to something real: read at once.
  home.write("notes.json", R"({"title":"x"})");
  DataObjectRead fixed = readDataObject(sparse);
  ASSERT_TRUE(fixed.ok());
  EXPECT_EQ(fixed.object.stringValue("title"), "x");
  // Grown again (a new size): refused and warned again.
  makeSparse(sparse, off_t{3} << 30);
  EXPECT_EQ(readDataFile(sparse).outcome, DataFileOutcome::Refused);
  EXPECT_EQ(warnings.lines.size(), 2u);

  home.write("session.json", "{not json");
  const fs::path broken = home.path() / "session.json";
  DataObjectRead first = readDataObject(broken);
  EXPECT_EQ(first.outcome, DataFileOutcome::Broken);
  // rfind(..., 0) == 0 checks that the reason starts with the path and this text; the parser's
  // detail follows the parenthesis.
  EXPECT_EQ(first.reason.rfind(broken.string() + " is not a JSON object (", 0), 0u) << first.reason;
  EXPECT_EQ(readDataObject(broken).outcome, DataFileOutcome::Broken);
  // readDataFile also keeps reporting Broken for the unchanged file, not only readDataObject.
  EXPECT_EQ(readDataFile(broken).outcome, DataFileOutcome::Broken);
  home.write("session.json", R"({"title":"fixed"})");
  EXPECT_TRUE(readDataObject(broken).ok());
  // Broken files add no warnings, so the count stays at the two from the sparse file.
  EXPECT_EQ(warnings.lines.size(), 2u) << "a broken file is the caller's to report";
}

TEST(DataFile, AFifoInPlaceOfTheSettingsStopsNothing) {
  TempHome home;
  Warnings warnings;
  ASSERT_EQ(::mkfifo((home.path() / "mcp-config.json").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((home.path() / "agents.json").c_str(), 0600), 0);
  Config config = home.config();
  // Without a writer, a blocking open of either FIFO would never return.
  JSONObject loaded = config.loadConfig(true);
  // With both files unreadable, loadConfig(true) falls back to the default config instead of
  // blocking or throwing.
  EXPECT_EQ(loaded, config.defaultConfig());
  // The FIFO stays where it was; defaults are not written over it.
  EXPECT_TRUE(fs::is_fifo(home.path() / "mcp-config.json")) << "never replaced";
  std::vector<std::string> agentWarnings;
  Agents agents(config, Clock::now, [&](const std::string& w) { agentWarnings.push_back(w); });
  AgentPolicy policy = agents.agentPolicy("claude-code");
  // An agents file that cannot be read gives the default permissions and no agent warning; the two
  // reader warnings are the only ones.
  EXPECT_EQ(policy.permissions, defaultPermissions());
  EXPECT_TRUE(agentWarnings.empty());
  EXPECT_EQ(warnings.lines.size(), 2u);
}

}  // namespace
}  // namespace velto
