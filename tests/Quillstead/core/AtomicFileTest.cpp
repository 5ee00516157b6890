/*
 * Exercises atomic and in-place file writes, and reads, on real files in a temporary folder. The
 * atomic writer is expected to write a temporary file in the target's folder, give it the
 * requested mode and rename it over the target. An open reader therefore keeps the old contents,
 * the final name shows either the old or the new state, and no temporary is left after success or
 * failure. A beforeRename hook lets a test inspect the temporary just before it takes the final
 * name. Errors carry a kind, a message and a detail naming the path.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "../TempFolder.h"
#include "core/AtomicFile.h"

namespace fs = std::filesystem;

namespace quill {
namespace {

// Keeps only the permission and special bits, masking out the file-type bits so the result
// compares directly with modes like 0600.
mode_t modeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

std::size_t entriesIn(const fs::path& folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++n;
  return n;
}

TEST(AtomicFile, ReaderHoldingTheOldFileKeepsReadingIt) {
  testing::TempFolder dir;
  const fs::path file = dir.path() / "status.json";
  ASSERT_TRUE(writeFileAtomically(file, "old contents, long enough to read in two steps"));

  // The raw descriptor stays bound to the file it opened, so after the replacement it still reads
  // the rest of the old text rather than the new one.
  const int reader = ::open(file.c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  char first[4] = {};
  ASSERT_EQ(::read(reader, first, 4), 4);

  ASSERT_TRUE(writeFileAtomically(file, "new"));

  char rest[128] = {};
  const ssize_t n = ::read(reader, rest, sizeof rest - 1);
  ::close(reader);
  EXPECT_EQ(std::string(first, 4) + std::string(rest, static_cast<std::size_t>(n)),
            "old contents, long enough to read in two steps");
  EXPECT_EQ(readFile(file).value(), "new");
  EXPECT_EQ(entriesIn(dir.path()), 1u);  // no temporary file left behind
}

TEST(AtomicFile, ModeIsSetBeforeTheNewNameAppears) {
  struct Case {
    const char* name;
    bool replacing;
    mode_t mode;
    mode_t umask;
  };
  for (const Case& c : {Case{"new private file", false, 0600, 022},
                        Case{"replacing a readable file with a private one", true, 0600, 022},
                        Case{"mode wins over a strict umask", false, 0644, 077}}) {
    SCOPED_TRACE(c.name);
    testing::TempFolder dir;
    const fs::path file = dir.path() / "key.txt";
    if (c.replacing) {
      ASSERT_TRUE(writeFileAtomically(file, "old", 0644));
    }
    // The umask is set around the write so the 077 case shows the requested mode is applied
    // regardless of the umask; it is restored before any assertion can return early.
    const mode_t oldUmask = ::umask(c.umask);
    bool sawTemp = false;
    AtomicWriteOptions options;
    options.mode = c.mode;
    options.beforeRename = [&](const fs::path& temp) {
      sawTemp = true;
      EXPECT_EQ(temp.parent_path(), dir.path());  // same folder, so the rename is atomic
      EXPECT_EQ(modeOf(temp), c.mode);
      EXPECT_EQ(readFile(temp).value(), "secret");
      // The final name still shows the old state.
      if (c.replacing) {
        EXPECT_EQ(readFile(file).value(), "old");
      } else {
        EXPECT_FALSE(fs::exists(file));
      }
    };
    const auto written = writeFileAtomically(file, "secret", options);
    ::umask(oldUmask);
    ASSERT_TRUE(written) << written.error().detail;
    EXPECT_TRUE(sawTemp);
    EXPECT_EQ(modeOf(file), c.mode);
    EXPECT_EQ(readFile(file).value(), "secret");
    EXPECT_EQ(entriesIn(dir.path()), 1u);
  }
}

TEST(AtomicFile, FailuresLeaveTheOldFileAndNoTemporary) {
  testing::TempFolder dir;
  const fs::path file = dir.path() / "kept.txt";
  ASSERT_TRUE(writeFileAtomically(file, "kept"));

  struct Case {
    const char* name;
    fs::path target;
    std::string kind;
  };
  // Each target fails at a different step: a folder that does not exist reports missing, while a
  // file used as a parent or a folder used as the target reports io.
  for (const Case& c : {Case{"missing folder", dir.path() / "nope" / "a.txt", "missing"},
                        Case{"parent is a file", file / "a.txt", "io"},
                        Case{"target is a folder", dir.path(), "io"}}) {
    SCOPED_TRACE(c.name);
    const auto written = writeFileAtomically(c.target, "x");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind, c.kind);
    EXPECT_NE(written.error().detail.find(c.target.string()), std::string::npos);
    EXPECT_FALSE(written.error().message.empty());
  }
  EXPECT_EQ(readFile(file).value(), "kept");
  // Counting every entry shows that no failed attempt left a temporary beside the kept file.
  std::size_t visible = 0;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    ++visible;
    EXPECT_EQ(entry.path().filename(), "kept.txt");
  }
  EXPECT_EQ(visible, 1u);
}

TEST(AtomicFile, InPlaceWriteAndReads) {
  testing::TempFolder dir;
  const fs::path file = dir.path() / "upload.json";
  // Writing a shorter text in place over a longer one must leave only the shorter text, so the
  // file has to be truncated and not just overwritten from the start.
  ASSERT_TRUE(writeFileInPlace(file, "a longer first text"));
  ASSERT_TRUE(writeFileInPlace(file, "short"));
  EXPECT_EQ(readFile(file).value(), "short");

  const std::string binary("\0\x01\xFF tail", 8);
  ASSERT_TRUE(writeFileAtomically(file, binary));
  EXPECT_EQ(readFile(file).value(), binary);

  const auto missing = readFile(dir.path() / "none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, "missing");
  EXPECT_EQ(readFile(dir.path()).error().kind, "io");  // a folder cannot be read as a file
}

}  // namespace
}  // namespace quill
