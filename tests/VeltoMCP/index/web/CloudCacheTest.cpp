/*
 * Tests the cloud cache file and the helpers around it. saveCloudCache and loadCloudCache
 * round-trip a map of rows keyed by web id, each row holding a revision, a meeting and an optional
 * applied marker. mergeWebNotes folds web notes into a local meeting, and appliedMarker and
 * readAppliedMarker turn an AppliedMark into text and back. The file tests run in a fresh folder
 * made by the TempHome fixture; the merge and marker tests touch no files.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "../../TestFiles.h"
#include "index/Cloud.h"

namespace velto {
namespace {
namespace fs = std::filesystem;

class TempHome : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, which is why the pattern is a writable array.
    char pattern[] = "/tmp/velto-web-XXXXXX";
    home_ = mkdtemp(pattern);
  }
  void TearDown() override { fs::remove_all(home_); }
  static std::string read(const fs::path& file) { return velto::testing::readFile(file); }
  fs::path home_;
};

// Goes through meetingFromWeb so that the cached meeting has the shape web data takes.
Meeting webMeeting(const std::string& id, const std::string& title) {
  JSONObject web = makeObject({{"id", id}, {"title", title}, {"summary", "web summary"}});
  return meetingFromWeb(web);
}

using CloudCache = TempHome;

TEST_F(CloudCache, WritesOwnerOnlySortedRowsAndReadsThemBack) {
  const fs::path file = home_ / "velto-mcp-cloud-cache.json";
  CloudRows rows;
  // Rows are inserted in reverse id order, and one lacks an applied marker, so the file must show
  // sorting by id and an absent marker written as null.
  rows["bbbbbbbb-0000-4000-8000-000000000002"] = {
      "r2", webMeeting("bbbbbbbb-0000-4000-8000-000000000002", "B"), "r2|cloud"};
  rows["aaaaaaaa-0000-4000-8000-000000000001"] = {
      "", webMeeting("aaaaaaaa-0000-4000-8000-000000000001", "A"), std::nullopt};
  saveCloudCache(rows, file);

  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  // Only the owner may read or write the cache.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::string text = read(file);
  // rfind from position 0 matches only at the very start. The file must therefore open with the a
  // row, with its members in the order rev, applied, meeting and one space of indent per level.
  EXPECT_EQ(text.rfind("{\n \"aaaaaaaa-0000-4000-8000-000000000001\": {\n  \"rev\": \"\",\n  "
                       "\"applied\": null,\n  \"meeting\": {",
                       0),
            0u)
      << text.substr(0, 200);
  EXPECT_LT(text.find("aaaaaaaa-"), text.find("bbbbbbbb-"));

  EXPECT_EQ(loadCloudCache(file), rows) << "a restart reads back the same rows";

  // Saving an empty map deletes the file instead of writing an empty object. The second save shows
  // that a missing file raises nothing.
  saveCloudCache({}, file);
  EXPECT_FALSE(fs::exists(file)) << "no rows, no file";
  saveCloudCache({}, file);  // removing a missing file is no failure
}

TEST_F(CloudCache, DropsDamagedMembersAndUnreadableFiles) {
  const fs::path file = home_ / "velto-mcp-cloud-cache.json";
  const std::string good =
      writeJSON(meetingJSON(webMeeting("aaaaaaaa-0000-4000-8000-000000000001", "A")));
  // rows is how many members loadCloudCache should keep from content.
  struct Case {
    const char* name;
    std::string content;
    size_t rows;
  };
  // Damage is judged member by member: in the empty-member case id1 is dropped and id2 kept,
  // giving 1 row. A top level that is not an object, or is not JSON at all, gives 0 rows.
  for (const Case& c : {
           Case{"valid member",
                R"({"id1": {"rev": "1", "applied": "1|cloud", "meeting": )" + good + "}}", 1},
           Case{"member without rev", R"({"id1": {"applied": null, "meeting": )" + good + "}}", 0},
           Case{"rev of another type", R"({"id1": {"rev": 1, "meeting": )" + good + "}}", 0},
           Case{"meeting without id", R"({"id1": {"rev": "1", "meeting": {"title": "x"}}})", 0},
           Case{"empty member", R"({"id1": {}, "id2": {"rev": "", "meeting": )" + good + "}}", 1},
           Case{"not an object", "[1, 2]", 0},
           Case{"not JSON", "{\"id1\": ", 0},
       }) {
    SCOPED_TRACE(c.name);
    // Each case overwrites the same file, so no case sees another's content.
    std::ofstream(file) << c.content;
    EXPECT_EQ(loadCloudCache(file).size(), c.rows);
  }
  fs::remove(file);
  // A missing file loads as an empty map rather than failing.
  EXPECT_TRUE(loadCloudCache(file).empty());
}

TEST(MergeWebNotes, WebUserNotesWinAndFillOnlyEmptySummaryAndQuotes) {
  const JSONArray webQuotes = {makeObject({{"text", "q"}})};
  struct Case {
    const char* name;
    JSONObject local;
    JSONObject web;
    std::string expected;
  };
  // From the cases: user_notes always takes the web value, null included, and is added as null
  // when the web has none. summary and quotes are filled only when the local value is empty and
  // the web value is not. Members the local notes lack are appended as user_notes, summary,
  // quotes, whatever the web order.
  for (const Case& c : {
           Case{"empty local summary takes the web text",
                makeObject({{"summary", ""}, {"user_notes", "mine"}}),
                makeObject({{"summary", "theirs"}, {"user_notes", "web notes"}}),
                R"({"summary":"theirs","user_notes":"web notes"})"},
           Case{"a local summary stays; null web user notes win",
                makeObject({{"summary", "mine"}, {"user_notes", "local"}}),
                makeObject({{"summary", "theirs"}, {"user_notes", nullptr}}),
                R"({"summary":"mine","user_notes":null})"},
           Case{"empty local quotes take non-empty web quotes",
                makeObject({{"quotes", JSONArray{}}}), makeObject({{"quotes", webQuotes}}),
                R"({"quotes":[{"text":"q"}],"user_notes":null})"},
           Case{"missing members are appended in order", JSONObject{},
                makeObject({{"quotes", webQuotes}, {"summary", "s"}, {"user_notes", "u"}}),
                R"({"user_notes":"u","summary":"s","quotes":[{"text":"q"}]})"},
           Case{"empty web values fill nothing", makeObject({{"summary", nullptr}}),
                makeObject({{"summary", ""}, {"quotes", JSONArray{}}}),
                R"({"summary":null,"user_notes":null})"},
       }) {
    SCOPED_TRACE(c.name);
    Meeting local;
    local.id = "rec-standup";
    local.title = "Standup";
    local.notes = c.local;
    Meeting web;
    web.notes = c.web;
    web.cloudId = "aaaaaaaa-0000-4000-8000-000000000001";
    mergeWebNotes(local, web);
    EXPECT_EQ(writeJSON(local.notes), c.expected);
    // Apart from the notes, only cloudId moves to the local meeting; id and title stay local.
    EXPECT_EQ(local.cloudId, web.cloudId);
    EXPECT_EQ(local.title, "Standup");
  }
}

TEST(AppliedMarker, KeepsTheCacheTextsAndReadsThemBack) {
  struct Case {
    const char* name;
    AppliedMark mark;
    std::string text;
  };
  for (const Case& c : {
           // WebMeeting is written as rev|cloud and MergedIntoLocal as rev|local:path, with the
           // path kept verbatim, spaces included. An empty rev still gets its |cloud suffix.
           Case{"web meeting", {AppliedAs::WebMeeting, "r7", {}}, "r7|cloud"},
           Case{"merged into a local meeting",
                {AppliedAs::MergedIntoLocal, "r7", "/home/u/rec/a b/notes.json"},
                "r7|local:/home/u/rec/a b/notes.json"},
           Case{"empty revision", {AppliedAs::WebMeeting, "", {}}, "|cloud"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(appliedMarker(c.mark), c.text);
    const std::optional<AppliedMark> read = readAppliedMarker(c.text);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->as, c.mark.as);
    EXPECT_EQ(read->rev, c.mark.rev);
    EXPECT_EQ(read->localPath, c.mark.localPath);
  }
  // A bare revision with no | part is not a marker.
  EXPECT_FALSE(readAppliedMarker("r7"));
}

}  // namespace
}  // namespace velto
