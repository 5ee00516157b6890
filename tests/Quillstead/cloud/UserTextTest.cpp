/*
 * Table-driven checks of the user-text helpers: cutting whole user-visible characters from either
 * end of a string, decoding bytes into valid UTF-8 with bad or cut-off sequences replaced, and
 * trimming white space, including non-ASCII spaces and line ends.
 */
#include "cloud/UserText.h"

#include <gtest/gtest.h>

namespace quill {
namespace {

const std::string kAcute = "e\xCC\x81";  // e + combining acute: one character
const std::string kFamily = "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // woman ZWJ girl

TEST(UserText, CutsWholeCharactersFromEitherEnd) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t count;
    std::string first;
    std::string last;
  };
  // Each case is checked from both ends with the same count; a count past the length returns the
  // whole text, and a zero count or empty input returns an empty string.
  for (const Case& c : {
           Case{"shorter than the count", "abc", 10, "abc", "abc"},
           Case{"exact length", "abc", 3, "abc", "abc"},
           Case{"ascii", "abcdef", 2, "ab", "ef"},
           Case{"zero", "abc", 0, "", ""},
           Case{"empty", "", 5, "", ""},
           Case{"combining marks stay with their letter", kAcute + kAcute + "x", 2, kAcute + kAcute,
                kAcute + "x"},
           Case{"joined emoji is one character", "a" + kFamily + "b", 2, "a" + kFamily,
                kFamily + "b"},
           Case{"CR LF is one character", "x\r\ny", 2, "x\r\n", "\r\ny"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(graphemePrefix(c.text, c.count), c.first);
    EXPECT_EQ(graphemeSuffix(c.text, c.count), c.last);
  }
}

TEST(UserText, DecodingReplacesInvalidBytes) {
  EXPECT_EQ(decodeUTF8("ok"), "ok");
  EXPECT_EQ(decodeUTF8("a\xFF"
                                   "b"),
            "a\xEF\xBF\xBD"
            "b");
  // A multi-byte sequence cut off at the end becomes one replacement, not one per byte.
  EXPECT_EQ(decodeUTF8("cut \xE2\x82"), "cut \xEF\xBF\xBD");
  // Embedded NUL bytes are valid and kept; the explicit length keeps them in both strings.
  EXPECT_EQ(decodeUTF8(std::string("nul\0in", 6)), std::string("nul\0in", 6));
}

TEST(UserText, TrimsWhiteSpaceAndLineEnds) {
  EXPECT_EQ(trimWhiteSpace("  3.13.1\n"), "3.13.1");
  EXPECT_EQ(trimWhiteSpace("\t\r\n3.12\xC2\xA0\xE2\x80\xA8"), "3.12");  // NBSP, U+2028
  EXPECT_EQ(trimWhiteSpace("a b"), "a b");
  EXPECT_EQ(trimWhiteSpace(" \n "), "");
}

}  // namespace
}  // namespace quill
