/*
 * Checks how a Meeting record is read from JSON, written back and compared, and how Access decides
 * whether a meeting is visible. Reading is lenient. A record is refused only when id is not a
 * string, source is missing or the top level is not an object. Members of the wrong kind fall back
 * to empty values or drop out of their lists. Writing puts all sixteen members out in a fixed
 * order with null for absent values, and the written text reads back to an equal record.
 */
#include <gtest/gtest.h>

#include "json/Meeting.h"

namespace velto {
namespace {

// `.value()` assumes the text parses as JSON. The optional is empty only when meetingFromJSON
// refuses the parsed value.
std::optional<Meeting> read(const std::string& text) {
  return meetingFromJSON(parseJSON(text).value());
}

TEST(MeetingRecord, ReadsLeniently) {
  std::optional<Meeting> bare = read(R"({"id":"rec-a","source":"recordings"})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(
      *bare,
      (Meeting{"rec-a", "recordings", "", {}, {}, {}, "", {}, {}, {}, {}, {}, {}, {}, {}, {}}));

  // Refused: an id that is a number, a record without source, and an array at the top level even
  // though it holds a valid-looking record.
  for (const char* bad :
       {R"({"id":3,"source":"x"})", R"({"id":"a"})", R"([{"id":"a","source":"b"}])"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(read(bad));
  }

  // Wrong kinds are dropped or emptied, not refused. In lines, 3 and {"t_start":1} (no id) drop
  // out, and {"id":"l1"} gains t_start 0, no t_end, speaker "?" and empty text. In tags, 1 and
  // null drop out. In people, "Bo" drops out. A title of 7 becomes "". Digest t 5 is kept as 5.0.
  std::optional<Meeting> m =
      read(R"({"id":"a","source":"cloud","duration_sec":90,"lines":[3,{"t_start":1},{"id":"l1"}],)"
           R"("digest":[{"id":"d","t":5}],"tags":["x",1,null,"y"],"people":[{"name":"Ada"},"Bo"],)"
           R"("notes":[],"title":7,"date":"2026-01-02"})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->durationSec, 90.0);
  ASSERT_EQ(m->lines.size(), 1u);
  EXPECT_EQ(m->lines[0], (Meeting::Line{"l1", 0, std::nullopt, "?", ""}));
  EXPECT_EQ(m->digest[0], (Meeting::Digest{"d", "", "", 5.0}));
  EXPECT_EQ(m->tags, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(m->people.size(), 1u);
  EXPECT_TRUE(m->notes.empty());
  EXPECT_EQ(m->title, "");
  EXPECT_EQ(m->date, "2026-01-02");
  // A duration given as the text "90" is not converted; it reads as absent.
  EXPECT_EQ(read(R"({"id":"a","source":"b","duration_sec":"90"})")->durationSec, std::nullopt);
}

TEST(MeetingRecord, WritesSixteenMembersAndReadsBack) {
  Meeting m{"rec-a",
            "recordings",
            "Weekly",
            std::nullopt,
            "2026-01-02T10:00:00+0800",
            90.0,
            "ok",
            {makeObject({{"name", "Ada"}, {"talk_sec", 12}})},
            makeObject({{"decisions", JSON(JSONArray{JSON("ship")})}}),
            {{"L1", 1.5, 3.0, "Ada", "hello"}, {"L2", 4, std::nullopt, "?", ""}},
            {{"d1", "Summary", "text", std::nullopt}},
            "private",
            {"agents"},
            {"/a/notes.json"},
            std::nullopt,
            "done"};
  // Absent optionals are written as null, and durations and times are written with a decimal point
  // (90.0, 4.0) even when whole.
  EXPECT_EQ(writeJSON(meetingJSON(m)),
            R"({"id":"rec-a","source":"recordings","title":"Weekly","date":null,)"
            R"("started_at":"2026-01-02T10:00:00+0800","duration_sec":90.0,"verdict":"ok",)"
            R"("people":[{"name":"Ada","talk_sec":12}],"notes":{"decisions":["ship"]},)"
            R"("lines":[{"id":"L1","t_start":1.5,"t_end":3.0,"speaker":"Ada","text":"hello"},)"
            R"({"id":"L2","t_start":4.0,"t_end":null,"speaker":"?","text":""}],)"
            R"("digest":[{"id":"d1","section":"Summary","text":"text","t":null}],)"
            R"("visibility_hint":"private","tags":["agents"],"files":["/a/notes.json"],)"
            R"("cloud_id":null,"status":"done"})");
  EXPECT_EQ(meetingFromJSON(meetingJSON(m)), m);
  EXPECT_EQ(read(writeJSON(meetingJSON(m), 1)), m);

  // Equality ignores key order inside the people objects but not the order of tags.
  Meeting reordered = m;
  reordered.people = {makeObject({{"talk_sec", 12}, {"name", "Ada"}})};
  EXPECT_EQ(reordered, m);
  Meeting retagged = m;
  retagged.tags = {"b", "a"};
  Meeting tagged = m;
  tagged.tags = {"a", "b"};
  EXPECT_NE(retagged, tagged);
}

TEST(MeetingAccess, VisibilityRule) {
  Access agent{{"private", "work", "shared"}, "last_30_days", true, "2024-05-01", true};
  struct Case {
    const char* name;
    Access access;
    std::string visibility;
    std::vector<std::string> tags;
    std::optional<std::string> date;
    bool visible;
  };
  Access tagged = agent;
  tagged.scope = "tagged";
  Access other = agent;
  other.scope = "everything";
  Access person{{"shared"}, "nonsense", true, std::nullopt, false};
  Access nobody{{}, "all", false, std::nullopt, false};
  Access noSince = agent;
  noSince.since.reset();
  // In these cases the last_30_days scope shows a meeting from the since day on. It hides an
  // undated meeting, and with no since it hides everything. The tagged scope showed a meeting
  // tagged agents and hid an untagged one. An unknown scope shows nothing, and the agent hides a
  // meeting tagged private. The non-agent Access ignores scope and tags but still needs the
  // visibility in its allowed list, and an empty allowed list shows nothing.
  for (const Case& c : std::initializer_list<Case>{
           {"on the limit day", agent, "work", {}, "2024-05-01", true},
           {"before the limit", agent, "work", {}, "2024-04-30", false},
           {"undated", agent, "work", {}, std::nullopt, false},
           {"no since", noSince, "work", {}, "2099-01-01", false},
           {"private tag hidden", agent, "work", {"private"}, "2024-06-01", false},
           {"tagged scope with tag", tagged, "work", {"agents"}, std::nullopt, true},
           {"tagged scope without", tagged, "work", {}, "2024-06-01", false},
           {"unknown scope", other, "work", {"agents"}, "2024-06-01", false},
           {"person ignores scope", person, "shared", {"private"}, std::nullopt, true},
           {"person, visibility not allowed", person, "work", {}, std::nullopt, false},
           {"empty allowed", nobody, "shared", {}, std::nullopt, false},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.access.sees(c.visibility, c.tags, c.date), c.visible);
  }
}

}  // namespace
}  // namespace velto
