/*
 * Checks that ProcessTable::read() takes a snapshot of processes and that names(folder) is true
 * only when some process's arguments resolve to that exact folder. Arguments are resolved against
 * the process's working directory and through links. Runs are started with FolderRun inside a
 * TempFolder. A hand-built proc-style tree checks that entries whose stat or cmdline cannot be
 * read are left out without the read throwing.
 */
#include "core/ProcessTable.h"

#include <gtest/gtest.h>

#include "../FolderRun.h"
#include "../TempFolder.h"

namespace quill {
namespace {

namespace fs = std::filesystem;
using testing::FolderRun;
using testing::TempFolder;

// However a run spells its meeting folder, it names that folder, and nothing else does.
TEST(ProcessTable, FindsTheFolderAsARunSpellsIt) {
  TempFolder root;
  // A folder with the same last name under another parent must not match, so matching compares
  // whole resolved paths rather than the final name.
  const fs::path folder = root / "recordings/2026-12-10-205150";
  const fs::path elsewhere = root / "other/2026-12-10-205150";
  fs::create_directories(folder);
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(root / "recordings", root / "link");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    fs::path cwd;
    bool newSession;
    bool names;
  };
  // Only the last three cases expect false: a same-named folder elsewhere, a file inside the
  // folder, and the bare name resolved against root instead of recordings.
  const std::vector<Case> cases{
      {"the path as the app passes it", {"/s/process_meeting.py", folder.string()}, {}, false,
       true},
      {"with a trailing slash", {folder.string() + "/", "--no-open"}, {}, false, true},
      {"relative to the run's own folder", {"process_meeting.py", "2026-12-10-205150"},
       root / "recordings", false, true},
      {"through a link", {(root / "link/2026-12-10-205150").string()}, {}, false, true},
      {"in a session of its own, as the notes server starts it",
       {"/s/process_meeting.py", folder.string(), "--import-audio", "/a/talk.m4a", "--no-open"},
       {}, true, true},
      {"a folder of the same name elsewhere", {elsewhere.string()}, {}, false, false},
      {"a file inside the folder", {(folder / "pipeline.log").string()}, {}, false, false},
      {"the same name relative to another folder", {"2026-12-10-205150"}, root.path(), false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FolderRun run(c.args, c.cwd, c.newSession);
    ASSERT_TRUE(run.started());
    EXPECT_EQ(ProcessTable::read().names(folder), c.names);
  }
}

TEST(ProcessTable, AnEndedRunNamesNothing) {
  TempFolder root;
  const fs::path folder = root / "2026-12-10-205150";
  fs::create_directories(folder);
  {
    SCOPED_TRACE("ended and collected");
    FolderRun run({folder.string()});
    ASSERT_TRUE(run.started());
    EXPECT_TRUE(ProcessTable::read().names(folder));
    run.end();
    EXPECT_FALSE(ProcessTable::read().names(folder));
  }
  {
    SCOPED_TRACE("ended, not yet collected by its parent");
    FolderRun run({folder.string()});
    ASSERT_TRUE(run.started());
    // A zombie still has a process entry until its parent collects it, yet the table must not
    // count it as naming the folder.
    ASSERT_TRUE(run.endAsZombie());
    EXPECT_FALSE(ProcessTable::read().names(folder));
  }
  {
    SCOPED_TRACE("a folder that is not there");
    // The run is not required to have started; either way a folder that does not exist is never
    // named.
    FolderRun run({(root / "gone").string()});
    EXPECT_FALSE(ProcessTable::read().names(root / "gone"));
  }
}

// A process that ends between the open of one of its files and the read makes the read fail
// (ESRCH). A listing whose entries' files are folders fails the same way, at the read.
TEST(ProcessTable, AProcessWhoseFilesCannotBeReadIsLeftOut) {
  TempFolder root;
  const fs::path folder = root / "2026-12-10-205150";
  fs::create_directories(folder);
  const fs::path proc = root / "proc";
  const auto entry = [&](const std::string& pid, bool statReadable, bool cmdlineReadable) {
    const fs::path dir = proc / pid;
    fs::create_directories(dir);
    if (statReadable)
      testing::writeText(dir / "stat", pid + " (python3) S 1 " + pid + " 0");
    else
      fs::create_directory(dir / "stat");
    if (cmdlineReadable)
      testing::writeText(dir / "cmdline", std::string("python3") + '\0' + folder.string() + '\0');
    else
      fs::create_directory(dir / "cmdline");
  };
  // 4242 has no readable stat and 4243 no readable cmdline, so neither counts and names stays
  // false.
  entry("4242", false, true);
  entry("4243", true, false);
  ProcessTable unreadable;
  ASSERT_NO_THROW(unreadable = ProcessTable::read(proc));
  EXPECT_FALSE(unreadable.names(folder));
  // 4244 is readable in both files, which shows the earlier false came from the unreadable files
  // and not from the tree itself.
  entry("4244", true, true);
  EXPECT_TRUE(ProcessTable::read(proc).names(folder));
}

}  // namespace
}  // namespace quill
