// After random edits of a copy of the fixture data home and of the web meetings, the
// index kept up to date refresh by refresh must equal one built from scratch.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "ToolHome.h"
#include "web/WebServiceFake.h"

namespace velto::testing {
namespace {

namespace fs = std::filesystem;

// Lists every folder directly under the three meeting parents, as paths relative to home. A parent
// that does not exist adds nothing. The list is sorted because directory iteration order is
// unspecified, and the test picks folders by index from a seeded generator, so only a sorted list
// gives the same edits on every run.
std::vector<std::string> meetingFolders(const fs::path& home) {
  std::vector<std::string> out;
  for (const char* parent : {"recordings", "imported", "legacy/records"}) {
    if (!fs::exists(home / parent)) continue;
    for (const auto& e : fs::directory_iterator(home / parent)) {
      if (e.is_directory()) out.push_back(fs::relative(e.path(), home).string());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Returns the first of the three candidate meeting files that exists in the folder. If none exists
// it still returns the notes.json path, so callers check that the file exists before they touch or
// overwrite it.
fs::path mainFile(const fs::path& folder) {
  for (const char* name : {"notes.json", "app-notes/notes.json", "meeting.json"}) {
    if (fs::exists(folder / name)) return folder / name;
  }
  return folder / "notes.json";
}

// Everything an entry holds but its order, which only says when it was made. A file that
// turned broken keeps its last good reading in the kept index only; a meeting whose id
// collided with such a reading may carry another distinct id there, so its id-dependent
// fields are left out.
void expectSameIndex(const Index& kept, const Index& fresh, const std::vector<std::string>& errors) {
  // Holds the readIds of kept entries whose file was reported broken. A fresh entry that shares
  // one of these readIds may carry a different meeting id.
  std::set<std::string> retainedReadIds;
  size_t retained = 0;
  // A key counts as retained when an error message starts with that key followed by ": ", which is
  // the form the refresh errors take.
  auto isRetained = [&](const std::string& key) {
    for (const std::string& e : errors) {
      if (e.starts_with(key + ": ")) return true;
    }
    return false;
  };
  // Both indexes store entries by meeting id, and ids can differ between the two builds, so
  // entries are paired by key.
  std::map<std::string, const IndexEntry*> freshByKey;
  for (const auto& [id, b] : fresh.entries) freshByKey[b.key] = &b;
  // A retained entry holds a last good reading that only the kept index has seen, so the fresh
  // build must have no entry for its key.
  for (const auto& [id, a] : kept.entries) {
    if (!isRetained(a.key)) continue;
    ++retained;
    retainedReadIds.insert(a.readId);
    EXPECT_FALSE(freshByKey.count(a.key)) << a.key;
  }
  // Once retained entries are set aside, the counts must match. Together with the key lookup
  // below, this makes every other kept entry pair with exactly one fresh entry. It is an ASSERT so
  // that the loop never runs over mismatched sets.
  ASSERT_EQ(kept.entries.size() - retained, fresh.entries.size());
  for (const auto& [id, a] : kept.entries) {
    if (isRetained(a.key)) continue;
    SCOPED_TRACE(a.key);
    auto found = freshByKey.find(a.key);
    ASSERT_NE(found, freshByKey.end());
    const IndexEntry& b = *found->second;
    Meeting ma = a.fullMeeting();
    Meeting mb = b.fullMeeting();
    // The ids may legitimately differ here, so the fresh id is copied in before the meetings are
    // compared. Visibility and tags are skipped because the overrides that set them are keyed by
    // meeting id.
    if (retainedReadIds.count(a.readId)) {
      ma.id = mb.id;
    } else {
      EXPECT_EQ(a.visibility, b.visibility);
      EXPECT_EQ(a.tags, b.tags);
    }
    EXPECT_EQ(ma, mb);
    EXPECT_EQ(a.readId, b.readId);
    // Modification times must agree within 1e-6 s, the same tolerance below which a touched file
    // is not reread.
    EXPECT_NEAR(a.mtime, b.mtime, 1e-6);
    EXPECT_EQ(a.bodyLower, b.bodyLower);
    EXPECT_EQ(a.digestLower, b.digestLower);
    ASSERT_EQ(a.lineCount(), b.lineCount());
    for (size_t i = 0; i < a.lineCount(); ++i) {
      EXPECT_EQ(a.transcript->lower(i), b.transcript->lower(i));
      EXPECT_EQ(a.transcript->speakerLower(i), b.transcript->speakerLower(i));
    }
  }
  // Retained keys exist only in the kept index, so the two key maps can be compared whole only in
  // rounds with no retained file.
  if (retained == 0) {
    EXPECT_EQ(kept.byKey, fresh.byKey);
  }
}

TEST(IndexDifferential, IncrementalRefreshEqualsAFreshBuild) {
  ToolHome home;
  const fs::path root = home.root();
  fs::remove_all(root / "recordings");
  fs::copy(fixtureHome(), root, fs::copy_options::recursive);
  WebServiceFake web;
  for (int n = 1; n <= 4; ++n) web.put(webId(n), JSON(1));
  Config config{root, {{"VELTO_TOKEN", kValidKey}, {"VELTO_API_BASE", web.base()}}};

  JSONObject mcp = makeObject(
      {{"sources",
        JSON(JSONArray{
            JSON(makeObject({{"type", "recordings"},
                             {"glob", (root / "recordings/*/notes.json").string()},
                             {"visibility", "work"}})),
            JSON(makeObject({{"type", "imported"},
                             {"glob", (root / "imported/*/app-notes/notes.json").string()}})),
            JSON(makeObject({{"type", "legacy"}, {"path", (root / "legacy").string()}}))})},
       {"visibility_overrides", JSON(JSONObject())},
       {"tag_overrides", JSON(JSONObject())},
       {"cloud", JSON(makeObject({{"visibility", "shared"}}))}});

  // The kept index lives across all rounds and is refreshed in place. A fresh index is built from
  // scratch each round to compare against.
  Index kept(config);
  // The fixed seed makes the edit sequence reproducible. The coverage checks at the end hold only
  // for this seed.
  std::mt19937 rng(20261212);
  // Draws uniformly from 0 to n-1.
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  Clock::time_point now = Clock::now();
  // Indexed by web meeting number 1 to 4, so slot 0 is unused. Each slot starts at 1 to match the
  // revision put before the loop.
  std::vector<int> revs(5, 1);
  int renames = 0, links = 0, merged = 0, retainedRounds = 0;

  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Each round applies one to three edits before the two builds are compared.
    const int edits = 1 + static_cast<int>(pick(3));
    for (int e = 0; e < edits; ++e) {
      // The folder list is rebuilt for every edit, because an earlier edit in the same round may
      // have deleted or renamed a folder.
      std::vector<std::string> folders = meetingFolders(root);
      const fs::path folder = root / folders[pick(folders.size())];
      const std::string original = fs::relative(folder, root).string();
      switch (pick(9)) {
        case 0:  // touch
          if (fs::exists(mainFile(folder))) {
            // Moves the file's time 2 s forward, far past the 1e-6 s tolerance, so the incremental
            // refresh must reread it.
            fs::last_write_time(mainFile(folder),
                                fs::last_write_time(mainFile(folder)) + std::chrono::seconds(2));
          }
          break;
        case 1:  // delete
          fs::remove_all(folder);
          break;
        case 2:  // invalid JSON
          // Leaves a broken file. The kept index then keeps its last good reading and reports an
          // error for it, which expectSameIndex treats as retained.
          if (fs::exists(mainFile(folder))) std::ofstream(mainFile(folder)) << "{not json";
          break;
        case 3: {  // restore a fixture folder as it was
          // Picks from the fixture's folder list rather than the working copy, so a folder deleted
          // earlier can come back.
          std::vector<std::string> all = meetingFolders(fixtureHome());
          const std::string name = all[pick(all.size())];
          fs::remove_all(root / name);
          fs::copy(fixtureHome() / name, root / name, fs::copy_options::recursive);
          break;
        }
        case 4: {  // override change
          static const char* ids[] = {"rec-team-sync", "imp-retro", "legacy-kick-2024",
                                      "rec-2024-05-02-standup", "cloud-aaaaaaaa-0000-4000-8000-000000000002"};
          // Each edit sets one visibility override and one tag override on copies of both maps.
          // Only one copy is stored, and the key it goes under is drawn on its own, so either map
          // can land under either key.
          JSONObject vo = *mcp.objectValue("visibility_overrides");
          JSONObject to = *mcp.objectValue("tag_overrides");
          vo.set(ids[pick(5)], JSON(pick(2) ? "shared" : "private"));
          to.set(ids[pick(5)], JSON(JSONArray{JSON(pick(2) ? "agents" : "private")}));
          mcp.set(pick(2) ? "visibility_overrides" : "tag_overrides", pick(2) ? JSON(vo) : JSON(to));
          break;
        }
        case 5:  // upload link
          // Walks the listed folders, skips anything outside recordings and skips each remaining
          // folder with even odds. It links the first folder not skipped to one of the four web
          // meetings and then stops. If every folder is skipped, nothing is written and nothing is
          // counted.
          for (const std::string& f : folders) {
            if (!f.starts_with("recordings/") || pick(2)) continue;
            ++links;
            home.write(f + "/upload.json",
                       writeJSON(JSON(makeObject({{"meeting_id", webId(1 + static_cast<int>(pick(4)))}}))));
            break;
          }
          break;
        case 6:  // upload unlink
          // If there is no upload.json, this removes nothing and does not throw.
          fs::remove(folder / "upload.json");
          break;
        case 7: {  // a web meeting changes or goes
          const int n = 1 + static_cast<int>(pick(4));
          // There is one chance in three that the meeting is removed. Otherwise a new revision
          // number is put for it, so its content differs from every earlier one.
          if (pick(3) == 0) {
            web.remove(webId(n));
          } else {
            web.put(webId(n), JSON(++revs[n]));
          }
          break;
        }
        case 8:  // renamed folder, same slug
          // Toggles between the dashed and the spaced name, which slug alike. A rename happens
          // only when exactly one of the two exists.
          if (fs::exists(root / "recordings/2024-05-02-standup") &&
              !fs::exists(root / "recordings/2024 05 02 standup")) {
            fs::rename(root / "recordings/2024-05-02-standup", root / "recordings/2024 05 02 standup");
            ++renames;
          } else if (fs::exists(root / "recordings/2024 05 02 standup") &&
                     !fs::exists(root / "recordings/2024-05-02-standup")) {
            fs::rename(root / "recordings/2024 05 02 standup", root / "recordings/2024-05-02-standup");
            ++renames;
          }
          break;
      }
    }
    // Both builds are given the same time, which moves 5 minutes forward each round.
    now += std::chrono::minutes(5);
    BuildResult incremental = kept.refreshIndex(false, mcp, now);
    Index fresh(config);
    BuildResult full = fresh.refreshIndex(false, mcp, now);
    // The incremental build's errors name the files whose last good reading only the kept index
    // still holds.
    expectSameIndex(kept, fresh, incremental.errors);
    EXPECT_EQ(incremental.perSource, full.perSource);
    EXPECT_EQ(incremental.errors, full.errors);
    EXPECT_EQ(writeJSON(*incremental.cloud.get("indexed")), writeJSON(*full.cloud.get("indexed")));
    EXPECT_EQ(writeJSON(*incremental.cloud.get("merged_into_local")),
              writeJSON(*full.cloud.get("merged_into_local")));
    // Adds up this round's merged count for the coverage check after the loop.
    merged += static_cast<int>(*incremental.cloud.get("merged_into_local")->asInt());
    // The round counts as having retained entries when the kept index holds more entries than the
    // fresh one.
    retainedRounds += kept.entries.size() > fresh.entries.size() ? 1 : 0;
    // Stops at the first failing round, so the scoped trace names the round where the two builds
    // first differ.
    if (::testing::Test::HasFailure()) break;
  }
  // The seed must reach every kind of edit that the comparison is about.
  EXPECT_GT(renames, 0);
  EXPECT_GT(links, 0);
  EXPECT_GT(merged, 0);
  EXPECT_GT(retainedRounds, 0);
}

}  // namespace
}  // namespace velto::testing
