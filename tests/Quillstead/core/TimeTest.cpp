/*
 * Checks the ISO 8601 text form of wall-clock times. formatISO8601 and formatISO8601Millis always
 * render UTC with a trailing Z, and parseISO8601 reads Z or numeric offsets back to one instant,
 * returning nullopt for any malformed text. A final round-trip test ties the formatters and the
 * parser together. The helper `at` names each instant by its seconds and milliseconds from the
 * epoch.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/Time.h"

using namespace std::chrono;

namespace quill {
namespace {

// Adds the milliseconds before the cast, so a negative second with positive millis lands between:
// at(-1, 500) is half a second before the epoch, not 1.5 s.
WallTime at(long long seconds, long long millis = 0) {
  return WallTime(
      duration_cast<WallTime::duration>(std::chrono::seconds(seconds) + milliseconds(millis)));
}

TEST(Time, FormatsUtcWithZ) {
  struct Case {
    const char* name;
    WallTime time;
    std::string whole, millis;
  };
  for (const Case& c : {
           // The whole-second form drops the fraction: .999 still prints :50. Before 1970 the
           // seconds floor toward the earlier second, so at(-1, 500) prints 23:59:59.500 of the
           // day before, not 00:00:00.
           Case{"epoch", at(0), "1970-01-01T00:00:00Z", "1970-01-01T00:00:00.000Z"},
           Case{"fraction dropped, not rounded", at(1796157110, 999), "2026-12-01T20:31:50Z",
                "2026-12-01T20:31:50.999Z"},
           Case{"leap day", at(1709164800), "2024-02-29T00:00:00Z", "2024-02-29T00:00:00.000Z"},
           Case{"before 1970", at(-1, 500), "1969-12-31T23:59:59Z", "1969-12-31T23:59:59.500Z"},
       }) {
    // Labels each failure with its case name; otherwise every loop pass reports the same lines.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(formatISO8601(c.time), c.whole);
    EXPECT_EQ(formatISO8601Millis(c.time), c.millis);
  }
}

TEST(Time, ParsesIsoTimes) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<WallTime> expected;
  };
  for (const Case& c : {
           // Offsets are subtracted to reach UTC, so +02:00 at 22:31:50 and -0530 at 15:01:50 both
           // give the Z instant. The ten-digit fraction keeps only nanoseconds before the cast to
           // WallTime precision. Every text without a zone, with trailing text, an empty fraction
           // or a space separator is rejected.
           Case{"Z", "2026-12-01T20:31:50Z", at(1796157110)},
           Case{"fraction", "2026-12-01T20:31:50.250Z", at(1796157110, 250)},
           Case{"long fraction", "2026-12-01T20:31:50.1234567891Z",
                at(1796157110) + duration_cast<WallTime::duration>(nanoseconds(123456789))},
           Case{"positive offset", "2026-12-01T22:31:50+02:00", at(1796157110)},
           Case{"negative offset without colon", "2026-12-01T15:01:50-0530", at(1796157110)},
           Case{"lowercase", "2026-12-01t20:31:50z", at(1796157110)},
           Case{"no zone", "2026-12-01T20:31:50", std::nullopt},
           Case{"date only", "2026-12-01", std::nullopt},
           Case{"bad month", "2026-13-01T00:00:00Z", std::nullopt},
           Case{"bad day", "2026-02-30T00:00:00Z", std::nullopt},
           Case{"bad hour", "2026-12-01T24:00:00Z", std::nullopt},
           Case{"trailing text", "2026-12-01T20:31:50Z ", std::nullopt},
           Case{"empty fraction", "2026-12-01T20:31:50.Z", std::nullopt},
           Case{"space separator", "2026-12-01 20:31:50Z", std::nullopt},
           Case{"empty", "", std::nullopt},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parseISO8601(c.text), c.expected);
  }
}

TEST(Time, FormattedTimesParseBack) {
  // Each instant must survive format then parse, once in whole seconds and once with 123 ms
  // through the millisecond form, which is the only one that keeps the fraction.
  for (long long seconds : {0LL, 951782400LL, 1796157110LL, 4102444799LL}) {
    SCOPED_TRACE(seconds);
    EXPECT_EQ(parseISO8601(formatISO8601(at(seconds, 0))), at(seconds));
    EXPECT_EQ(parseISO8601(formatISO8601Millis(at(seconds, 123))), at(seconds, 123));
  }
}

}  // namespace
}  // namespace quill
