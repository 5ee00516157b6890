/*
 * Checks the Sources functions against files laid out in a temporary home. It covers how a JSON
 * source entry becomes a sorted list of main files with their companion files, how upload records
 * and modification times are read, how meetings that read to one id are given distinct and stable
 * ids, and how a main file is read by the reader for its source type. Results are compared with
 * exact paths, ids and messages, and refusals arrive as ReadError.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "../TempHome.h"
#include "index/Sources.h"

namespace velto::Sources {
namespace {

namespace fs = std::filesystem;
using velto::testing::TempHome;

// Parses a literal entry into the JSONObject the Sources functions take; each literal in these
// tests is an object.
JSONObject source(const std::string& json) {
  const JSON value = parseJSON(json).value();
  return *value.asObject();
}

// The type must match exactly, so a different letter case is refused. A type that is not a string
// is reported as '', a glob that is not a string counts as missing, and legacy needs a path even
// when a glob is given.
TEST(ListSourceFiles, RefusesEntriesItCannotList) {
  struct Case {
    const char* name;
    std::string entry;
    std::string message;
  };
  for (const Case& c : {
           Case{"no type", R"({"glob":"/tmp/*/notes.json"})",
                "unknown source type ''; use recordings, imported or legacy"},
           Case{"type of another case", R"({"type":"Recordings","glob":"/x"})",
                "unknown source type 'Recordings'; use recordings, imported or legacy"},
           Case{"type not a string", R"({"type":3})",
                "unknown source type ''; use recordings, imported or legacy"},
           Case{"glob not a string", R"({"type":"recordings","glob":5})",
                "source recordings has no glob"},
           Case{"imported without glob", R"({"type":"imported"})", "source imported has no glob"},
           Case{"legacy without path", R"({"type":"legacy","glob":"/x"})",
                "source legacy has no path"},
       }) {
    SCOPED_TRACE(c.name);
    try {
      listSourceFiles(source(c.entry));
      ADD_FAILURE() << "listed";
    } catch (const ReadError& e) {
      EXPECT_EQ(e.message(), c.message);
    }
  }
}

