/*
 * Tests three helpers used when reading meetings. meetingDate finds a date in a list of texts,
 * collectTags merges tag arrays from several JSON objects, and peopleStats turns transcript lines
 * and listed persons into talk-time rows. Each table runs under SCOPED_TRACE. Talk rows are
 * compared as one written JSON array, so key order, rounding and null roles are all checked at
 * once.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "index/Sources.h"

namespace velto::Sources {
namespace {

// Noon of a local calendar day, whatever the test machine's time zone.
std::chrono::system_clock::time_point localNoon(int year, int month, int day) {
  // Zero-filled so minutes, seconds and the other unset fields start at 0.
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = 12;
  // -1 lets mktime decide whether daylight saving applies that day, so the result stays at local
  // noon in any zone.
  t.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

// meetingDate scans the texts in order, and a yyyy-mm-dd anywhere in any text wins without range
// checks. Only when none exists does a month-day prefix of one or two ASCII digits each count. It
// takes the reference's year, or the year before when that day lies after the reference. Months
// above 12 and day zero are skipped, but the day is not checked against its month, so 02-31
// passes.
TEST(MeetingDate, YearMonthDayThenMonthDayPrefix) {
  struct Case {
    const char* name;
    std::vector<std::string> texts;
    std::chrono::system_clock::time_point reference;
    std::optional<std::string> expected;
  };
  // The reference for most cases; 03-15 lies before 2 May, so it keeps 2024.
  const auto may2 = localNoon(2024, 5, 2);
  for (const Case& c : {
           Case{"folder name after app-notes",
                {"", "app-notes", "2024-05-02-standup"},
                may2,
                "2024-05-02"},
           Case{"not validated", {"started 2024-13-45"}, may2, "2024-13-45"},
           Case{"first text with a date wins", {"x 2023-01-01", "2024-02-02"}, may2, "2023-01-01"},
           Case{"full date beats an earlier month-day",
                {"03-15-kickoff", "2022-07-08"},
                may2,
                "2022-07-08"},
           Case{"month-day before the reference", {"03-15-kickoff"}, may2, "2024-03-15"},
           Case{"month-day after the reference",
                {"03-15-kickoff"},
                localNoon(2024, 3, 1),
                "2023-03-15"},
           Case{"month-day on the reference day",
                {"03-15-kickoff"},
                localNoon(2024, 3, 15),
                "2024-03-15"},
           Case{"bad month skipped, day not checked against month",
                {"13-01-x", "02-31-y"},
                may2,
                "2024-02-31"},
           Case{"one-digit month and day", {"3-7-x"}, may2, "2024-03-07"},
           Case{"full-width digits do not read", {"０３-１５-x"}, may2, std::nullopt},
           Case{"day zero", {"03-00-x"}, may2, std::nullopt},
           Case{"no date", {"notes"}, may2, std::nullopt},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(meetingDate(c.texts, c.reference), c.expected);
  }
}

// Tags come from each object's tags array in argument order. Strings are trimmed and lowercased,
// non-strings and blank strings are dropped, and a repeat keeps its first position. A null object
// or a non-array tags value adds nothing. Lowercasing reaches past ASCII, as Ärger becomes ärger.
TEST(CollectTags, TrimsLowersAndKeepsFirstOccurrence) {
  const JSON a = parseJSON(R"({"tags":[" Alpha ","alpha","BETA",5,"","\n"]})").value();
  const JSON b = parseJSON(R"({"tags":"text"})").value();
  const JSON c = parseJSON(R"({"tags":["Ärger","beta","客户"]})").value();
  EXPECT_EQ(collectTags({a.asObject(), nullptr, b.asObject()}),
            (std::vector<std::string>{"alpha", "beta"}));
  EXPECT_EQ(collectTags({c.asObject(), a.asObject()}),
            (std::vector<std::string>{"ärger", "beta", "客户", "alpha"}));
  EXPECT_TRUE(collectTags({}).empty());
}

// Every test line shares id L and text "text"; only speaker and times matter to peopleStats.
Meeting::Line line(const std::string& speaker, double start, std::optional<double> end) {
  return {"L", start, end, speaker, "text"};
}

// Writes the rows as one JSON array, so each case compares a single string including key order.
std::string rows(const std::vector<JSONObject>& objects) {
  JSONArray array;
  for (const JSONObject& o : objects) array.emplace_back(o);
  return writeJSON(JSON(std::move(array)));
}

// talk_sec sums end minus start per speaker, and a backwards or missing end adds nothing. In the
// first case A gets 10+5 = 15 and B 30, so the shares are 30/45 = 0.667 and 0.333. Rows go by talk
// time, most first, with ties in first-appearance order. A listed person lends a role to the
// matching speaker, a later listing overriding an earlier one, and silent duplicates repeat as
// rows. Seconds round to tenths and shares to thousandths: 0.25 s shows as 0.2, and 2/2.25 as
// 0.889.
TEST(PeopleStats, TalkTimeSharesAndRoles) {
  struct Case {
    const char* name;
    std::vector<Meeting::Line> lines;
    std::vector<Person> persons;
    std::string expected;
  };
  for (const Case& c : {
           Case{"most talk first",
                {line("A", 0, 10), line("B", 10, 40), line("A", 40, 45)},
                {},
                R"([{"name":"B","role":null,"talk_sec":30.0,"talk_share":0.667},)"
                R"({"name":"A","role":null,"talk_sec":15.0,"talk_share":0.333}])"},
           Case{"equal seconds keep first-line order",
                {line("X", 0, 5), line("Y", 5, 10)},
                {},
                R"([{"name":"X","role":null,"talk_sec":5.0,"talk_share":0.5},)"
                R"({"name":"Y","role":null,"talk_sec":5.0,"talk_share":0.5}])"},
           Case{"backwards line and missing end add nothing",
                {line("A", 10, 4), line("B", 3, std::nullopt)},
                {},
                R"([{"name":"A","role":null,"talk_sec":0.0,"talk_share":0.0},)"
                R"({"name":"B","role":null,"talk_sec":0.0,"talk_share":0.0}])"},
           Case{"no lines, persons in order",
                {},
                {{"P", "host"}, {"Q", std::nullopt}},
                R"([{"name":"P","role":"host","talk_sec":0.0,"talk_share":0.0},)"
                R"({"name":"Q","role":null,"talk_sec":0.0,"talk_share":0.0}])"},
           Case{"a person named like a speaker gives the role",
                {line("A", 0, 2)},
                {{"A", "lead"}},
                R"([{"name":"A","role":"lead","talk_sec":2.0,"talk_share":1.0}])"},
           Case{"a later listing replaces the role, silent duplicates repeat",
                {},
                {{"P", "x"}, {"P", std::nullopt}},
                R"([{"name":"P","role":null,"talk_sec":0.0,"talk_share":0.0},)"
                R"({"name":"P","role":null,"talk_sec":0.0,"talk_share":0.0}])"},
           Case{"rounding to tenths and thousandths",
                {line("A", 0, 0.25), line("B", 0, 2)},
                {},
                R"([{"name":"B","role":null,"talk_sec":2.0,"talk_share":0.889},)"
                R"({"name":"A","role":null,"talk_sec":0.2,"talk_share":0.111}])"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rows(peopleStats(c.lines, c.persons)), c.expected);
  }
}

}  // namespace
}  // namespace velto::Sources
