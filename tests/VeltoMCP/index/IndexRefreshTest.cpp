// The index's refresh over recording folders on disk, its fingerprint, its visibility
// rules and its status object.
#include <gtest/gtest.h>

#include <map>

#include "ToolHome.h"
#include "services/StoreError.h"

namespace velto::testing {
namespace {

// Dereferences the parse result and the object without checking either, so it is only for text
// that is known to be a valid JSON object.
JSONObject parsed(const std::string& text) { return *parseJSON(text).value().asObject(); }

// Sets up two recorded meetings under a config with one recordings source and the cloud turned
// off, so no refresh in these tests reaches the web.
class IndexRefreshTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home.meeting("2024-05-02-standup", "Standup", "2024-05-02T09:00:00+00:00", "work", {},
                 {{"L1", 0, "Ann", "Budget first"}});
    home.meeting("2024-05-03-review", "Review", "2024-05-03T09:00:00+00:00", "", {},
                 {{"L1", 0, "Bo", "Looks good"}});
    config = makeObject(
        {{"sources",
          JSON(JSONArray{JSON(makeObject(
              {{"type", "recordings"},
               {"glob", (home.root() / "recordings/*/notes.json").string()}}))})},
         {"cloud", JSON(makeObject({{"enabled", false}}))}});
    index = std::make_shared<Index>(home.config());
  }
  // Refreshes the shared index against the fixture's JSON config at the current time.
  BuildResult refresh() { return index->refreshIndex(false, config, Clock::now()); }
  std::filesystem::path notes(const std::string& folder) {
    return home.root() / "recordings" / folder / "notes.json";
  }
  // Shifts a file's modification time by the given amount to make it look edited.
  void touch(const std::filesystem::path& file, std::chrono::nanoseconds by) {
    std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + by);
  }

  ToolHome home;
  JSONObject config;
  std::shared_ptr<Index> index;
};

// The first refresh reads both files. A second refresh with nothing changed rereads nothing and
// leaves each entry's order as it was.
TEST_F(IndexRefreshTest, RereadsOnlyWhatChanged) {
  BuildResult first = refresh();
  EXPECT_EQ(first.meetings, 2);
  EXPECT_EQ(first.changed, 2);
  EXPECT_EQ(first.removed, 0);
  EXPECT_EQ(first.perSource, (std::vector<std::pair<std::string, int64_t>>{{"recordings", 2}}));
  // The orders are saved so the test can check later that a reread gives the entry a later order
  // than an untouched entry has.
  const int64_t standupOrder = index->entries.at("rec-2024-05-02-standup").order;
  const int64_t reviewOrder = index->entries.at("rec-2024-05-03-review").order;

  BuildResult same = refresh();
  EXPECT_EQ(same.changed, 0);
  EXPECT_EQ(same.removed, 0);
  EXPECT_EQ(same.perSource, first.perSource);
  EXPECT_EQ(index->entries.at("rec-2024-05-02-standup").order, standupOrder);

  // A 100 ns shift is below the 1e-6 s tolerance, so the file still counts as unchanged.
  touch(notes("2024-05-02-standup"), std::chrono::nanoseconds(100));  // below 1e-6 s
  EXPECT_EQ(refresh().changed, 0);

  // A 1 s shift is past the tolerance, so the file is reread and its new order is greater than the
  // review's.
  touch(notes("2024-05-02-standup"), std::chrono::seconds(1));
  EXPECT_EQ(refresh().changed, 1);
  EXPECT_GT(index->entries.at("rec-2024-05-02-standup").order, reviewOrder);

  home.write("recordings/2024-05-03-review/notes.json", "{broken");
  BuildResult broken = refresh();
  ASSERT_EQ(broken.errors.size(), 1u);
  // The message names the file path twice: once as the key prefix and once inside the parse error
  // text.
  EXPECT_EQ(broken.errors[0], notes("2024-05-03-review").string() + ": " +
                                  notes("2024-05-03-review").string() + " is not a JSON object");
  EXPECT_TRUE(index->hasMeeting("rec-2024-05-03-review"));  // the last good reading stays
  EXPECT_EQ(index->entries.at("rec-2024-05-03-review").transcript->text(0), "Looks good");

  // Once the folder is gone, its entry is removed. A broken file alone does not remove its entry.
  std::filesystem::remove_all(home.root() / "recordings/2024-05-03-review");
  BuildResult gone = refresh();
  EXPECT_EQ(gone.removed, 1);
  EXPECT_EQ(gone.meetings, 1);
  EXPECT_FALSE(index->hasMeeting("rec-2024-05-03-review"));
}

