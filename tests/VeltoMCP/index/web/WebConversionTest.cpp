/*
 * Checks how a web meeting's JSON becomes a Meeting: line numbering and estimated end times, notes
 * and chapters linked to lines by time, title, people and note fallbacks, and reading dates under
 * a pinned time zone. Each test feeds meetingFromWeb or parseWebDate hand-written JSON or text and
 * compares fields, or the written JSON exactly, so key order and nulls in the notes are part of
 * what is checked.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "index/Cloud.h"

namespace velto {
namespace {

// Inputs must be JSON objects; the expectation reports the text of any input that does not parse.
JSONObject parseObject(const std::string& text) {
  auto parsed = parseJSON(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return *parsed.value().asObject();
}

std::vector<std::string> ids(const Meeting& m) {
  std::vector<std::string> out;
  for (const auto& line : m.lines) out.push_back(line.id);
  return out;
}

// Pins the process's time zone for one test and restores it afterwards.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~TimeZone() {
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

TEST(MeetingFromWeb, NumbersLinesAndEstimatesMissingEnds) {
  // The non-object "not a line" is skipped, so four lines remain, numbered L1 to L4; the id is
  // lowercased and given the "cloud-" prefix.
  const Meeting m = meetingFromWeb(parseObject(R"({
    "id": "0F0E0D0C-0000-4000-8000-00000000000A",
    "transcript": [
      {"t": 0, "speaker": "Ana", "text": "0123456789012345678901234567890123456789"},
      "not a line",
      {"t_start": 10, "speaker": "", "text": "ok"},
      {"t": 11, "t_start": 99, "speaker": "Ben", "text": "fine."},
      {"t": "soon", "t_start": 50, "text": 7, "t_end": 52}
    ]})"));
  EXPECT_EQ(m.id, "cloud-0f0e0d0c-0000-4000-8000-00000000000a");
  EXPECT_EQ(m.cloudId, "0f0e0d0c-0000-4000-8000-00000000000a");
  EXPECT_EQ(m.source, "cloud");
  EXPECT_EQ(ids(m), (std::vector<std::string>{"L1", "L2", "L3", "L4"}));
  struct Row {
    double start;
    double end;
    const char* speaker;
    const char* text;
  };
  // A numeric t is preferred over t_start (11, not 99); a t that is not a number gives start 0
  // without falling back to t_start 50; an empty or missing speaker becomes "?" and non-string
  // text becomes "".
  const Row expected[] = {{0, 10, "Ana", "0123456789012345678901234567890123456789"},
                          {10, 11, "?", "ok"},
                          {11, 0, "Ben", "fine."},  // end checked below: capped by the next start
                          {0, 52, "?", ""}};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(m.lines[i].tStart, expected[i].start);
    EXPECT_EQ(m.lines[i].speaker, expected[i].speaker);
    EXPECT_EQ(m.lines[i].text, expected[i].text);
  }
  EXPECT_EQ(m.lines[0].tEnd, 10.0) << "40 chars x 0.3 = 12, capped by the next start";
  EXPECT_EQ(m.lines[1].tEnd, 11.0) << "at least 3 s, capped by 11";
  EXPECT_EQ(m.lines[2].tEnd, 11.0)
      << "the next line starts at 0, below this start, so it ends at its start";
  EXPECT_EQ(m.lines[3].tEnd, 52.0);

  const Meeting last = meetingFromWeb(parseObject(
      R"({"transcript": [{"t": 0, "text": "0123456789012345678901234567890123456789"},
                          {"t": 10, "text": "ok"}, {"t": 11, "text": "fine."}]})"));
  // "fine." has 5 characters, 5 x 0.3 = 1.5 s, raised to the 3 s floor, so 11 + 3 = 14.
  EXPECT_EQ(last.lines[2].tEnd, 14.0) << "the last line without an end lasts 3 s";
}

TEST(MeetingFromWeb, LinksNotesAndChaptersToLinesByTime) {
  const std::string lines =
      R"("transcript": [{"t": 0, "text": "a"}, {"t": 60, "text": "b"}, {"t": 66, "text": "c"}])";
  struct Case {
    const char* name;
    std::string member;
    std::string key;
    JSON line;
  };
  // Lines start at 0, 60 and 66: a decision at 65 falls in L2, but one at 65.6 already links to
  // L3; a chapter links to the first line starting at or after its start (30 gives L2, 61 gives
  // L3) and past the end to the last line (200 gives L3).
  for (const Case& c : {
           Case{"decision at 65", R"("decisions": [{"text": "d", "t": 65, "owner": "Ana"}])",
                "decisions", "L2"},
           Case{"decision at 65.6", R"("decisions": [{"text": "d", "t": 65.6}])", "decisions",
                "L3"},
           Case{"t_start used without t", R"("quotes": [{"text": "q", "t_start": 1}])", "quotes",
                "L1"},
           Case{"t present but not a number",
                R"("quotes": [{"text": "q", "t": "x", "t_start": 61}])", "quotes", nullptr},
           Case{"chapter at 61", R"("chapters": [{"title": "c", "t_start": 61}])", "chapters",
                "L3"},
           Case{"chapter at 30", R"("chapters": [{"title": "c", "t_start": 30}])", "chapters",
                "L2"},
           Case{"chapter at 200", R"("chapters": [{"title": "c", "t_start": 200}])", "chapters",
                "L3"},
           Case{"chapter without start", R"("chapters": [{"title": "c"}])", "chapters", nullptr},
       }) {
    SCOPED_TRACE(c.name);
    const Meeting m = meetingFromWeb(parseObject("{" + lines + "," + c.member + "}"));
    const JSONArray* items = m.notes.arrayValue(c.key);
    ASSERT_NE(items, nullptr);
    ASSERT_EQ(items->size(), 1u);
    EXPECT_EQ(*items->front().asObject()->get("line"), c.line);
  }

  // An empty owner becomes null, a whole-number t is written as 5.0, the quote 5 that is not an
  // object is dropped, and absent members appear as null or as empty arrays in a fixed key order.
  const Meeting m = meetingFromWeb(parseObject(R"({
    "decisions": [{"text": "ship", "t": 5, "owner": ""}],
    "open_questions": [{"text": "when?", "next": {"who": "Ana"}}],
    "chapters": [{"title": "Intro", "result": 3, "t_start": 1, "t_end": 9}],
    "quotes": [{"text": "hi", "speaker": "Ben"}, 5]})"));
  EXPECT_EQ(
      writeJSON(m.notes),
      R"({"verdict":"","summary":null,"user_notes":null,)"
      R"("decisions":[{"text":"ship","t":5.0,"line":null,"owner":null}],)"
      R"("open_questions":[{"text":"when?","t":null,"line":null,"next":{"who":"Ana"},"positions":null}],)"
      R"("chapters":[{"title":"Intro","result":3,"summary":null,"t_start":1.0,"t_end":9.0,"line":null}],)"
      R"("viewpoints":[],"quotes":[{"text":"hi","t":null,"line":null,"speaker":"Ben"}],"topics":[]})");
}

TEST(MeetingFromWeb, FillsTitlePeopleAndNotesWithTheirFallbacks) {
  // An empty object still yields the id prefix, the Untitled title and every notes key in order.
  const Meeting empty = meetingFromWeb(JSONObject{});
  EXPECT_EQ(empty.id, "cloud-");
  EXPECT_EQ(empty.title, "Untitled");
  EXPECT_FALSE(empty.date.has_value());
  EXPECT_FALSE(empty.startedAt.has_value());
  EXPECT_FALSE(empty.durationSec.has_value());
  EXPECT_TRUE(empty.lines.empty());
  EXPECT_TRUE(empty.people.empty());
  EXPECT_EQ(empty.notes.keys(), (std::vector<std::string>{"verdict", "summary", "user_notes",
                                                          "decisions", "open_questions", "chapters",
                                                          "viewpoints", "quotes", "topics"}));

  struct Case {
    const char* name;
    const char* web;
    const char* title;
  };
  // An empty title falls back to the suggestion, an empty suggestion to Untitled, and a title that
  // is not a string is ignored.
  for (const Case& c :
       {Case{"title", R"({"title": "Weekly", "title_suggestion": "S"})", "Weekly"},
        Case{"empty title takes the suggestion", R"({"title": "", "title_suggestion": "S"})", "S"},
        Case{"empty suggestion", R"({"title_suggestion": ""})", "Untitled"},
        Case{"title of another type", R"({"title": 5})", "Untitled"}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(meetingFromWeb(parseObject(c.web)).title, c.title);
  }

  // Talk time comes from the transcript: Ana speaks 10 to 40 = 30 s and Ben 0 to 10 = 10 s, so
  // their shares are 30/40 = 0.75 and 10/40 = 0.25; the speaker with an empty name is dropped and
  // viewpoints keep only non-empty texts.
  const Meeting spoken = meetingFromWeb(parseObject(R"({
    "verdict": "good", "summary": "", "user_notes": "remember", "duration_sec": 90,
    "speakers": [{"name": "Ana", "role": "host", "viewpoints": ["fast", {"text": "cheap"}, {"text": ""}, 3]},
                 {"name": ""}, {"name": "Ben"}],
    "transcript": [{"t": 0, "t_end": 10, "speaker": "Ben", "text": "x"},
                   {"t": 10, "t_end": 40, "speaker": "Ana", "text": "y"}]})"));
  EXPECT_EQ(spoken.verdict, "good");
  EXPECT_EQ(spoken.durationSec, 90.0);
  EXPECT_EQ(*spoken.notes.get("summary"), JSON(nullptr));
  EXPECT_EQ(*spoken.notes.get("user_notes"), JSON("remember"));
  EXPECT_EQ(
      writeJSON(*spoken.notes.get("viewpoints")),
      R"([{"speaker":"Ana","points":[{"text":"fast","t":null,"line":null},{"text":"cheap","t":null,"line":null}]}])");
  ASSERT_EQ(spoken.people.size(), 2u);
  EXPECT_EQ(writeJSON(spoken.people[0]),
            R"({"name":"Ana","role":"host","talk_sec":30.0,"talk_share":0.75})");
  EXPECT_EQ(writeJSON(spoken.people[1]),
            R"({"name":"Ben","role":null,"talk_sec":10.0,"talk_share":0.25})");

  // With no transcript there is no talk time at all, so both values are null rather than a 0/0
  // share.
  const Meeting silent =
      meetingFromWeb(parseObject(R"({"speakers": [{"name": "Ana"}, {"name": "Ben"}]})"));
  ASSERT_EQ(silent.people.size(), 2u);
  for (const JSONObject& person : silent.people) {
    EXPECT_EQ(*person.get("talk_sec"), JSON(nullptr));
    EXPECT_EQ(*person.get("talk_share"), JSON(nullptr));
  }
}

TEST(ParseWebDate, ReadsInternetTimesInTheLocalZoneAndFallsBackToTheDayPattern) {
  // 23:30Z is 00:30 on the 8th here; 23:30-02:00 is 01:30Z on the 8th; 00:30+02:00 is 22:30Z,
  // 23:30 local on the 7th. Times without a zone keep their own day, and otherwise the first
  // YYYY-MM-DD found is used unchecked, so 2026-02-30 passes.
  TimeZone zone("UTC-1");  // POSIX sign: one hour ahead of UTC
  struct Case {
    const char* text;
    std::optional<std::string> day;
  };
  for (const Case& c :
       {Case{"2026-03-07T23:30:00Z", "2026-03-08"}, Case{"2026-03-07T23:30:00.123Z", "2026-03-08"},
        Case{"2026-03-07T23:30:00-02:00", "2026-03-08"},
        Case{"2026-03-08T00:30:00+02:00", "2026-03-07"}, Case{"2026-03-07 10:00:00", "2026-03-07"},
        Case{"2026-03-07T23:59:59", "2026-03-07"}, Case{"2026-03-07T23:59:59.123456", "2026-03-07"},
        Case{"2026-03-07", "2026-03-07"}, Case{"on 2026-03-07 somewhere", "2026-03-07"},
        Case{"2026-02-30", "2026-02-30"}, Case{"", std::nullopt},
        Case{"yesterday", std::nullopt}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseWebDate(c.text), c.day);
  }
  const Meeting m = meetingFromWeb(parseObject(R"({"started_at": "2026-03-07T23:30:00Z"})"));
  EXPECT_EQ(m.date, "2026-03-08");
  EXPECT_EQ(m.startedAt, "2026-03-07T23:30:00Z");
  // started_at is kept as given even when no date can be read from it.
  EXPECT_EQ(meetingFromWeb(parseObject(R"({"started_at": "whenever"})")).startedAt, "whenever");
}

}  // namespace
}  // namespace velto
