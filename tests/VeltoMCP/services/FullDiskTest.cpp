// A data home on a full disk: a small tmpfs mounted for the test (root only; skipped
// where mounting is not allowed).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "../TempHome.h"
#include "services/Agents.h"
#include "services/Jobs.h"

namespace velto {
namespace {

namespace fs = std::filesystem;

// Mounts a 16 KiB tmpfs on a fresh folder so that writes run out of space after a few pages; the
// mount needs privileges, so the fixture may skip.
class FullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velto-full-XXXXXX";
    // mkdtemp fills in the XXXXXX in place, so pattern then holds the path of the folder it made.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    if (::mount("tmpfs", root_.c_str(), "tmpfs", 0, "size=16k,mode=0700") != 0) {
      // errno is saved before fs::remove can change it.
      const int err = errno;
      fs::remove(root_);
      // An empty root_ tells TearDown there is nothing to unmount or remove.
      root_.clear();
      GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(err);
    }
  }
  void TearDown() override {
    if (root_.empty()) return;
    ::umount2(root_.c_str(), MNT_DETACH);
    fs::remove_all(root_);
  }

  // Takes every byte left, in a file of its own that the test can remove again.
  void fill() {
    // Opening in append mode lets a second fill add to the same filler file.
    std::ofstream filler(root_ / "filler", std::ios::binary | std::ios::app);
    const std::string page(4096, 'f');
    // Writes 4096-byte pages until a write or flush fails; flushing each page makes the failure
    // show as soon as the tmpfs is full.
    while (filler.write(page.data(), page.size()) && filler.flush()) {
    }
  }
  void makeRoom() { fs::remove(root_ / "filler"); }

  fs::path root_;
};

TEST_F(FullDisk, AnActivityRecordThatDoesNotFitIsCutOffWhole) {
  // Two pages of records less 50 bytes: the next record fits only in part.
  std::string kept;
  while (kept.size() < 2 * 4096 - 50 - 30) kept += "{\"kept\":\"" + std::string(10, 'k') + "\"}\n";
  // Pads with spaces to exactly 8192 - 50 = 8142 bytes and ends with a newline, so the file holds
  // only whole lines.
  kept += std::string(2 * 4096 - 50 - kept.size() - 1, ' ') + "\n";
  ASSERT_EQ(kept.size(), 2u * 4096 - 50);
  // Written before fill, so these bytes are on the tmpfs and fill takes all the space that
  // remains.
  std::ofstream(root_ / "activity.jsonl", std::ios::binary) << kept;
  fill();

  Config config{root_, {{"QUILLSTEAD_HOME", root_.string()}}};
  std::vector<std::string> warnings;
  Agents agents(config, Clock::now, [&](const std::string& w) { warnings.push_back(w); });
  // A 100-character query makes the record longer than the 50 bytes left free in the file's last
  // page.
  JSONObject args = makeObject({{"query", std::string(100, 'q')}});
  agents.recordActivity("agent", "list_meetings", &args, "ok", std::nullopt);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("short write; the partial record was removed"), std::string::npos)
      << warnings[0];
  // The file is back to exactly the bytes written before: the partial record was cut off.
  EXPECT_EQ(velto::testing::readFile(root_ / "activity.jsonl"), kept);

  // With the filler gone, the next record is appended right after the kept bytes.
  makeRoom();
  agents.recordActivity("agent", "get_meeting", &args, "ok", std::nullopt);
  const std::string log = velto::testing::readFile(root_ / "activity.jsonl");
  ASSERT_EQ(log.rfind(kept, 0), 0u);
  // Everything after kept must parse as one JSON record naming the new tool.
  JSONParseResult next = parseJSON(std::string_view(log).substr(kept.size()));
  ASSERT_TRUE(next.ok()) << log.substr(kept.size());
  EXPECT_EQ(*next.value().member("tool")->asString(), "get_meeting");
}

TEST_F(FullDisk, AJobWhoseRecordCannotBeWrittenLeavesNoChildAndNoFolder) {
  const fs::path outside =
      fs::path(::testing::TempDir()) / ("velto-full-job-" + std::to_string(::getpid()));
  // The script only has to exist; the spawner below starts sleep instead.
  velto::testing::writeFile(outside / "checkout/pipeline/process_meeting.py", "");
  velto::testing::writeFile(outside / "talk.wav", "audio");
  Environment env = {{"HOME", outside.string()},
                     {"VELTO_REPO", (outside / "checkout").string()},
                     {"VELTO_PIPELINE_PYTHON", "/usr/bin/python3"},
                     {"ELEVENLABS_API_KEY", "key"}};
  std::optional<JobProcess> child;
  // The spawner starts a real sleep child and then fills the disk, so writing the job record
  // afterwards fails.
  Jobs jobs(
      Config{root_, env},
      [&](const std::vector<std::string>&, const fs::path& cwd, const fs::path& log) {
        child = spawnPipeline({"/bin/sleep", "60"}, cwd, log);
        fill();  // the disk fills while the job starts
        return *child;
      },
      [](const JobProcess&) { return true; });
  EXPECT_THROW(jobs.processRecording((outside / "talk.wav").string(), std::nullopt, std::nullopt,
                                     std::string("claude-code"), Clock::now()),
               fs::filesystem_error);
  ASSERT_TRUE(child);
  // Signal 0 sends nothing and only tests whether the pid exists; -1 with ESRCH shows the child
  // was ended and reaped.
  EXPECT_EQ(::kill(child->pid, 0), -1);
  EXPECT_EQ(errno, ESRCH) << "the child no record tracks was ended";
  EXPECT_TRUE(fs::is_empty(root_ / "recordings"));
  // The jobs folder may be missing or empty, but it holds no record.
  EXPECT_TRUE(!fs::exists(root_ / "jobs") || fs::is_empty(root_ / "jobs"));

  // With room again, the retry starts exactly one job.
  makeRoom();
  child.reset();
  // A new Jobs on the same home, whose spawner no longer fills the disk.
  Jobs again(
      Config{root_, env},
      [&](const std::vector<std::string>&, const fs::path& cwd, const fs::path& log) {
        child = spawnPipeline({"/bin/sleep", "60"}, cwd, log);
        return *child;
      },
      [](const JobProcess&) { return true; });
  JSON started = again.processRecording((outside / "talk.wav").string(), std::nullopt, std::nullopt,
                                        std::string("claude-code"), Clock::now());
  EXPECT_EQ(*started.member("state")->asString(), "running");
  ASSERT_TRUE(child);
  ::kill(child->pid, SIGKILL);
  ::waitpid(child->pid, nullptr, 0);
  fs::remove_all(outside);
}

}  // namespace
}  // namespace velto