TEST_F(IndexRefreshTest, ARenamedFolderKeepsItsMeeting) {
  refresh();
  // "2024 05 02 standup" slugs like the old name, so the meeting keeps its id.
  std::filesystem::rename(home.root() / "recordings/2024-05-02-standup",
                          home.root() / "recordings/2024 05 02 standup");
  // The old key disappears, so removed counts 1. The folder under its new name still gives 2
  // meetings, and the meeting keeps its id.
  BuildResult moved = refresh();
  EXPECT_EQ(moved.removed, 1);
  EXPECT_EQ(moved.meetings, 2);
  ASSERT_TRUE(index->hasMeeting("rec-2024-05-02-standup"));
  const IndexEntry& entry = index->entries.at("rec-2024-05-02-standup");
  // The entry now sits under the new path, and byKey no longer holds the old path.
  EXPECT_EQ(entry.key, notes("2024 05 02 standup").string());
  EXPECT_EQ(index->byKey.size(), 2u);
  EXPECT_EQ(index->byKey.at(entry.key), "rec-2024-05-02-standup");
  // The renamed entry is now up to date, so the next refresh rereads nothing.
  EXPECT_EQ(refresh().changed, 0);
}

TEST_F(IndexRefreshTest, FoldersThatSlugAlikeKeepDistinctIds) {
  home.meeting("2024 05 02 standup", "Twin", "2024-05-02T10:00:00+00:00", "work", {},
               {{"L1", 0, "Cy", "Twin"}});
  BuildResult first = refresh();
  EXPECT_EQ(first.meetings, 3);
  // Copied into a std::map so that the comparison after the second refresh does not depend on
  // byKey's container type or its order.
  std::map<std::string, std::string> ids(index->byKey.begin(), index->byKey.end());
  EXPECT_EQ(ids.at(notes("2024-05-02-standup").string()), "rec-2024-05-02-standup");
  // Of two folders that slug alike, the dashed one keeps the plain id and the twin gets some other
  // id. The test checks only that the ids differ.
  EXPECT_NE(ids.at(notes("2024 05 02 standup").string()), "rec-2024-05-02-standup");
  BuildResult again = refresh();
  EXPECT_EQ(again.changed, 0);
  const std::map<std::string, std::string> after(index->byKey.begin(), index->byKey.end());
  EXPECT_EQ(after, ids);
}

TEST_F(IndexRefreshTest, SourcesThatCannotBeListedAreReported) {
  // The three sources are one without a type, a legacy source without a path, and an item that is
  // not an object.
  config.set("sources", JSON(JSONArray{JSON(makeObject({{"name", ""}})), JSON(makeObject({{"type", "legacy"}})),
                                       JSON("not an object")}));
  BuildResult result = refresh();
  // Only two sources get a per-source row. The typeless one is named "?", and the item that is not
  // an object gets no row at all.
  EXPECT_EQ(result.perSource,
            (std::vector<std::pair<std::string, int64_t>>{{"?", 0}, {"legacy", 0}}));
  ASSERT_EQ(result.errors.size(), 2u);
  EXPECT_EQ(result.errors[0].substr(0, 3), "?: ");
  EXPECT_EQ(result.errors[1], "legacy: source legacy has no path");
  // With sources that cannot be listed, asking for freshness throws StoreError instead of
  // returning a status.
  EXPECT_THROW(index->indexFreshness(config, Clock::now()), StoreError);
}

