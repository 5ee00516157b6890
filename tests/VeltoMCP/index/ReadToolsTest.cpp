// The five read tools through tools/call, over recording folders written here and the
// fixture's legacy records, under the access of one agent.
#include <gtest/gtest.h>

#include "ToolHome.h"
#include "json/Config.h"

namespace velto::testing {
namespace {

// Local calendar day a whole number of 24-hour spans before now, as localDay gives it; places
// meetings on either side of the last-30-days boundary.
std::string daysAgo(int days) {
  return localDay(Clock::now() - std::chrono::seconds(86'400LL * days));
}

// Each test gets a home with seven recordings and the legacy fixture; recording ids gain a rec-
// prefix, as the constants below show. The expected talk times imply each written line lasts ten
// seconds: alpha gives Ann 20 of 30 seconds, gamma 20 of 40.
class ReadToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Notes for alpha only: one decision at 75.9 s owned by Ann, one chapter at 3700 s, one
    // viewpoint by Ann, and an empty open-questions list that get_meeting leaves out by default.
    JSONObject alphaNotes = makeObject(
        {{"verdict", "Go"},
         {"decisions",
          JSON(JSONArray{JSON(makeObject({{"text", "Fund it"}, {"t", 75.9}, {"owner", "Ann"}}))})},
         {"chapters", JSON(JSONArray{JSON(makeObject(
                          {{"title", "Plan"}, {"result", "Agreed"}, {"t_start", 3700}}))})},
         {"viewpoints",
          JSON(JSONArray{JSON(makeObject(
              {{"speaker", "Ann"},
               {"stance", "for"},
               {"points", JSON(JSONArray{JSON(makeObject({{"text", "Cheap"}, {"t", 10}}))})}}))})},
         {"open_questions", JSON(JSONArray{})}});
    // Alpha is work and tagged agents, with Ann on two lines and Bo on one; its words Budget,
    // Deposit and 押金 drive the query and search cases.
    home.meeting("2024-03-01-alpha", "Alpha budget", "2024-03-01T09:00:00+00:00", "work",
                 {"agents"},
                 {{"L1", 0, "Ann", "Let us review the Budget and the 押金 Deposit"},
                  {"L2", 5, "Ann", "Deposit only"},
                  {"L3", 9, "Bo", "押金 only"}},
                 alphaNotes);
    // Beta is shared and tagged both agents and private, so a caller that hides private-tagged
    // meetings loses it even in tagged scope.
    home.meeting("2024-03-31-beta", "Beta 會議 Budget", "2024-03-31T10:00:00+00:00", "shared",
                 {"agents", "private"}, {{"L1", 3, "Bo", "Deposit 押金 again"}});
    // Gamma is private and untagged, with starts 60, 30, 60, 90: out of order and with a tie, for
    // the transcript sort and window cases.
    home.meeting("2024-04-02-gamma", "Gamma", "2024-04-02T10:00:00+00:00", "private", {},
                 {{"L1", 60, "Ann", "a"}, {"L2", 30, "Bo", "b"}, {"L3", 60, "Ann", "c"},
                  {"L4", 90, "Bo", "d"}});
    // An empty start leaves delta undated, so it sorts last in lists and first in get_person, and
    // both date limits together drop it.
    home.meeting("undated-delta", "Delta", "", "work", {"agents"}, {{"L1", 0, "Ann", "hello"}});
    home.meeting("2024-02-29-epsilon", "Epsilon", "2024-02-29T10:00:00+00:00", "work", {},
                 {{"L1", 1, "Bo", "會議 starts"}});
    // Zeta lies exactly 30 days back and eta 31, pinning the last_30_days boundary.
    home.meeting("recent-zeta", "Zeta", daysAgo(30) + "T12:00:00", "work", {"agents"},
                 {{"L1", 0, "Bo", "zeta"}});
    home.meeting("older-eta", "Eta", daysAgo(31) + "T12:00:00", "work", {"agents"},
                 {{"L1", 0, "Bo", "eta"}});
    // Adds the legacy records, whose ids begin with legacy-.
    home.addLegacyFixture();
  }

  ToolHome home;
};

const char* kAlpha = "rec-2024-03-01-alpha";
const char* kBeta = "rec-2024-03-31-beta";
const char* kGamma = "rec-2024-04-02-gamma";
const char* kDelta = "rec-undated-delta";
const char* kEpsilon = "rec-2024-02-29-epsilon";
const char* kZeta = "rec-recent-zeta";
const char* kEta = "rec-older-eta";
const char* kWeekly = "legacy-weekly-2024-04-01";
const char* kKick = "legacy-kick-2024";

// A caller is built from its allowed visibilities, a meeting scope, and whether private-tagged
// meetings are hidden. Access is applied before any filter, and an empty result carries a note
// explaining why.
TEST_F(ReadToolsTest, ListMeetingsAppliesAccessThenFilters) {
  const std::vector<std::string> all3 = {"private", "work", "shared"};
  struct Case {
    const char* name;
    Caller caller;
    JSONObject args;
    std::vector<std::string> ids;
    std::string note;  // a part of the note; empty when none is expected
  };
  // "2024-03-01" sorts after "2024-03" as text, so the partial bound keeps only February dates.
  // Simplified 会议 reaches beta through its Traditional title, and every word must match. CR LF is
  // no word separator, so alpha\r\nbudget matches nothing. person matches names in any case but
  // never JSON member names such as role or talk. A negative limit still yields one row, the
  // newest meeting.
  const std::vector<Case> cases = {
      {"newest first, undated last, legacy too",
       {all3, "all", false},
       {},
       {kZeta, kEta, kGamma, kWeekly, kBeta, kAlpha, kEpsilon, kKick, "legacy-escape",
        "legacy-notime", kDelta},
       ""},
      {"work only", {{"work"}, "all", false}, {},
       {kZeta, kEta, kWeekly, kAlpha, kEpsilon, kKick, "legacy-escape", "legacy-notime", kDelta},
       ""},
      {"no visibilities", {{}, "all", false}, {}, {}, "Its allowed visibilities are none."},
      {"tagged hides meetings tagged private", {all3, "tagged", true}, {},
       {kZeta, kEta, kAlpha, kDelta}, ""},
      {"tagged", {all3, "tagged", false}, {}, {kZeta, kEta, kBeta, kAlpha, kDelta}, ""},
      {"last 30 days: the first day counts, the day before does not",
       {all3, "last_30_days", false}, {}, {kZeta}, ""},
      {"agent form of the note", {{"private"}, "tagged", true}, {}, {},
       "its meeting scope is 'tagged' and meetings tagged private are hidden."},
      {"both date limits drop undated meetings", {all3, "all", false},
       makeObject({{"date_from", "2024-03-01"}, {"date_to", "2024-03-31"}}), {kBeta, kAlpha}, ""},
      {"a partial bound compares as text", {all3, "all", false},
       makeObject({{"date_to", "2024-03"}}), {kEpsilon, kKick, "legacy-escape"}, ""},
      {"a range with nothing", {all3, "all", false},
       makeObject({{"date_from", "2025-01-01"}, {"date_to", "2025-01-31"}}), {},
       "No meeting matched. Try fewer words"},
      {"Simplified word finds the Traditional form, every word must match",
       {all3, "all", false}, makeObject({{"query", "会议 budget"}}), {kBeta}, ""},
      {"words in any case", {all3, "all", false}, makeObject({{"query", "ALPHA budget"}}),
       {kAlpha}, ""},
      {"CR LF stays inside one word", {all3, "all", false},
       makeObject({{"query", "alpha\r\nbudget"}}), {}, "No meeting matched."},
      {"words find the people's names", {all3, "all", false}, makeObject({{"query", "ann"}}),
       {kGamma, kWeekly, kAlpha, kDelta}, ""},
      {"person by name", {all3, "all", false}, makeObject({{"person", "ANN"}}),
       {kGamma, kWeekly, kAlpha, kDelta}, ""},
      {"person never matches a member name", {all3, "all", false},
       makeObject({{"person", "role"}}), {}, "No meeting matched."},
      {"person never matches talk", {all3, "all", false}, makeObject({{"person", "talk"}}), {},
       "No meeting matched."},
      {"a negative limit gives one row", {all3, "all", false}, makeObject({{"limit", -3}}),
       {kZeta}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JSON result = home.call(c.caller, "list_meetings", c.args);
    std::vector<std::string> expected;
    for (const std::string& id : c.ids) {
      if (!id.empty()) expected.push_back(id);
    }
    // column pulls each row's id from the meetings array. count must agree with it, and the index
    // block must carry indexed_at.
    EXPECT_EQ(column(result, "meetings"), expected) << writeJSON(result);
    EXPECT_EQ(*result.member("count")->asInt(), static_cast<int64_t>(expected.size()));
    ASSERT_NE(result.member("index"), nullptr);
    EXPECT_TRUE(result.member("index")->member("indexed_at"));
    // The note must be absent unless a case expects one, and is checked by substring since the
    // rest of its wording varies.
    if (c.note.empty()) {
      EXPECT_EQ(result.member("note"), nullptr);
    } else {
      EXPECT_NE(text(result, "note").find(c.note), std::string::npos) << text(result, "note");
    }
  }
}

TEST_F(ReadToolsTest, ListMeetingsRowHasItsKeysInOrder) {
  // The query alpha matches just alpha, whose row shows the fixed key order.
  JSON result = home.call(Caller{}, "list_meetings", makeObject({{"query", "alpha"}}));
  const JSON& row = (*result.member("meetings")->asArray())[0];
  EXPECT_EQ(row.asObject()->keys(),
            (std::vector<std::string>{"id", "title", "date", "started_at", "duration_sec",
                                      "source", "visibility", "verdict", "people", "tags",
                                      "decision_count", "open_question_count"}));
  // people lists the speakers Ann and Bo. The counts come from alpha's notes, and the empty
  // open-question list counts as zero.
  EXPECT_EQ(writeJSON(*row.member("people")), R"(["Ann","Bo"])");
  EXPECT_EQ(*row.member("decision_count")->asInt(), 1);
  EXPECT_EQ(*row.member("open_question_count")->asInt(), 0);
  EXPECT_EQ(text(row, "verdict"), "Go");
  // With rows found the result has no note key.
  EXPECT_EQ(result.asObject()->keys(), (std::vector<std::string>{"meetings", "count", "index"}));
}

// Each case starts with the header keys, then the asked sections in one fixed order whatever order
// the request used, then transcript_lines. A legacy record shown with its digest adds a note at
// the end.
TEST_F(ReadToolsTest, GetMeetingGivesTheAskedSectionsInFixedOrder) {
  const std::vector<std::string> header = {"id",     "title",      "date",
                                           "started_at", "duration_sec", "source",
                                           "visibility", "tags",   "index"};
  // Appends the expected tail to the fixed header keys.
  auto with = [&](std::vector<std::string> tail) {
    std::vector<std::string> keys = header;
    keys.insert(keys.end(), tail.begin(), tail.end());
    return keys;
  };
  // Builds the sections argument as a JSON array of names.
  auto sections = [](std::vector<std::string> names) { return JSON(stringArray(names)); };
  struct Case {
    const char* name;
    std::string id;
    std::optional<JSON> sections;
    std::vector<std::string> keys;
  };
  const std::vector<Case> cases = {
      {"fixed order whatever the request", kAlpha, sections({"chapters", "verdict"}),
       with({"verdict", "chapters", "transcript_lines"})},
      {"an empty list asks for none", kAlpha, sections({}), with({"transcript_lines"})},
      {"unknown names are dropped", kAlpha, sections({"bogus"}), with({"transcript_lines"})},
      {"default: every section the meeting has; empty open questions left out", kAlpha,
       std::nullopt,
       with({"verdict", "decisions", "chapters", "viewpoints", "people", "transcript_lines"})},
      {"legacy: the digest and its note", kWeekly, sections({"digest"}),
       with({"digest", "transcript_lines", "note"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JSONObject args = makeObject({{"id", c.id}});
    if (c.sections) args.set("sections", *c.sections);
    JSON result = home.call(Caller{}, "get_meeting", args);
    ASSERT_TRUE(result.isObject()) << writeJSON(result);
    EXPECT_EQ(result.asObject()->keys(), c.keys);
  }

  // Clocks read 3700 s as 1:01:40 once past an hour and use mm:ss below it. 75.9 s shows as 01:15,
  // so the fraction is dropped rather than rounded up.
  JSON alpha = home.call(Caller{}, "get_meeting", makeObject({{"id", kAlpha}}));
  const JSON& chapter = (*alpha.member("chapters")->asArray())[0];
  EXPECT_EQ(text(chapter, "clock"), "1:01:40");
  const JSON& decision = (*alpha.member("decisions")->asArray())[0];
  EXPECT_EQ(text(decision, "clock"), "01:15");
  // Viewpoints keep speaker and points only; the stance in the notes is not passed on.
  const JSON& viewpoint = (*alpha.member("viewpoints")->asArray())[0];
  EXPECT_EQ(viewpoint.asObject()->keys(), (std::vector<std::string>{"speaker", "points"}));
  EXPECT_EQ(text((*viewpoint.member("points")->asArray())[0], "clock"), "00:10");
  EXPECT_EQ(*alpha.member("transcript_lines")->asInt(), 3);

  // In the legacy digest the first item has no time, so its clock is null, and the second, at 725
  // s, shows 12:05.
  JSON weekly = home.call(Caller{}, "get_meeting",
                          makeObject({{"id", kWeekly}, {"sections", sections({"digest"})}}));
  const JSONArray& digest = *weekly.member("digest")->asArray();
  EXPECT_EQ(digest[0].asObject()->keys(),
            (std::vector<std::string>{"id", "section", "t", "clock", "text"}));
  EXPECT_TRUE(digest[0].member("clock")->isNull());
  EXPECT_EQ(text(digest[1], "clock"), "12:05");
}

// On gamma, lines come sorted by start with ties in stored order, and from_sec and to_sec are both
// inclusive. A to_sec given as the text "60" still bounds the window. A limit of 2 against three
// lines in range returns L2 and L1 with truncated set, and a limit of 0 behaves like no limit.
TEST_F(ReadToolsTest, GetTranscriptCutsTheTimeWindow) {
  struct Case {
    const char* name;
    JSONObject args;
    std::vector<std::string> lines;
    bool truncated;
  };
  const std::vector<Case> cases = {
      {"both bounds inclusive", makeObject({{"from_sec", 60}, {"to_sec", 60}}), {"L1", "L3"},
       false},
      {"sorted by start, ties in stored order", {}, {"L2", "L1", "L3", "L4"}, false},
      {"limit below the lines in range", makeObject({{"from_sec", 30}, {"to_sec", "60"}, {"limit", 2}}),
       {"L2", "L1"}, true},
      {"limit 0 is the default", makeObject({{"limit", 0}}), {"L2", "L1", "L3", "L4"}, false},
      {"nothing in range", makeObject({{"from_sec", 100}}), {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JSONObject args = c.args;
    args.set("id", JSON(kGamma));
    JSON result = home.call(Caller{}, "get_transcript", args);
    EXPECT_EQ(column(result, "lines", "line_id"), c.lines) << writeJSON(result);
    EXPECT_EQ(*result.member("truncated")->asBool(), c.truncated);
    // A note appears exactly when no line is returned.
    EXPECT_EQ(result.member("note") != nullptr, c.lines.empty());
  }
  // L2 starts at 30 and ends at 40, and its fields render in this order with the clock after the
  // times.
  JSON line = (*home.call(Caller{}, "get_transcript", makeObject({{"id", kGamma}}))
                    .member("lines")
                    ->asArray())[0];
  EXPECT_EQ(writeJSON(line),
            R"({"line_id":"L2","t_start":30.0,"t_end":40.0,"clock":"00:30","speaker":"Bo","text":"b"})");
}

// An unknown id and a meeting the caller may not see get the same refusal text, so the reply does
// not tell them apart.
TEST_F(ReadToolsTest, LookupsRefuseUnknownAndInvisibleMeetingsAlike) {
  const std::string refusal = "' is available to this client. Next step: call list_meetings to get valid ids";
  struct Case {
    const char* name;
    Caller caller;
    const char* tool;
    std::string id;
  };
  for (const Case& c : {Case{"unknown id", Caller{}, "get_meeting", "rec-nope"},
                        Case{"private meeting, work client", {{"work"}}, "get_transcript", kGamma},
                        Case{"tagged private, hidden", {{"shared"}, "all", true}, "get_meeting", kBeta}}) {
    SCOPED_TRACE(c.name);
    JSON result = home.call(c.caller, c.tool, makeObject({{"id", c.id}}));
    ASSERT_TRUE(result.isString());
    EXPECT_EQ(*result.asString(), "Error executing tool " + std::string(c.tool) +
                                      ": No meeting with id '" + c.id + refusal);
  }
}

TEST_F(ReadToolsTest, GetPersonSumsTalkOldestFirst) {
  // Names match in any case. Meetings go oldest first, with the undated delta ahead of the dated
  // ones, and the trend lists the same meetings in the same order.
  JSON ann = home.call(Caller{}, "get_person", makeObject({{"name", "ann"}}));
  std::vector<std::string> meetings = column(ann, "meetings", "meeting_id");
  EXPECT_EQ(meetings, (std::vector<std::string>{kDelta, kAlpha, kWeekly, kGamma}));
  EXPECT_EQ(column(ann, "talk_share_trend", "meeting_id"), meetings);
  double sum = 0;
  for (const JSON& row : *ann.member("meetings")->asArray()) {
    EXPECT_EQ(text(row, "name_in_meeting").substr(0, 3), "Ann");
    sum += *row.member("talk_sec")->asDouble();
  }
  // Delta: 10 s alone; alpha: 20 of 30 s; gamma: 20 of 40 s; Ann Lee in the legacy record.
  EXPECT_DOUBLE_EQ(*ann.member("total_talk_sec")->asDouble(), 71.6);
  EXPECT_NEAR(sum, 71.6, 1e-9);
  EXPECT_EQ(writeJSON(*ann.member("talk_share_trend")),
            R"([{"date":null,"meeting_id":"rec-undated-delta","talk_share":1.0},)"
            R"({"date":"2024-03-01","meeting_id":"rec-2024-03-01-alpha","talk_share":0.667},)"
            R"({"date":"2024-04-01","meeting_id":"legacy-weekly-2024-04-01","talk_share":0.758},)"
            R"({"date":"2024-04-02","meeting_id":"rec-2024-04-02-gamma","talk_share":0.5}])");
  // The second row is alpha, which carries Ann's viewpoint text and the decision she owns, clocked
  // 01:15.
  const JSON& alpha = (*ann.member("meetings")->asArray())[1];
  EXPECT_EQ(column(alpha, "viewpoints", "text"), (std::vector<std::string>{"Cheap"}));
  EXPECT_EQ(column(alpha, "decisions_owned", "clock"), (std::vector<std::string>{"01:15"}));

  struct Case {
    const char* name;
    JSONObject args;
    std::vector<std::string> meetings;
    std::string error;
  };
  // date_from 2024-03-15 drops the undated delta and alpha. A member name such as talk matches no
  // person and yields a note, and a whitespace-only name is an error.
  for (const Case& c :
       {Case{"date limits", makeObject({{"name", "ANN"}, {"date_from", "2024-03-15"}}),
             {kWeekly, kGamma}, ""},
        Case{"a member name is no person", makeObject({{"name", "talk"}}), {}, ""},
        Case{"blank name", makeObject({{"name", " \n "}}), {},
             "Error executing tool get_person: name is empty"}}) {
    SCOPED_TRACE(c.name);
    JSON result = home.call(Caller{}, "get_person", c.args);
    if (!c.error.empty()) {
      EXPECT_EQ(writeJSON(result), writeJSON(JSON(c.error)));
      continue;
    }
    EXPECT_EQ(column(result, "meetings", "meeting_id"), c.meetings);
    EXPECT_EQ(result.member("note") != nullptr, c.meetings.empty());
  }
}

TEST_F(ReadToolsTest, SearchFindsLinesWithEveryWord) {
  // Each hit as meeting@line_id (kind).
  auto hits = [](const JSON& result) {
    std::vector<std::string> out;
    const JSON* list = result.member("hits");
    if (!list) return out;
    for (const JSON& h : *list->asArray()) {
      const JSON* line = h.member("line_id");
      out.push_back(text(h, "meeting_id") + "@" +
                    (line->isString() ? *line->asString() : writeJSON(*line)) + " " +
                    text(h, "kind"));
    }
    return out;
  };
  // A caller without transcript access: its searches cover digests and notes, and its result adds
  // transcripts_searched.
  Caller notesOnly;
  notesOnly.transcripts = false;
  struct Case {
    const char* name;
    Caller caller;
    JSONObject args;
    std::vector<std::string> hits;
  };
  // Hits run newest meeting first, so beta comes before alpha. A line must hold every word in any
  // case, and Simplified words reach Traditional transcript text. A speaker filter keeps only that
  // speaker's lines and drops digests. Within a meeting an untimed digest item comes first, and
  // without transcripts digest hits precede note hits. In notes a speaker filter keeps only items
  // that speaker owns.
  const std::vector<Case> cases = {
      {"all words, Simplified and any case", Caller{}, makeObject({{"query", "押金 DEPOSIT"}}),
       {std::string(kBeta) + "@L1 transcript", std::string(kAlpha) + "@L1 transcript"}},
      {"Simplified word finds the Traditional line; digests as typed", Caller{},
       makeObject({{"query", "会议"}}),
       {std::string(kEpsilon) + "@L1 transcript", std::string(kKick) + "@D1 digest"}},
      {"two-character Chinese word", Caller{}, makeObject({{"query", "预算"}}),
       {std::string(kWeekly) + "@L3 transcript"}},
      {"speaker filter keeps that speaker's lines and drops digests", Caller{},
       makeObject({{"query", "deposit"}, {"speaker", "ann"}}),
       {std::string(kAlpha) + "@L1 transcript", std::string(kAlpha) + "@L2 transcript"}},
      {"date filter", Caller{}, makeObject({{"query", "deposit"}, {"date_from", "2024-03-15"}}),
       {std::string(kBeta) + "@L1 transcript"}},
      {"untimed digest first within a meeting", Caller{},
       makeObject({{"query", "week"}, {"date_from", "2024-04-01"}, {"date_to", "2024-04-01"}}),
       {std::string(kWeekly) + "@D1 digest"}},
      {"transcripts only when digests are off", Caller{},
       makeObject({{"query", "会议"}, {"include_digest", false}}),
       {std::string(kEpsilon) + "@L1 transcript"}},
      {"without transcripts: digest hits, then notes", notesOnly,
       makeObject({{"query", "budget"}}),
       {std::string(kWeekly) + "@D2 digest", std::string(kWeekly) + "@null notes",
        std::string(kWeekly) + "@null notes", std::string(kWeekly) + "@L1 notes",
        std::string(kWeekly) + "@null notes"}},
      {"notes only", notesOnly, makeObject({{"query", "fund"}, {"include_digest", "no"}}),
       {std::string(kAlpha) + "@null notes"}},
      {"notes with a speaker keep only owned items", notesOnly,
       makeObject({{"query", "cheap"}, {"speaker", "ANN"}}), {std::string(kAlpha) + "@null notes"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JSON result = home.call(c.caller, "search_transcripts", c.args);
    EXPECT_EQ(hits(result), c.hits) << writeJSON(result, 2);
    // transcripts_searched appears only for callers denied transcripts.
    EXPECT_EQ(result.member("transcripts_searched") != nullptr, !c.caller.transcripts);
  }
  // A whitespace-only query is refused with an error giving example words; a word found nowhere
  // returns a note instead of hits.
  JSON refused = home.call(Caller{}, "search_transcripts", makeObject({{"query", " \t "}}));
  EXPECT_EQ(writeJSON(refused),
            writeJSON(JSON("Error executing tool search_transcripts: query is empty. Pass one or "
                           "more words, for example 押金 or 電輔車")));
  JSON none = home.call(Caller{}, "search_transcripts", makeObject({{"query", "zzzz"}}));
  EXPECT_EQ(text(none, "note"),
            "No line matched. Try a shorter word, the Simplified or Traditional form, or drop "
            "the speaker filter");
}

// snippet keeps up to 400 characters and marks a cut with an ellipsis. An e followed by a
// combining acute counts as one character, so 401 such pairs, 802 code points, are cut to 400
// pairs.
TEST(SnippetTest, CutsAfterFourHundredCharacters) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  const std::string e = "e\u0301";  // one character, two scalars
  std::string e400, e401;
  for (int i = 0; i < 400; ++i) e400 += e;
  e401 = e400 + e;
  for (const Case& c : {Case{"exactly 400", std::string(400, 'x'), std::string(400, 'x')},
                        Case{"401", std::string(401, 'x'), std::string(400, 'x') + "\u2026"},
                        Case{"combined characters count once", e401, e400 + "\u2026"},
                        Case{"400 combined stay whole", e400, e400}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(snippet(c.text), c.expected);
  }
}

}  // namespace
}  // namespace velto::testing
