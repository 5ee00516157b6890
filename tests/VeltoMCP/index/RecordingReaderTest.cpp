/*
 * Exercises readRecordingFolder on folders written into a temporary home, calling it with a main
 * notes.json path and a source type and checking the Meeting it returns. It covers which broken
 * main files become a ReadError, how loosely typed or missing fields fall back to defaults, and
 * how line objects with repeated members or wrong types are read. It also covers how a month-day
 * folder name takes its year from the file's modification time.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>

#include "../TempHome.h"
#include "index/Sources.h"

namespace velto::Sources {
namespace {

using velto::testing::TempHome;

// Every case, including a file that does not exist, must throw with the same "is not a JSON
// object" message. ADD_FAILURE catches a read that returns normally.
TEST(RecordingReader, OnlyABrokenMainFileIsAnError) {
  struct Case {
    const char* name;
    std::optional<std::string> content;
  };
  for (const Case& c : {Case{"array", "[]"}, Case{"empty file", ""}, Case{"not JSON", "{"},
                        Case{"trailing text", "{} x"}, Case{"missing", std::nullopt}}) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh home, so a file written by one case cannot be seen by the next.
    TempHome home;
    if (c.content) home.write("m/notes.json", *c.content);
    const auto file = home.path() / "m/notes.json";
    try {
      readRecordingFolder(file, "recordings");
      ADD_FAILURE() << "read";
    } catch (const ReadError& e) {
      EXPECT_EQ(e.message(), file.string() + " is not a JSON object");
    }
  }
}

// String-typed numbers are not converted: t_start "5" gives 0 and duration_sec "90" gives no
// duration. Empty visibility and started_at count as absent, the title falls back to the folder
// name "x", a notes value that is not an object yields every notes key empty, and both the notes
// and session files are listed.
TEST(RecordingReader, LenientDefaults) {
  TempHome home;
  home.write("x/notes.json",
             R"({"speakers":["S1"],"lines":[{"id":"L1","speaker":"S1","t_start":"5"}],)"
             R"("notes":[1],"duration_sec":"90","visibility":"","tags":["A"]})");
  home.write("x/session.json", R"({"visibility":"work","tags":["a","B"],"started_at":""})");
  const Meeting m = readRecordingFolder(home.path() / "x/notes.json", "recordings");
  ASSERT_EQ(m.lines.size(), 1u);
  EXPECT_EQ(m.lines[0].speaker, "S1");  // a speakers array names nobody
  EXPECT_EQ(m.lines[0].tStart, 0);
  EXPECT_EQ(m.lines[0].tEnd, 0);
  EXPECT_EQ(m.title, "x");
  EXPECT_EQ(m.durationSec, std::nullopt);
  EXPECT_EQ(m.visibilityHint, "work");
  EXPECT_EQ(m.tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(writeJSON(JSON(m.notes)),
            R"({"verdict":"","decisions":[],"open_questions":[],"chapters":[],"viewpoints":[]})");
  EXPECT_EQ(m.startedAt, std::nullopt);
  EXPECT_EQ(m.files.size(), 2u);
}

// The lines are packed as they are read: speakers named further down, repeated members,
// lines without an id and ids out of sequence come out as their object form says.
TEST(RecordingReader, LinesReadInOnePassAsTheirObjectsSay) {
  TempHome home;
  home.write("y/notes.json",
             R"({"lines":[{"id":"L1","speaker":"S1","t_start":1,"t_end":2,"text":"Hi"},)"
             R"({"id":"L2","speaker":"S2","t_start":2,"t_start":3.5,"text":"x","text":"Yes"},)"
             R"({"speaker":"S1","text":"no id"},{},7,{"id":"L7","t_start":"4","speaker":5},)"
             R"({"id":"L4","speaker":"Ann","t_start":5,"t_end":4,"text":null}],)"
             R"("speakers":{"S1":"Ann","S2":{"name":"Bo"}},)"
             R"("notes":{"decisions":[{"text":"go","line":"L2"}]}})");
  // Repeated members resolve to their last value (t_start 3.5, text "Yes"), and a missing t_end
  // takes t_start. The object without an id, the empty object and the bare 7 are dropped. Wrongly
  // typed time and speaker give 0 and "?". Speaker ids resolve through the speakers map written
  // after the lines, whether a value is a string or an object with a name.
  const Meeting m = readRecordingFolder(home.path() / "y/notes.json", "recordings");
  ASSERT_EQ(m.lines.size(), 4u);
  EXPECT_EQ(m.lines[0], (Meeting::Line{"L1", 1, 2, "Ann", "Hi"}));
  EXPECT_EQ(m.lines[1], (Meeting::Line{"L2", 3.5, 3.5, "Bo", "Yes"}));
  EXPECT_EQ(m.lines[2], (Meeting::Line{"L7", 0, 0, "?", ""}));
  EXPECT_EQ(m.lines[3], (Meeting::Line{"L4", 5, 4, "Ann", ""}));
  // The decision's line "L2" supplies its time t 3.5, and owner comes out null.
  EXPECT_EQ(writeJSON(*m.notes.get("decisions")),
            R"([{"text":"go","t":3.5,"line":"L2","owner":null}])");
  ASSERT_EQ(m.people.size(), 3u);
  EXPECT_EQ(*m.people[0].stringValue("name"), "Ann");
  // Ann's talk time is 1.0, which is only L1's span from 1 to 2; L4's backwards span from 5 to 4
  // adds nothing.
  EXPECT_EQ(*m.people[0].numberValue("talk_sec"), 1.0);
}

// The folder name gives only month and day. A file date later in the year than the 15th of March
// keeps the file's year; a file date before it gives the year before. The unparseable started_at
// "morning" is replaced by that date.
TEST(RecordingReader, MonthDayFolderTakesTheYearFromTheFileDate) {
  TempHome home;
  home.write("03-15-kickoff/notes.json", R"({"started_at":"morning"})");
  const auto file = home.path() / "03-15-kickoff/notes.json";
  for (const auto& [month, expected] : {std::pair{5, "2024-03-15"}, std::pair{3, "2023-03-15"}}) {
    SCOPED_TRACE(expected);
    std::tm t{};
    // tm_year counts years from 1900.
    t.tm_year = 124;
    t.tm_mon = month - 1;
    t.tm_mday = month == 3 ? 1 : 2;
    t.tm_hour = 12;
    // Noon and tm_isdst -1 let mktime choose daylight saving itself, so the local day cannot
    // shift.
    t.tm_isdst = -1;
    // UTIME_OMIT leaves the access time alone; the second entry sets the modification time.
    struct timespec times[2] = {{0, UTIME_OMIT}, {std::mktime(&t), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    const Meeting m = readRecordingFolder(file, "imported");
    EXPECT_EQ(m.id, "imp-03-15-kickoff");
    EXPECT_EQ(m.date, expected);
    EXPECT_EQ(m.startedAt, expected);
  }
}

}  // namespace
}  // namespace velto::Sources
