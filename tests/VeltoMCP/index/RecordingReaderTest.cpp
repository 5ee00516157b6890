#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>

#include "../protocol/ProtocolFakes.h"
#include "index/Sources.h"

namespace velto::Sources {
namespace {

using velto::testing::TempHome;

TEST(RecordingReader, OnlyABrokenMainFileIsAnError) {
  struct Case {
    const char* name;
    std::optional<std::string> content;
  };
  for (const Case& c : {Case{"array", "[]"}, Case{"empty file", ""}, Case{"not JSON", "{"},
                        Case{"trailing text", "{} x"}, Case{"missing", std::nullopt}}) {
    SCOPED_TRACE(c.name);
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

TEST(RecordingReader, MonthDayFolderTakesTheYearFromTheFileDate) {
  TempHome home;
  home.write("03-15-kickoff/notes.json", R"({"started_at":"morning"})");
  const auto file = home.path() / "03-15-kickoff/notes.json";
  for (const auto& [month, expected] : {std::pair{5, "2024-03-15"}, std::pair{3, "2023-03-15"}}) {
    SCOPED_TRACE(expected);
    std::tm t{};
    t.tm_year = 124;
    t.tm_mon = month - 1;
    t.tm_mday = month == 3 ? 1 : 2;
    t.tm_hour = 12;
    t.tm_isdst = -1;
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