// Listing is in byte order, so "é" comes after "c", and the .hidden folder is not listed. Each
// entry gives the main file first, then session.json when something by that name exists beside it.
TEST(ListSourceFiles, SortedPathsWithSessionFiles) {
  TempHome home;
  for (const char* name : {"b/notes.json", "a/notes.json", "a/session.json", "é/notes.json",
                           "c/session.json/x", "c/notes.json", ".hidden/notes.json"}) {
    home.write(name, "{}");
  }
  const std::string root = home.path().string();
  const auto listed =
      listSourceFiles(source(R"({"type":"recordings","glob":")" + root + R"(/*/notes.json"})"));
  const std::vector<ListedFile> expected = {
      {root + "/a/notes.json", {root + "/a/notes.json", root + "/a/session.json"}},
      {root + "/b/notes.json", {root + "/b/notes.json"}},
      // A session.json folder still counts as present.
      {root + "/c/notes.json", {root + "/c/notes.json", root + "/c/session.json"}},
      {root + "/é/notes.json", {root + "/é/notes.json"}},
  };
  EXPECT_EQ(listed, expected);
  // A glob that matches nothing gives an empty list, not an error.
  EXPECT_TRUE(
      listSourceFiles(source(R"({"type":"imported","glob":")" + root + R"(/nothing/*.json"})"))
          .empty());
}

// "~" in a legacy path expands from HOME. r1's meeting.json names its digest "d.md", listed after
// transcript.md; r2's meeting.json is an array, so r2-digest.md is not listed.
TEST(ListSourceFiles, LegacyRootWithTilde) {
  TempHome home;
  home.write("old/records/r1/meeting.json", R"({"digestFile":"d.md"})");
  home.write("old/records/r1/d.md", "# D\ntext");
  home.write("old/records/r1/transcript.md", "");
  home.write("old/records/r2/meeting.json", "[]");
  home.write("old/records/r2/r2-digest.md", "# D");
  // The old value is copied into a string before setenv, because getenv's pointer may not survive
  // a later setenv. HOME is restored, or removed if it was unset, so later tests see the old
  // environment.
  const char* saved = std::getenv("HOME");
  const std::string previous = saved ? saved : "";
  ::setenv("HOME", home.path().c_str(), 1);
  const auto listed = listSourceFiles(source(R"({"type":"legacy","path":"~/old"})"));
  if (saved)
    ::setenv("HOME", previous.c_str(), 1);
  else
    ::unsetenv("HOME");
  const std::string records = home.path().string() + "/old/records";
  // A record that does not read lists no digest.
  const std::vector<ListedFile> expected = {
      {records + "/r1/meeting.json",
       {records + "/r1/meeting.json", records + "/r1/transcript.md", records + "/r1/d.md"}},
      {records + "/r2/meeting.json", {records + "/r2/meeting.json"}},
  };
  EXPECT_EQ(listed, expected);
}

// A meeting_id is lowercased and taken whatever the state. Otherwise, only state "done" with a
// "how" text of lowercase "meeting" and the id, with extra spaces allowed, gives an id. Leading
// spaces and line breaks are not trimmed, and a bad meeting_id falls back to the done text. A
// missing file, bad JSON or a non-object gives nothing.
TEST(UploadedMeetingId, ReadsTheIdOrTheDoneText) {
  const std::string uuid = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";
  const std::string lower = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";
  struct Case {
    const char* name;
    std::optional<std::string> file;
    std::optional<std::string> expected;
  };
  for (const Case& c : {
           Case{"upper-case id whatever the state",
                R"({"meeting_id":")" + uuid + R"(","state":"failed"})", lower},
           Case{"done with a meeting text", R"({"state":"done","how":"meeting  )" + uuid + R"( "})",
                lower},
           Case{"uploading is not done", R"({"state":"uploading","how":"meeting )" + uuid + R"("})",
                std::nullopt},
           Case{"capital Meeting", R"({"state":"done","how":"Meeting )" + uuid + R"("})",
                std::nullopt},
           Case{"id with a space before", R"({"meeting_id":" )" + uuid + R"("})", std::nullopt},
           Case{"bad id, done text names one",
                R"({"meeting_id":"x","state":"done","how":"meeting )" + uuid + R"("})", lower},
           Case{"line break is not trimmed",
                R"({"state":"done","how":"meeting )" + uuid + R"(\n"})", std::nullopt},
           Case{"id with a line break after", R"({"meeting_id":")" + uuid + R"(\n"})",
                std::nullopt},
           Case{"not an object", "[1]", std::nullopt},
           Case{"not JSON", "{", std::nullopt},
           Case{"no file", std::nullopt, std::nullopt},
       }) {
    SCOPED_TRACE(c.name);
    TempHome home;
    if (c.file) home.write("upload.json", *c.file);
    EXPECT_EQ(uploadedMeetingId(home.path()), c.expected);
  }
}

TEST(ModificationTime, SecondsWithFractionsOrZero) {
  TempHome home;
  home.write("f", "x");
  const fs::path file = home.path() / "f";
  // 250'000'000 nanoseconds is the .25 expected below.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 250'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  EXPECT_DOUBLE_EQ(modificationTime(file), 1'700'000'000.25);
  // A file that does not exist reads as time 0, not an error.
  EXPECT_EQ(modificationTime(home.path() / "missing"), 0);
}

// The claim whose folder is spelled like its id keeps the plain id: "team-sync" for rec-team-sync
// and "a" for legacy-a. Every other colliding claim gets the id plus a dash and eight more
// characters, hence the size check of id plus 9.
TEST(DistinctMeetingIds, CollidingIdsAreDistinctAndStable) {
  const std::vector<IdClaim> claims = {
      {"rec-team-sync", "/h/recordings/Team Sync/notes.json"},
      {"rec-team-sync", "/h/recordings/team-sync/notes.json"},
      {"rec-team-sync", "/h/recordings/team_sync/notes.json"},
      {"rec-other", "/h/recordings/other/notes.json"},
      {"legacy-a", "/h/legacy/records/x/meeting.json"},
      {"legacy-a", "/h/legacy/records/a/meeting.json"},
  };
  const std::vector<std::string> ids = distinctMeetingIds(claims);
  // The folder spelled like its id keeps it; the others get a suffix of their own.
  EXPECT_EQ(ids[1], "rec-team-sync");
  EXPECT_EQ(ids[3], "rec-other");
  EXPECT_EQ(ids[5], "legacy-a");
  for (size_t i : {0, 2, 4}) {
    EXPECT_TRUE(ids[i].starts_with(claims[i].id + "-")) << ids[i];
    EXPECT_EQ(ids[i].size(), claims[i].id.size() + 9) << ids[i];
  }
  std::vector<std::string> sorted = ids;
  std::sort(sorted.begin(), sorted.end());
  // No two results may be equal once sorted.
  EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());

  // Any listing order and another data home give each file the same id.
  std::vector<size_t> order = {0, 1, 2, 3, 4, 5};
  // Runs all 720 orders of the six claims. replace(0, 2, ...) swaps the leading "/h" for another
  // home, so matching ids show the suffixes depend neither on order nor on where the data home
  // sits.
  do {
    std::vector<IdClaim> shuffled;
    for (size_t i : order) {
      IdClaim moved = claims[i];
      moved.path.replace(0, 2, "/elsewhere/home");
      shuffled.push_back(moved);
    }
    const std::vector<std::string> again = distinctMeetingIds(shuffled);
    // shuffled[k] is claims[order[k]], so its id must equal ids[order[k]].
    for (size_t k = 0; k < order.size(); ++k) EXPECT_EQ(again[k], ids[order[k]]);
  } while (std::next_permutation(order.begin(), order.end()));
}

// Recordings and imported read the same app-notes path. The id is the prefix plus the folder above
// app-notes, the session.json beside the main file supplies the title, and the folder's date
// prefix gives date and start. Legacy ids take "legacy-" plus the record folder name.
TEST(ReadMeeting, DispatchesByType) {
  TempHome home;
  home.write("recs/2024-05-02-standup/app-notes/notes.json", "{}");
  home.write("recs/2024-05-02-standup/app-notes/session.json", R"({"title":"From app-notes"})");
  home.write("recs/2024-05-02-standup/session.json", R"({"title":"Not this one"})");
  home.write("old/records/r/meeting.json", R"({"title":"Old"})");
  const std::string main = home.path().string() + "/recs/2024-05-02-standup/app-notes/notes.json";
  const Meeting rec = readMeeting(source(R"({"type":"recordings"})"), main);
  EXPECT_EQ(rec.id, "rec-2024-05-02-standup");
  EXPECT_EQ(rec.source, "recordings");
  EXPECT_EQ(rec.title, "From app-notes");
  EXPECT_EQ(rec.date, "2024-05-02");
  EXPECT_EQ(rec.startedAt, "2024-05-02");
  const Meeting imp = readMeeting(source(R"({"type":"imported"})"), main);
  EXPECT_EQ(imp.id, "imp-2024-05-02-standup");
  EXPECT_EQ(imp.source, "imported");
  const Meeting old =
      readMeeting(source(R"({"type":"legacy","path":")" + home.path().string() + R"(/old"})"),
                  home.path().string() + "/old/records/r/meeting.json");
  EXPECT_EQ(old.id, "legacy-r");
  EXPECT_EQ(old.title, "Old");
}

}  // namespace
}  // namespace velto::Sources