// Every case is compared with the fingerprint of a config that has only empty sources. A setting
// counts when it changes that fingerprint.
TEST(ConfigFingerprint, CountsOnlyWhatShapesEntries) {
  const std::string base = configFingerprint(parsed(R"({"sources":[]})"));
  struct Case {
    const char* name;
    std::string config;
    bool same;
  };
  for (const Case& c : {
           Case{"clients and staleness do not count",
                R"({"sources":[],"clients":{"a":["work"]},"stale_after_hours":1})", true},
           Case{"the default web visibility does not count", R"({"sources":[],"cloud":{"visibility":"private"}})", true},
           Case{"web refresh seconds do not count", R"({"sources":[],"cloud":{"refresh_seconds":5,"enabled":true}})", true},
           Case{"web turned off counts", R"({"sources":[],"cloud":{"enabled":false}})", false},
           Case{"another web visibility counts", R"({"sources":[],"cloud":{"visibility":"work"}})", false},
           Case{"a tag override counts", R"({"sources":[],"tag_overrides":{"x":[]}})", false},
           Case{"a visibility override counts", R"({"sources":[],"visibility_overrides":{}})", false},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(configFingerprint(parsed(c.config)) == base, c.same);
  }
  // The fingerprint keeps a fixed key order, writes any missing part as null, and keeps only
  // visibility and enabled from cloud.
  EXPECT_EQ(configFingerprint(parsed(R"({"cloud":{"enabled":false}})")),
            R"({"sources":null,"visibility_overrides":null,"tag_overrides":null,"cloud":{"visibility":null,"enabled":false}})");
}

// Each case starts from a meeting with id "m" and the tag "own". An override applies when it is
// keyed by that id.
TEST(MeetingVisibility, OverridesThenHintThenSource) {
  struct Case {
    const char* name;
    std::optional<std::string> hint;
    std::string source;
    std::string overrides;
    std::string tagOverrides;
    std::string visibility;
    std::vector<std::string> tags;
  };
  for (const Case& c : {
           // Unknown words, such as "Work" with a capital letter, or an empty hint, fall back to
           // private. An empty override is ignored. A tag override list is trimmed, lowercased and
           // deduplicated, and it drops empty and non-text items. An empty list clears the tags,
           // and a text value instead of a list is ignored.
           Case{"nothing set", std::nullopt, "private", "{}", "{}", "private", {"own"}},
           Case{"the source decides", std::nullopt, "work", "{}", "{}", "work", {"own"}},
           Case{"the hint beats the source", "shared", "work", "{}", "{}", "shared", {"own"}},
           Case{"an override beats both", "shared", "work", R"({"m":"private"})", "{}", "private", {"own"}},
           Case{"an unknown word is private", std::nullopt, "work", R"({"m":"Work"})", "{}", "private", {"own"}},
           Case{"an empty or numeric override is ignored", "shared", "work", R"({"m":""})", "{}", "shared", {"own"}},
           Case{"an empty hint is private", "", "work", "{}", "{}", "private", {"own"}},
           Case{"tag override rules", std::nullopt, "work", "{}", R"({"m":[" Agents ","agents","",3]})", "work", {"agents"}},
           Case{"an empty tag override removes all", std::nullopt, "work", "{}", R"({"m":[]})", "work", {}},
           Case{"a text tag override is ignored", std::nullopt, "work", "{}", R"({"m":"agents"})", "work", {"own"}},
       }) {
    SCOPED_TRACE(c.name);
    Meeting m;
    m.id = "m";
    m.visibilityHint = c.hint;
    m.tags = {"own"};
    auto [visibility, tags] = meetingVisibility(m, c.source, parsed(c.overrides), parsed(c.tagOverrides));
    EXPECT_EQ(visibility, c.visibility);
    EXPECT_EQ(tags, c.tags);
  }
}

TEST(BodyText, JoinsTheSearchableParts) {
  Meeting bare;
  bare.title = "T";
  bare.verdict = "V";
  // A meeting with only a title and a verdict still gives the trailing empty lines for its other
  // parts.
  EXPECT_EQ(bodyText(bare), "T\nV\n\n");
  Meeting m = bare;
  m.notes = parsed(R"({"decisions":["x",{"text":"b"}],"chapters":["x",{"title":"C"}],)"
                   R"("topics":[{"name":"N","note":"n"}],"viewpoints":[{"points":[{"text":"p"},{}]}]})");
  m.people = {parsed(R"({"name":"Ann"})"), parsed(R"({"role":"x"})")};
  m.digest = {{"D1", "Sec", "text", std::nullopt}};
  // Only object items that have the expected field add text, so the bare "x" items leave nothing.
  // A person without a name leaves an empty line, and a digest entry gives its section and its
  // text joined by a space.
  EXPECT_EQ(bodyText(m), "T\nV\n\n\n\nb\nC \np\n\nN n\nAnn\n\nSec text");
}

TEST_F(IndexRefreshTest, StatusTellsAgeAndStaleness) {
  refresh();
  // indexedAt is set by the refresh above, and every case measures its age from it.
  const Clock::time_point at = *index->indexedAt;
  using std::chrono::minutes;
  struct Case {
    const char* name;
    Clock::duration age;
    std::string limit;  // stale_after_hours as JSON text, "" for none
    double ageHours;
    std::string warning;
  };
  for (const Case& c : {
           // Ages round to one tenth, with a half going to the even tenth: 15 minutes is 0.25
           // hours and gives 0.2, while 45 minutes is 0.75 and gives 0.8. With no limit, or with a
           // limit that is not a number, the limit is 72 hours. The warning shows whole hours, so
           // 80.5 gives 81, and a limit of 1.5 is shown as 1.
           Case{"90 minutes", minutes(90), "", 1.5, ""},
           Case{"1:59 rounds to 2.0", minutes(119), "", 2.0, ""},
           Case{"15 minutes: the half goes to the even tenth", minutes(15), "", 0.2, ""},
           Case{"45 minutes", minutes(45), "", 0.8, ""},
           Case{"exactly the limit is fresh", minutes(72 * 60), "", 72.0, ""},
           Case{"a second past it is stale", minutes(72 * 60) + std::chrono::seconds(1), "", 72.0,
                "The index is 72 hours old (limit 72)."},
           Case{"80.5 hours say 81", minutes(80 * 60 + 30), "", 80.5,
                "The index is 81 hours old (limit 72)."},
           Case{"limit 1.5 names 1", minutes(91), "1.5", 1.5, "(limit 1)"},
           Case{"limit 0", minutes(1), "0", 0.0, "(limit 0)"},
           Case{"a text limit counts as missing", minutes(80 * 60), "\"2\"", 80.0, "(limit 72)"},
       }) {
    SCOPED_TRACE(c.name);
    JSONObject cfg = config;
    if (!c.limit.empty()) cfg.set("stale_after_hours", parseJSON(c.limit).value());
    JSONObject status = index->indexFreshness(cfg, at + c.age);
    EXPECT_DOUBLE_EQ(*status.numberValue("age_hours"), c.ageHours);
    auto warning = status.stringValue("warning");
    if (c.warning.empty()) {
      EXPECT_FALSE(warning);
    } else {
      ASSERT_TRUE(warning);
      EXPECT_NE(warning->find(c.warning), std::string::npos) << *warning;
    }
  }
  // The web status is set directly. The status shows only connected, ok, at and indexed from it,
  // and drops its meeting count and its own warning field.
  index->cloudStatus = parsed(
      R"({"ok":true,"connected":true,"at":"x","meetings":3,"indexed":2,"warning":"Web slow."})");
  JSONObject fresh = index->indexFreshness(config, at);
  // When the index is fresh, the only warning is the web one, placed after web_meetings.
  EXPECT_EQ(fresh.keys(),
            (std::vector<std::string>{"indexed_at", "age_hours", "web_meetings", "warning"}));
  EXPECT_EQ(writeJSON(*fresh.get("web_meetings")), R"({"connected":true,"ok":true,"at":"x","indexed":2})");
  JSONObject stale = index->indexFreshness(config, at + std::chrono::hours(100));
  // When the index is stale, its own warning comes before web_meetings, and the web warning is
  // added after "Also: ".
  EXPECT_EQ(stale.keys(),
            (std::vector<std::string>{"indexed_at", "age_hours", "warning", "web_meetings"}));
  EXPECT_NE(stale.stringValue("warning")->find("restart the MCP server Also: Web slow."),
            std::string::npos);
}

}  // namespace
}  // namespace velto::testing
