// Packed transcript lines give back exactly the lines they were made from, whether their
// ids, times and speakers fit the compact fields or are kept beside them.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "base/TextNorm.h"
#include "index/Index.h"

namespace velto {
namespace {

using Line = Meeting::Line;

void expectSameLine(const Line& back, const Line& given) {
  EXPECT_EQ(back.id, given.id);
  EXPECT_EQ(std::bit_cast<uint64_t>(back.tStart), std::bit_cast<uint64_t>(given.tStart))
      << back.tStart << " vs " << given.tStart;
  ASSERT_EQ(back.tEnd.has_value(), given.tEnd.has_value());
  if (back.tEnd) {
    EXPECT_EQ(std::bit_cast<uint64_t>(*back.tEnd), std::bit_cast<uint64_t>(*given.tEnd))
        << *back.tEnd << " vs " << *given.tEnd;
  }
  EXPECT_EQ(back.speaker, given.speaker);
  EXPECT_EQ(back.text, given.text);
}

void expectSameLines(const std::vector<Line>& given) {
  const LineTexts packed(given);
  ASSERT_EQ(packed.size(), given.size());
  // One line at a time, and all of them in one pass.
  const std::vector<Line> all = packed.lines();
  ASSERT_EQ(all.size(), given.size());
  for (size_t i = 0; i < given.size(); ++i) {
    SCOPED_TRACE(i);
    expectSameLine(packed.line(i), given[i]);
    expectSameLine(all[i], given[i]);
    EXPECT_EQ(packed.lower(i), asciiLowercased(given[i].text));
  }
  // Every line found by a piece of its own text, and only lines that hold it.
  std::vector<uint32_t> found;
  for (size_t i = 0; i < given.size(); i += 7) {
    const std::string needle = asciiLowercased(given[i].text).substr(0, 3);
    if (needle.empty()) continue;
    packed.linesContaining(needle, found);
    std::vector<uint32_t> expected;
    for (size_t k = 0; k < given.size(); ++k) {
      if (asciiLowercased(given[k].text).find(needle) != std::string::npos)
        expected.push_back(static_cast<uint32_t>(k));
    }
    EXPECT_EQ(found, expected) << needle;
  }
}

std::vector<Line> manyLines(size_t count, size_t textBytes) {
  std::vector<Line> lines;
  for (size_t i = 0; i < count; ++i) {
    std::string text = "Line " + std::to_string(i) + " ";
    text += std::string(textBytes, static_cast<char>('a' + i % 26));
    lines.push_back(
        {"L" + std::to_string(i + 1), i * 2.5, i * 2.5 + 2, i % 2 ? "Ann" : "Bo", text});
  }
  return lines;
}

// Starts that mostly step forward a few seconds, with long pauses, steps back and starts
// between whole milliseconds among them, some at the first line of a block.
std::vector<Line> unevenTimes(size_t count) {
  std::vector<Line> lines;
  double t = 0;
  for (size_t i = 0; i < count; ++i) {
    t += 3;
    if (i % 37 == 0 || i == 64 || i == 128) t += 100;  // more than a step holds
    double start = t;
    if (i % 23 == 0) start = t - 4.5;     // before the line ahead of it
    if (i % 31 == 0) start = t + 0.0005;  // between whole milliseconds
    lines.push_back(
        {"L" + std::to_string(i + 1), start, start + 2, "A", "line " + std::to_string(i)});
  }
  return lines;
}

// Texts holding line feeds of their own in some blocks, among blocks without.
std::vector<Line> textsWithLineFeeds() {
  std::vector<Line> lines = manyLines(200, 5);
  for (size_t i : {70, 71, 100, 127, 199}) lines[i].text = "Up\nDown " + std::to_string(i);
  lines[80].text = "\n";
  lines[81].text = "";
  lines[128].text = "Ends with a line feed\n";
  return lines;
}

TEST(LineTexts, GivesBackEveryLineExactly) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<Line> lines;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"the plain sequence", {{"L1", 0, 3, "Ann", "Hello"}, {"L2", 3.5, 7.25, "Bo", "Hi"}}},
           {"ids out of sequence",
            {{"L2", 0, 1, "A", "x"},
             {"L1", 1, 2, "A", "y"},
             {"L3", 2, 3, "A", "z"},
             {"L04", 3, 4, "A", ""},
             {"", 4, 5, "A", "w"},
             {"l6", 5, 6, "A", "v"},
             {"L7x", 6, 7, "A", "u"},
             {"seg-8", 7, 8, "A", "t"},
             {"L9", 8, 9, "A", "s"}}},
           {"times that are not whole milliseconds",
            {{"L1", 0.0001, 0.0002, "A", "a"},
             {"L2", 1.0 / 3, 2.0 / 3, "A", "b"},
             {"L3", 12.345, 12.3456, "A", "c"}}},
           {"negative, signed zero, huge and missing",
            {{"L1", -1, -0.5, "A", "a"},
             {"L2", -0.0, 0, "A", "b"},
             {"L3", 5e9, 5e9 + 1, "A", "c"},
             {"L4", 1e300, std::nullopt, "A", "d"},
             {"L5", 10, std::nullopt, "A", "e"},
             {"L6", 10, nan, "A", "f"},
             {"L7", 4294967.294, 4294967.295, "A", "g"}}},
           {"ends before the start or long after it",
            {{"L1", 10, 9, "A", "a"},
             {"L2", 10, 10 + 65.533, "A", "b"},
             {"L3", 10, 10 + 65.534, "A", "c"},
             {"L4", 10, 10 + 3600, "A", "d"}}},
           {"many blocks of lines", manyLines(300, 20)},
           {"lines too long for a block's offsets", manyLines(70, 30000)},
           {"starts out of order, after long pauses and between milliseconds", unevenTimes(300)},
           {"line feeds inside texts", textsWithLineFeeds()},
           {"capitals and other scripts",
            {{"L1", 0, 1, "王芳", "Project 預算 OK, ZYX"}, {"L2", 1, 2, "Chen Wei", "ÄÖ Ü é"}}},
       }) {
    SCOPED_TRACE(c.name);
    expectSameLines(c.lines);
  }
}

TEST(LineTexts, KeepsMoreSpeakersThanTheCompactFieldHolds) {
  std::vector<Line> lines;
  for (int i = 0; i < 40000; ++i) {
    lines.push_back({"L" + std::to_string(i + 1), i * 1.0, i + 0.5, "S" + std::to_string(i),
                     (i % 2 ? "T" : "t") + std::to_string(i)});
  }
  lines.push_back({"L40001", 0, 1, "S3", "Again"});
  expectSameLines(lines);
  const LineTexts packed(lines);
  EXPECT_EQ(packed.speakers().size(), 40000u);
  EXPECT_EQ(packed.speakerIndex(40000), 3u);
  EXPECT_EQ(packed.speakerIndex(39999), 39999u);
}

}  // namespace
}  // namespace velto
