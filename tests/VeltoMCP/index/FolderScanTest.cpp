// The remembering scan of recording folders answers exactly as a fresh listing does, also
// when only a file inside a folder changed and the folder's own time stayed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "../TempHome.h"
#include "index/FolderScan.h"

namespace velto::Sources {
namespace {

namespace fs = std::filesystem;
using velto::testing::TempHome;

// Two distinct meeting ids, so a rewritten upload record can be told from the first.
const std::string kUuid = "aaaaaaaa-0000-4000-8000-000000000001";
const std::string kOtherUuid = "aaaaaaaa-0000-4000-8000-000000000002";

// The reference answer: a fresh listSourceFiles on every call. Each entry's time is the latest
// over its files, and its upload id comes from the folder holding the notes file.
std::vector<ScannedFile> freshListing(const std::string& pattern) {
  std::vector<ScannedFile> out;
  for (ListedFile& f : listSourceFiles(makeObject({{"type", "recordings"}, {"glob", pattern}}))) {
    ScannedFile file;
    for (const auto& location : f.files)
      file.mtime = std::max(file.mtime, modificationTime(location));
    file.uploaded = uploadedMeetingId(fs::path(f.path).parent_path());
    file.path = std::move(f.path);
    out.push_back(std::move(file));
  }
  return out;
}

// Compares position by position, so the scan must also keep the fresh listing's order.
void expectSame(FolderScan& scan, const std::string& pattern) {
  const auto scanned = scan.scan(pattern);
  ASSERT_TRUE(scanned.has_value());
  const std::vector<ScannedFile> fresh = freshListing(pattern);
  ASSERT_EQ(scanned->size(), fresh.size());
  for (size_t i = 0; i < fresh.size(); ++i) {
    SCOPED_TRACE(fresh[i].path);
    EXPECT_EQ((*scanned)[i].path, fresh[i].path);
    EXPECT_EQ((*scanned)[i].mtime, fresh[i].mtime);
    EXPECT_EQ((*scanned)[i].uploaded, fresh[i].uploaded);
  }
}

// Folder times an hour back, so that the scan trusts what it remembers of them.
void settle(const fs::path& root) {
  // Sets both access and modification times of root's direct entries, folders and stray files
  // alike, an hour back.
  const timespec past[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  for (const auto& entry : fs::directory_iterator(root))
    ::utimensat(AT_FDCWD, entry.path().c_str(), past, 0);
}

// Minimal upload record carrying a meeting id.
std::string uploadRecord(const std::string& id) { return R"({"meeting_id":")" + id + R"("})"; }

// Each step changes the tree, then compares the remembering scan with a fresh listing twice: once
// with fresh folder times, and once after settling them.
TEST(FolderScan, RemembersFoldersYetSeesEveryChange) {
  TempHome home;
  const fs::path root = home.path() / "recordings";
  const std::string pattern = (root / "*/notes.json").string();
  // Mixed case, a precomposed é and an e with a combining accent, a hidden folder, and a folder
  // without notes test name handling and ordering.
  for (const char* name :
       {"b-two", "a-one", "C-three", "é-four", "e\xCC\x81-five", ".hidden", "empty"})
    fs::create_directories(root / name);
  for (const char* name : {"b-two", "a-one", "C-three", "é-four", "e\xCC\x81-five", ".hidden"})
    home.write(std::string("recordings/") + name + "/notes.json", "{}");
  // A second file in a meeting folder that can change the meeting's time.
  home.write("recordings/a-one/session.json", "{}");
  home.write("recordings/b-two/upload.json", uploadRecord(kUuid));
  // A plain file in the recordings folder, not a folder.
  home.write("recordings/not-a-folder", "x");
  // A directory that happens to be named notes.json.
  fs::create_directories(root / "dir-main/notes.json");
  // A dangling symlink in place of a notes file.
  fs::create_symlink(root / "missing", root / "empty/notes.json");

  FolderScan scan;
  // The scan answers nullopt for a wildcard in a middle part of the pattern.
  EXPECT_EQ(scan.scan((home.path() / "*/x/*/notes.json").string()), std::nullopt);
  // It also answers nullopt when extra wildcard characters follow "notes.json".
  EXPECT_EQ(scan.scan(pattern + "?"), std::nullopt);
  struct Step {
    const char* name;
    std::function<void()> change;
  };
  // The steps run in order, and each builds on the tree the previous one left.
  for (const Step& step : std::initializer_list<Step>{
           {"first scan", [] {}},
           {"nothing changed", [] {}},
           {"upload.json rewritten in place",
            [&] { home.write("recordings/b-two/upload.json", uploadRecord(kOtherUuid)); }},
           {"upload.json broken in place",
            [&] { home.write("recordings/b-two/upload.json", "{"); }},
           {"notes.json touched",
            [&] {
              // Moves only the file's time five seconds ahead. The folder's own time does not
              // change.
              fs::last_write_time(
                  root / "a-one/notes.json",
                  fs::last_write_time(root / "a-one/notes.json") + std::chrono::seconds(5));
            }},
           {"session.json touched",
            [&] { home.write("recordings/a-one/session.json", R"({"x":1})"); }},
           {"session.json added", [&] { home.write("recordings/C-three/session.json", "{}"); }},
           {"upload.json added",
            [&] { home.write("recordings/C-three/upload.json", uploadRecord(kUuid)); }},
           {"upload.json removed", [&] { fs::remove(root / "b-two/upload.json"); }},
           {"notes.json removed", [&] { fs::remove(root / "a-one/notes.json"); }},
           {"folder renamed", [&] { fs::rename(root / "C-three", root / "c-three"); }},
           {"folder added",
            [&] {
              fs::create_directories(root / "d-new");
              home.write("recordings/d-new/notes.json", "{}");
            }},
           {"notes.json back", [&] { home.write("recordings/a-one/notes.json", "{}"); }},
           {"source folder gone", [&] { fs::remove_all(root); }},
       }) {
    SCOPED_TRACE(step.name);
    step.change();
    expectSame(scan, pattern);
    // After the last step the root is gone, so there is nothing to settle.
    if (fs::exists(root)) settle(root);
    expectSame(scan, pattern);
  }
}

// With every folder settled and watched, a scan that follows no reported change answers
// from memory: each change below must still reach the next scan.
TEST(FolderScan, WatchedFoldersReportEveryChangeToTheNextScan) {
  TempHome home;
  const fs::path root = home.path() / "recordings";
  for (const char* name : {"a-one", "b-two", "c-three"})
    home.write(std::string("recordings/") + name + "/notes.json", "{}");
  home.write("recordings/a-one/session.json", "{}");
  const std::string pattern = (root / "*/notes.json").string();
  FolderScan scan;
  struct Step {
    const char* name;
    std::function<void()> change;
  };
  for (const Step& step : std::initializer_list<Step>{
           {"notes.json written in place",
            [&] {
              // Appends a byte, then moves the time seven seconds ahead, so the new time differs
              // from the remembered one.
              std::ofstream(root / "a-one/notes.json", std::ios::app) << " ";
              fs::last_write_time(
                  root / "a-one/notes.json",
                  fs::last_write_time(root / "a-one/notes.json") + std::chrono::seconds(7));
            }},
           {"session.json touched",
            [&] {
              // Changes only a second file's time. The notes file and the folder stay as they
              // were.
              fs::last_write_time(
                  root / "a-one/session.json",
                  fs::last_write_time(root / "a-one/session.json") + std::chrono::seconds(9));
            }},
           {"upload.json written in place",
            [&] { home.write("recordings/b-two/upload.json", uploadRecord(kUuid)); }},
           {"folder added", [&] { home.write("recordings/d-four/notes.json", "{}"); }},
           {"folder renamed", [&] { fs::rename(root / "c-three", root / "c-3"); }},
           {"notes.json removed", [&] { fs::remove(root / "b-two/notes.json"); }},
           {"folder removed", [&] { fs::remove_all(root / "a-one"); }},
       }) {
    SCOPED_TRACE(step.name);
    // Settling before the scans makes the remembered folder times trusted.
    settle(root);
    expectSame(scan, pattern);
    expectSame(scan, pattern);  // answered from memory
    step.change();
    // The scan right after the change must already match a fresh listing.
    expectSame(scan, pattern);
  }
}

}  // namespace
}  // namespace velto::Sources
