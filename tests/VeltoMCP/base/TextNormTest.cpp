/*
 * Table-driven tests of the notes server's text helpers, which are all free functions called
 * directly with no shared state. They cover: regex group extraction and the shared patterns;
 * simplified-to-traditional conversion and search variants; ASCII and Unicode case; clock text in
 * both directions; folder slugs; quoted lists and trimming; grapheme and scalar counts; clipping;
 * UTF-8 repair; and printable quoting. utf8Of is a local encoder used to sweep whole code point
 * blocks through toTraditional.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/Pattern.h"
#include "base/Slug.h"
#include "base/TextNorm.h"

namespace velto {
namespace {

using Groups = std::optional<std::vector<std::string>>;

// The search is not anchored, so a date inside text is found and only the first of two is
// returned. A group that took no part gives an empty string: "zab" yields "ab", "a", "", "b". The
// uuid and month-day patterns only match at the start, and the date pattern accepts full-width
// digits.
TEST(FirstMatchGroups, GivesWholeMatchThenEveryGroup) {
  const Pattern optionalGroup{"(a)(x)?(b)"};
  struct Case {
    const char* name;
    std::string text;
    const Pattern& pattern;
    Groups expected;
  };
  for (const Case& c : {
           Case{"date in a text", "notes 2024-03-07 final", isoDatePattern(),
                std::vector<std::string>{"2024-03-07", "2024", "03", "07"}},
           Case{"no date", "notes final", isoDatePattern(), std::nullopt},
           Case{"first of two dates", "2024-01-02 then 2025-03-04", isoDatePattern(),
                std::vector<std::string>{"2024-01-02", "2024", "01", "02"}},
           Case{"group that took no part", "zab", optionalGroup,
                std::vector<std::string>{"ab", "a", "", "b"}},
           Case{"full-width digits are digits", "２０２４-０３-０７", isoDatePattern(),
                std::vector<std::string>{"２０２４-０３-０７", "２０２４", "０３", "０７"}},
           Case{"uuid either case", "0A1b2c3D-0000-4000-8000-00000000000f", anyCaseUuidPattern(),
                std::vector<std::string>{"0A1b2c3D-0000-4000-8000-00000000000f"}},
           Case{"uuid with a space before", " 0a1b2c3d-0000-4000-8000-00000000000f",
                anyCaseUuidPattern(), std::nullopt},
           Case{"month-day prefix", "03-15-kickoff", monthDayPrefixPattern(),
                std::vector<std::string>{"03-15-", "03", "15"}},
           Case{"month-day not at the start", "x03-15-kickoff", monthDayPrefixPattern(),
                std::nullopt},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(firstMatchGroups(c.text, c.pattern), c.expected);
  }
}

// A speaker header needs at least two spaces, ideographic ones included, before a clock with at
// most two hour digits. Trailing spaces are allowed, and the name may hold single spaces. The
// clock pattern rejects runs of four parts and a year before it. A heading has one to four hashes
// and a space, on one line.
TEST(SharedPatterns, SpeakerHeaderClockAndHeading) {
  struct Case {
    const char* name;
    std::string text;
    const Pattern& pattern;
    Groups expected;
  };
  const std::string ideographicSpaces = "\u3000\u3000";
  for (const Case& c : {
           Case{"header", "@Host  0:12:05", speakerHeaderPattern(),
                std::vector<std::string>{"@Host  0:12:05", "Host", "0:12:05"}},
           Case{"header with ideographic spaces", "@张 三" + ideographicSpaces + "12:30",
                speakerHeaderPattern(),
                std::vector<std::string>{"@张 三" + ideographicSpaces + "12:30", "张 三", "12:30"}},
           Case{"header with one space", "@Host 0:12:05", speakerHeaderPattern(), std::nullopt},
           Case{"header with three-digit hour", "@Host  123:00", speakerHeaderPattern(),
                std::nullopt},
           Case{"header with trailing spaces", "@A B  1:00   ", speakerHeaderPattern(),
                std::vector<std::string>{"@A B  1:00   ", "A B", "1:00"}},
           Case{"clock between words", "至 12:30 讨论", clockPattern(),
                std::vector<std::string>{"12:30", "12:30"}},
           Case{"clock run of four parts", "12:30:45:10", clockPattern(), std::nullopt},
           Case{"clock after a year", "2024:12:30", clockPattern(), std::nullopt},
           Case{"clock with seconds", "at 1:02:03.", clockPattern(),
                std::vector<std::string>{"1:02:03", "1:02:03"}},
           Case{"heading of four", "#### Topic", headingPattern(),
                std::vector<std::string>{"#### Topic", "####", "Topic"}},
           Case{"heading of five", "##### Topic", headingPattern(), std::nullopt},
           Case{"heading without space", "#Topic", headingPattern(), std::nullopt},
           Case{"heading does not cross a line", "# A\nB", headingPattern(), std::nullopt},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(firstMatchGroups(c.text, c.pattern), c.expected);
  }
}

// Each scalar is looked up once. In the "no chained lookups" row, 幺 maps to 么, and that 么 is not
// converted again to 麼. Scalars without an entry and bytes that are not UTF-8 pass through
// unchanged.
TEST(ToTraditional, ConvertsEachScalarOnce) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  for (const Case& c : {
           Case{"meeting record", "会议记录", "會議記錄"},
           Case{"noodles keep the first character", "面条", "面條"},
           Case{"latin and digits unchanged", "Zoom call 42", "Zoom call 42"},
           Case{"empty", "", ""},
           Case{"named rows", "们个会议记录说这发后里干台着钟余准范丑条",
                "們個會議記錄說這發後裡幹臺著鍾餘準範醜條"},
           Case{"no chained lookups", "么幺苎苧", "麼么苧薴"},
           Case{"variant forms", "爲裏鍼鉢为腭颚齶", "為裡針缽為顎顎顎"},
           Case{"characters without an entry", "面只系", "面只系"},
           Case{"compatibility ideograph of 里", "\uF9E9", "裡"},
           Case{"extension B key", "\U0002003E", "\U0002005E"},
           Case{"value in extension C", "\U000206FE", "\U0002A7D6"},
           Case{"mixed text keeps other bytes", "A会\xff议", "A會\xff議"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(toTraditional(c.text), c.expected);
  }
}

// Builds only the three- and four-byte forms, so callers pass code points from U+0800 up. For
// example, U+F900 gives EF A4 80.
std::string utf8Of(char32_t c) {
  if (c < 0x10000) {
    return {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
            static_cast<char>(0x80 | (c & 0x3F))};
  }
  return {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
          static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
}

// Sweeps both compatibility ideograph blocks (512 and 544 code points) and counts those whose
// output differs. The count pins the table, so adding or removing such entries fails here.
TEST(ToTraditional, TwentyFourCompatibilityIdeographsConvert) {
  int converted = 0;
  for (const auto& [first, last] : {std::pair{0xF900, 0xFAFF}, std::pair{0x2F800, 0x2FA1F}}) {
    for (char32_t c = first; c <= static_cast<char32_t>(last); ++c) {
      const std::string text = utf8Of(c);
      if (toTraditional(text) != text) ++converted;
    }
  }
  EXPECT_EQ(converted, 24);
}

// The input always comes first. The traditional form is added only when it differs, so an empty
// query still gives one empty variant.
TEST(ToTraditional, SearchVariantsAddTheTraditionalForm) {
  EXPECT_EQ(searchVariants("meeting"), (std::vector<std::string>{"meeting"}));
  EXPECT_EQ(searchVariants("会议"), (std::vector<std::string>{"会议", "會議"}));
  EXPECT_EQ(searchVariants("會議"), (std::vector<std::string>{"會議"}));
  EXPECT_EQ(searchVariants(""), (std::vector<std::string>{""}));
}

// Only A to Z change. Letters outside ASCII keep their case, and the stray byte \xC3 passes
// through.
TEST(AsciiLowercased, ChangesOnlyAsciiLetters) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  for (const Case& c : {
           Case{"accented capital keeps its case", "ÉCOLE Zoom", "École zoom"},
           Case{"greek and full-width keep case", "ΑΒΓ ＡＢＣ Q", "ΑΒΓ ＡＢＣ q"},
           Case{"nothing to change", "已经 lower 1", "已经 lower 1"},
           Case{"bytes that are not UTF-8", std::string("A\xC3Z"), std::string("a\xC3z")},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(asciiLowercased(c.text), c.expected);
  }
}

// Each part folds in as total times 60 plus the part. "1::30" gives 90, so the empty middle part
// adds no place. A part that is not a number counts as 0 ("1:x" gives 60, and a full-width digit
// gives 0). Signs are read, so "+1:-30" gives 60 − 30 = 30.
TEST(Clock, SecondsFromText) {
  struct Case {
    const char* text;
    double expected;
  };
  for (const Case& c : {Case{"1:02:03", 3723}, Case{"12:30", 750}, Case{"5", 5}, Case{"::", 0},
                        Case{"", 0}, Case{"1::30", 90}, Case{"+1:-30", 30}, Case{"1:x", 60},
                        Case{"１:00", 0}, Case{"0:12:05", 725}}) {
    SCOPED_TRACE(c.text);
    EXPECT_DOUBLE_EQ(clockSeconds(c.text), c.expected);
  }
}

// Fractions are cut off and negatives clamp to zero. Below an hour the text is mm:ss; from an hour
// it is h:mm:ss, with hours neither padded nor capped, so 3723 gives 1:02:03. Missing, NaN,
// infinite and values too large for 64 bits give nullopt.
TEST(Clock, TextFromSeconds) {
  struct Case {
    const char* name;
    std::optional<double> seconds;
    std::optional<std::string> expected;
  };
  for (const Case& c : {
           Case{"none", std::nullopt, std::nullopt},
           Case{"zero", 0.0, "00:00"},
           Case{"fraction truncated", 75.9, "01:15"},
           Case{"just under an hour", 3599.99, "59:59"},
           Case{"an hour", 3600.0, "1:00:00"},
           Case{"hours minutes seconds", 3723.0, "1:02:03"},
           Case{"a hundred hours", 360000.0, "100:00:00"},
           Case{"negative", -5.0, "00:00"},
           Case{"not a number", std::numeric_limits<double>::quiet_NaN(), std::nullopt},
           Case{"infinite", std::numeric_limits<double>::infinity(), std::nullopt},
           Case{"beyond 64 bits", 1e19, std::nullopt},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(clockText(c.seconds), c.expected);
  }
}

// ASCII letters and digits, lowered, are kept, along with the U+4E00 to U+9FFF block inclusive.
// Every other run becomes one hyphen, and the ends are trimmed: "Ünïcode" becomes "-n-code" and
// then "n-code". An empty result becomes "meeting". The cut to 60 comes after joining, so 59
// letters plus "-x" keep the hyphen.
TEST(Slug, FolderNamesAndTitles) {
  const std::string seventy(70, 'A');
  const std::string fiftyNine(59, 'w');
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  for (const Case& c : {
           Case{"title with punctuation", "  Weekly Sync: Q3 / 2024!  ", "weekly-sync-q3-2024"},
           Case{"chinese words", "会议 记录", "会议-记录"},
           Case{"only separators", "!!!", "meeting"},
           Case{"empty", "", "meeting"},
           Case{"precomposed letters are separators", "Ünïcode", "n-code"},
           Case{"kana are separators", "テスト", "meeting"},
           Case{"cut to sixty", seventy, std::string(60, 'a')},
           Case{"cut can leave a hyphen", fiftyNine + " x", fiftyNine + "-"},
           Case{"range ends are kept", "\u4E00x\u9FFF", "\u4E00x\u9FFF"},
           Case{"extension B is a separator", "a\U00020000b", "a-b"},
           Case{"dated folder", "2024-05-02-standup", "2024-05-02-standup"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Sources::slug(c.text), c.expected);
  }
}

TEST(QuotedList, QuotesAndJoins) {
  EXPECT_EQ(quotedList({}), "[]");
  EXPECT_EQ(quotedList({"private"}), "['private']");
  EXPECT_EQ(quotedList({"private", "shared"}), "['private', 'shared']");
}

// trimWhitespace removes spaces, tabs, ideographic and no-break spaces but keeps line breaks. That
// is why a text that starts and ends with a break comes back whole from it.
TEST(Trim, WhitespaceAndLineBreaks) {
  struct Case {
    const char* name;
    std::string text;
    std::string horizontal;
    std::string withBreaks;
  };
  for (const Case& c : {
           Case{"spaces and tabs", " \tword\t ", "word", "word"},
           Case{"ideographic and no-break spaces", "\u3000\u00A0词\u3000", "词", "词"},
           Case{"line breaks only go with the second", "\r\n word \n", "\r\n word \n", "word"},
           Case{"inner space kept", "  a b  ", "a b", "a b"},
           Case{"all space", " \u3000 ", "", ""},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trimWhitespace(c.text), c.horizontal);
    EXPECT_EQ(trimWhitespaceAndNewlines(c.text), c.withBreaks);
  }
}

// The skin-tone emoji is one grapheme but two scalars. e plus a combining acute is one grapheme of
// two scalars.
TEST(UnicodeCounts, GraphemesScalarsAndCase) {
  EXPECT_EQ(graphemeCount("e\u0301a"), 2u);
  EXPECT_EQ(graphemeCount("👍🏽会"), 2u);
  EXPECT_EQ(graphemeCount(""), 0u);
  EXPECT_EQ(scalarCount("e\u0301a"), 3u);
  EXPECT_EQ(unicodeLowercased("ÄLPHA Ω"), "älpha ω");
  EXPECT_EQ(canonicalComposed("e\u0301"), "\u00E9");
  EXPECT_EQ(validUtf8("a\xFFz"), "a\uFFFDz");
}

// When the text has more than `most` units, the first `most` are kept and the marker is appended
// without counting toward the limit. In character mode a combining accent stays with its letter,
// and in scalar mode it can be split off. Called without a marker, the clip adds nothing.
TEST(ClipText, KeepsWholeScalarsOrCharactersAndMarksACut) {
  struct Case {
    const char* name;
    std::string text;
    size_t most;
    TextUnit unit;
    std::string clipped;
  };
  const std::string accents = "e\u0301e\u0301e\u0301";  // three characters, six scalars
  for (const Case& c : {
           Case{"short text unchanged", "abc", 3, TextUnit::Character, "abc"},
           Case{"one over", "abcd", 3, TextUnit::Character, "abc\u2026"},
           Case{"accent stays on its letter", accents, 2, TextUnit::Character,
                "e\u0301e\u0301\u2026"},
           Case{"exactly as many characters as scalars allowed", accents, 3, TextUnit::Character,
                accents},
           Case{"scalars split a character", accents, 3, TextUnit::Scalar, "e\u0301e\u2026"},
           Case{"ideographs by scalar", "\u4E2D\u6587\u5B57", 2, TextUnit::Scalar,
                "\u4E2D\u6587\u2026"},
           Case{"emoji sequence is one character", "\U0001F44D\U0001F3FD\u4F1A!", 1,
                TextUnit::Character, "\U0001F44D\U0001F3FD\u2026"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(clipText(c.text, c.most, c.unit, "\u2026"), c.clipped);
  }
  EXPECT_EQ(clipText("abcd", 2, TextUnit::Scalar), "ab");
}

// A byte that cannot start or continue a valid sequence gets its own U+FFFD. C0 80 gives two, ED
// A0 80 gives three and F4 90 80 80 gives four. A valid prefix cut off at the end gives just one.
TEST(ValidUtf8, ReplacesEachIllFormedSequenceOnce) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string valid;
  };
  for (const Case& c : {
           Case{"valid kept", "a\u00E9\u4E2D\U0001F600", "a\u00E9\u4E2D\U0001F600"},
           Case{"stray continuation",
                "a\x80"
                "b",
                "a\uFFFD"
                "b"},
           Case{"truncated at the end", "a\xE4\xB8", "a\uFFFD"},
           Case{"overlong", "\xC0\x80", "\uFFFD\uFFFD"},
           Case{"surrogate", "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
           Case{"beyond U+10FFFF", "\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(validUtf8(c.bytes), c.valid);
  }
  // The offset is in bytes. It gives nullopt at a continuation byte or at the end.
  EXPECT_EQ(scalarAt("a\u0301", 1), std::optional<char32_t>(0x301));
  EXPECT_EQ(scalarAt("a\x80", 1), std::nullopt);
  EXPECT_EQ(scalarAt("a", 1), std::nullopt);
}

// Controls, DEL, C1, direction overrides, private use and ill-formed bytes become U+FFFD. Tabs and
// line breaks become spaces, so "\r\n" gives two, while the zero-width joiner inside an emoji
// stays. The limit counts bytes of output and not the marker: "ab中" is 5 bytes, so with a limit of
// 4 the ideograph is dropped whole.
TEST(PrintableText, QuotedTextShowsOnlyPrintableCharactersOnOneLine) {
  struct Case {
    const char* name;
    std::string bytes;
    size_t most;
    std::string printable;
  };
  for (const Case& c : {
           Case{"plain and CJK kept", "ok \u4E2D\u6587 \u00E9", 60, "ok \u4E2D\u6587 \u00E9"},
           Case{"escape sequence of a terminal", "a\x1B[2Jb\x07", 60, "a\uFFFD[2Jb\uFFFD"},
           Case{"NUL and DEL", std::string("a\0b\x7F", 4), 60, "a\uFFFDb\uFFFD"},
           Case{"C1 control", "a\u009Bb", 60, "a\uFFFDb"},
           Case{"line breaks and tabs become spaces", "a\r\nb\tc\u2028d", 60, "a  b c d"},
           Case{"direction override", "abc\u202Efed", 60, "abc\uFFFDfed"},
           Case{"private use", "a\uE000", 60, "a\uFFFD"},
           Case{"joiner inside an emoji kept", "\U0001F469\u200D\U0001F4BB", 60,
                "\U0001F469\u200D\U0001F4BB"},
           Case{"ill-formed UTF-8", "a\xFF\xC0\x80z", 60, "a\uFFFD\uFFFD\uFFFDz"},
           Case{"gzip magic", std::string("\x1F\x8B\x08\x00", 4), 60, "\uFFFD\uFFFD\uFFFD\uFFFD"},
           Case{"a character across the limit is left out whole", "ab\u4E2D", 4, "ab\u2026"},
           Case{"a cut at a character boundary", "ab\u4E2Dc", 5, "ab\u4E2D\u2026"},
           Case{"exactly the limit", "abcd", 4, "abcd"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(printableText(c.bytes, c.most, "\u2026"), c.printable);
  }
}

}  // namespace
}  // namespace velto
