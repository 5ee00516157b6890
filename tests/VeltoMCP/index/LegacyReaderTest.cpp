/*
 * Checks the readers for older meeting records. Transcript markdown becomes timed speaker lines,
 * digest markdown becomes items labelled by their heading path, and lineAtTime picks the line
 * running at a given moment. readLegacyMeeting runs against a temporary home folder: it must read
 * a digest only from the record's own folder, report a non-object meeting.json by its path, and
 * reject a transcript that is not UTF-8. It must also build the date and start text from the
 * record's fields or its id. Each table case runs under SCOPED_TRACE so a failure names its case.
 */
#include <gtest/gtest.h>

#include "../TempHome.h"
#include "index/Sources.h"

namespace velto::Sources {
namespace {

using velto::testing::TempHome;

// Renders lines as one comparable string, one per line: id, start and end cut to the first five
// characters of std::to_string's six-decimal form, then speaker and text. A missing end prints as
// -1.00.
std::string linesText(const std::vector<Meeting::Line>& lines) {
  std::string out;
  for (const auto& l : lines) {
    // For example 10.0 gives "10.000000" and shows as 10.00, 5.0 shows as 5.000 and 3723.0 as
    // 3723., which is why the expected strings differ in decimals.
    out += l.id + " " + std::to_string(l.tStart).substr(0, 5) + "-" +
           std::to_string(l.tEnd.value_or(-1)).substr(0, 5) + " " + l.speaker + ": " + l.text +
           "\n";
  }
  return out;
}

// An "@name" header followed by two spaces and a clock opens a line, and the text under it joins
// into that line. The end is estimated from the text: the short texts here get three seconds and a
// forty-character text twelve. The end is then cut at the next header's start or at the given
// duration. Without a duration, the last line ends where it starts.
TEST(TranscriptMarkdown, TurnsHeadersIntoTimedLines) {
  // Long enough to get more than the three seconds the short texts get: starting at 10 it ends at
  // 22, or at 15 when the duration is 15.
  const std::string forty(40, 'x');
  struct Case {
    const char* name;
    std::string text;
    std::optional<double> duration;
    std::string expected;
  };
  for (const Case& c : {
           Case{"length estimate bounded by the next header",
                "@A  0:10\n" + forty + "\n@B  0:30\nhello\n", std::nullopt,
                "L1 10.00-22.00 A: " + forty + "\nL2 30.00-30.00 B: hello\n"},
           Case{"short line lasts three seconds", "@A  0:10\nhello\n@B  1:00\nx\n", 120.0,
                "L1 10.00-13.00 A: hello\nL2 60.00-63.00 B: x\n"},
           Case{"last line ends at most at the duration", "@A  0:10\n" + forty + "\n", 15.0,
                "L1 10.00-15.00 A: " + forty + "\n"},
           Case{"two headers in a row", "@A  0:05\nfirst\n@B  0:07\n@C  0:20\nthird\n",
                std::nullopt, "L1 5.000-7.000 A: first\nL2 20.00-20.00 C: third\n"},
           Case{"CR LF line ends", "@A  0:05\r\nfirst\r\n\r\nmore\r\n@B  0:20\r\nsecond\r\n",
                std::nullopt, "L1 5.000-8.000 A: first more\nL2 20.00-20.00 B: second\n"},
           Case{"labels map to names unconverted, others convert",
                "@Host  0:00\n会议\n@张三  0:10\n记录\\n\n@\\Host\\  0:20\nx\n", std::nullopt,
                "L1 0.000-3.000 王会: 會議\nL2 10.00-13.00 張三: 記錄n\nL3 20.00-20.00 王会: x\n"},
           Case{"text before the first header is dropped", "intro\n\n@A  1:02:03\n  said  \n",
                std::nullopt, "L1 3723.-3723. A: said\n"},
           Case{"one space before the clock is text", "@A 0:05\nx\n", std::nullopt, ""},
       }) {
    SCOPED_TRACE(c.name);
    // Every case gets the same label table mapping Host to 王会. The duration, when given, caps the
    // last line's end.
    EXPECT_EQ(linesText(parseTranscriptMarkdown(c.text, {{"Host", "王会"}}, c.duration)),
              c.expected);
  }
}

// Renders digest items as id, bracketed heading path, text and the item's time as whole seconds,
// or "none" when it has no time.
std::string digestText(const std::vector<Meeting::Digest>& items) {
  std::string out;
  for (const auto& d : items) {
    out += d.id + " [" + d.section + "] " + d.text + " @" +
           (d.t ? std::to_string(static_cast<int>(*d.t)) : "none") + "\n";
  }
  return out;
}

// Headings of one, two or three hashes open a section here, while five hashes or a leading space
// leave the line as text. The label joins level-2 and deeper headings with " / ", while a level-1
// title labels only the text directly under it. Text before any heading is dropped. The first
// clock in a section gives its time: 12:05 is 12×60+5 = 725. A clock inside a longer digit run
// such as 2024:12:30 is skipped, so 0:20 is used instead.
TEST(DigestMarkdown, SectionsByHeadingPath) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  for (const Case& c : {
           Case{"heading paths",
                "lost\n# Title\nintro\n## Decisions\nat 12:05 and 13:10\n### Budget\nb\n",
                "D1 [Title] intro @none\nD2 [Decisions] at 12:05 and 13:10 @725\n"
                "D3 [Decisions / Budget] b @none\n"},
           Case{"title alone does not reach deeper paths", "# T\n### Deep\nd\n",
                "D1 [Deep] d @none\n"},
           Case{"five hashes and indented hashes are text", "## S\n##### Notes\n ## not\n",
                "D1 [S] ##### Notes\n## not @none\n"},
           Case{"empty sections give nothing, numbering follows", "## A\n\n## B\nx\n",
                "D1 [B] x @none\n"},
           Case{"clock inside digits is no time", "## A\nsum 2024:12:30 then 0:20\n",
                "D1 [A] sum 2024:12:30 then 0:20 @20\n"},
           Case{"CR LF line ends", "## A\r\none\r\ntwo\r\n## A\r\nagain\r\n",
                "D1 [A] one\ntwo @none\nD2 [A] again @none\n"},
       }) {
    // A section with no text yields no item and uses no number, and a repeated heading starts a
    // new item rather than joining the earlier one.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(digestText(parseDigestMarkdown(c.text)), c.expected);
  }
}

// lineAtTime returns the id of the last line whose start is at or before t. A t before every start
// falls back to the first line, and a text t, no t or no lines give JSON null.
TEST(LineAtTime, LastLineStartedByThen) {
  const std::vector<Meeting::Line> lines = {{"L1", 5, {}, "A", "a"}, {"L2", 10, {}, "B", "b"}};
  struct Case {
    const char* name;
    std::optional<JSON> t;
    std::vector<Meeting::Line> lines;
    JSON expected;
  };
  for (const Case& c :
       {Case{"before every line", JSON(1), lines, JSON("L1")},
        Case{"at a start", JSON(10.0), lines, JSON("L2")},
        Case{"between", JSON(7), lines, JSON("L1")},
        Case{"a text is no time", JSON("7"), lines, JSON()},
        Case{"none", std::nullopt, lines, JSON()}, Case{"no lines", JSON(7), {}, JSON()}}) {
    SCOPED_TRACE(c.name);
    // An absent case value becomes a null pointer, the form lineAtTime takes for a missing time.
    EXPECT_EQ(lineAtTime(c.t ? &*c.t : nullptr, c.lines), c.expected);
  }
}

// The read lists meeting.json first, then the digest it read. A digestFile that climbs out, is
// absolute or names a subfolder is replaced by the default, which for folder rec is rec-digest.md.
// An id that climbs out gives no digest, even though outside-digest.md exists two levels up.
TEST(LegacyReader, DigestFileStaysInsideTheRecordFolder) {
  struct Case {
    const char* name;
    std::string record;
    std::vector<std::string> files;  // beside meeting.json, as read
  };
  for (const Case& c : {
           Case{"plain name", R"({"digestFile":"sum.md"})", {"sum.md"}},
           Case{"climbing name falls back to the default",
                R"({"digestFile":"../../outside.md"})",
                {"rec-digest.md"}},
           Case{"absolute path falls back", R"({"digestFile":"/etc/hostname"})", {"rec-digest.md"}},
           Case{"sub folder falls back", R"({"digestFile":"sub/x.md"})", {"rec-digest.md"}},
           Case{"climbing id has no digest", R"({"id":"../../outside"})", {}},
       }) {
    SCOPED_TRACE(c.name);
    // A fresh home per case, so files written for one case cannot satisfy another.
    TempHome home;
    home.write("records/rec/meeting.json", c.record);
    home.write("records/rec/sum.md", "# S\nsum");
    home.write("records/rec/rec-digest.md", "# D\ndefault");
    home.write("records/rec/sub/x.md", "# X\nx");
    // Decoys outside the record folder, reachable only through the climbing names; their text
    // "secret" must never show up in a digest item.
    home.write("outside-digest.md", "# Secret\nsecret");
    home.write("outside.md", "# Secret\nsecret");
    const auto folder = home.path() / "records/rec";
    const Meeting m = readLegacyMeeting(folder, home.path());
    std::vector<std::string> expected = {(folder / "meeting.json").string()};
    for (const auto& f : c.files) expected.push_back((folder / f).string());
    EXPECT_EQ(m.files, expected);
    // legacyMeetingFiles, given the meeting.json path, must count the same files that the full
    // read listed.
    EXPECT_EQ(legacyMeetingFiles((folder / "meeting.json").string()).files.size(), expected.size());
    for (const auto& d : m.digest) EXPECT_NE(d.text, "secret");
  }
}

// A meeting.json holding an array is refused with a ReadError naming the file, and a transcript
// with invalid UTF-8 makes the read throw.
TEST(LegacyReader, ErrorsAndStartTexts) {
  TempHome home;
  home.write("records/bad/meeting.json", "[]");
  try {
    readLegacyMeeting(home.path() / "records/bad", home.path());
    // Reached only if the read did not throw.
    ADD_FAILURE() << "read";
  } catch (const ReadError& e) {
    EXPECT_EQ(e.message(),
              (home.path() / "records/bad/meeting.json").string() + " is not a JSON object");
  }
  home.write("records/latin1/meeting.json", "{}");
  // A lone byte 0xE9 is not a valid UTF-8 sequence, so reading this transcript must throw.
  home.write("records/latin1/transcript.md", "@A  0:01\ncaf\xE9\n");
  EXPECT_THROW(readLegacyMeeting(home.path() / "records/latin1", home.path()), std::runtime_error);

  struct Case {
    const char* name;
    std::string record;
    std::optional<std::string> date;
    std::optional<std::string> startedAt;
  };
  // startedAt is the date and the time joined by a space. " 14:30" is trimmed, only 14:30 is kept
  // from "14:30 UTC", and a blank time leaves just the date. A missing date is taken from a
  // leading yyyy-mm-dd in the id, and an empty date with no usable id gives neither value.
  for (const Case& c : {
           Case{"date and time", R"({"date":"2024-03-07","time":"14:30 UTC"})", "2024-03-07",
                "2024-03-07 14:30"},
           Case{"time without a date stands alone", R"({"time":" 14:30"})", std::nullopt, "14:30"},
           Case{"date from the id", R"({"id":"2024-02-01-sync","time":"9:00"})", "2024-02-01",
                "2024-02-01 9:00"},
           Case{"blank time", R"({"date":"2024-03-07","time":"  "})", "2024-03-07", "2024-03-07"},
           Case{"nothing", R"({"date":""})", std::nullopt, std::nullopt},
       }) {
    SCOPED_TRACE(c.name);
    home.write("records/t/meeting.json", c.record);
    const Meeting m = readLegacyMeeting(home.path() / "records/t", home.path());
    EXPECT_EQ(m.date, c.date);
    EXPECT_EQ(m.startedAt, c.startedAt);
  }
}

}  // namespace
}  // namespace velto::Sources
