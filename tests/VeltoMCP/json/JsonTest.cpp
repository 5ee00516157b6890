/*
 * Tests the JSON reader, writer, value type and atomic file writer. The reader tests pin exact
 * error texts with byte offsets, the 512-level depth cap and the reader's leniencies. They also
 * cover how bad surrogates and bad UTF-8 become U+FFFD, and a streaming parse that hands one array
 * member's object elements to a sink. The writer tests pin number text, escaping and indentation,
 * and check that parseJSON reads the output back to an equal value. The file tests check folder
 * creation, file mode, and cleanup of temporaries left by dead writers.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>

#include "../TestFiles.h"
#include "json/Json.h"

namespace velto {
namespace {

namespace fs = std::filesystem;

// Reduces a parse to its error text, or to "<ok>", so a case that parses by mistake still gives a
// string to compare.
std::string errorOf(std::string_view doc) {
  JSONParseResult r = parseJSON(doc);
  return r.ok() ? std::string("<ok>") : r.error().message;
}

// For numbers, the offset is the end of the whole scanned token. For example, "1.2.3" is taken as
// one five-byte token and reported at byte 5, and a lone "-" at byte 1. A byte-order mark,
// Infinity and NaN are rejected as unexpected characters. 1e999 is a bad number because it
// overflows.
TEST(JsonReader, ReportsFirstFaultWithByteOffset) {
  struct Case {
    std::string doc;
    std::string error;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"", "unexpected end at byte 0"},
           {"   ", "unexpected end at byte 3"},
           {"\f1", "unexpected character at byte 0"},
           {"\xEF\xBB\xBF{}", "unexpected character at byte 0"},
           {"1 2", "trailing characters at byte 2"},
           {"truex", "trailing characters at byte 4"},
           {"{\"a\":1,}", "expected a key at byte 7"},
           {"[1,]", "unexpected character at byte 3"},
           {"{\"a\" 1}", "expected : at byte 5"},
           {"[1 2]", "expected , or ] at byte 3"},
           {"[1", "unexpected end in array at byte 2"},
           {"{\"a\":1", "unexpected end in object at byte 6"},
           {"{\"a\":1 2}", "expected , or } at byte 7"},
           {"{", "expected a key at byte 1"},
           {"[", "unexpected end at byte 1"},
           {"{\"a\":", "unexpected end at byte 5"},
           {"tru", "expected true at byte 0"},
           {"nul", "expected null at byte 0"},
           {"\"\\u+041\"", "bad \\u escape at byte 3"},
           {"\"\\u12", "bad \\u escape at byte 3"},
           {"\"\\q\"", "bad escape at byte 3"},
           {"\"abc", "unterminated string at byte 4"},
           {"\"ab\\", "unterminated string at byte 4"},
           {"-", "bad number - at byte 1"},
           {"1.2.3", "bad number 1.2.3 at byte 5"},
           {"1e", "bad number 1e at byte 2"},
           {"--1", "bad number --1 at byte 3"},
           {"Infinity", "unexpected character at byte 0"},
           {"NaN", "unexpected character at byte 0"},
           {"-Infinity", "bad number - at byte 1"},
           {"1e999", "bad number 1e999 at byte 5"},
       }) {
    SCOPED_TRACE(c.doc);
    EXPECT_EQ(errorOf(c.doc), c.error);
  }
}

// 512 levels parse. The 513th bracket, at offset 512, fails. The hostile input has no closing
// brackets at all, so the depth error must come before any end-of-input error.
TEST(JsonReader, CapsNestingDepthWithAParseError) {
  std::string ok(512, '[');
  ok += std::string(512, ']');
  EXPECT_TRUE(parseJSON(ok).ok());
  std::string deep(513, '[');
  deep += std::string(513, ']');
  EXPECT_EQ(errorOf(deep), "nesting deeper than 512 levels at byte 512");
  // Far deeper input must fail the same way rather than exhaust the stack.
  std::string hostile(1'000'000, '[');
  EXPECT_NE(errorOf(hostile).find("nesting deeper than 512 levels"), std::string::npos);
}

// The reader accepts leading zeros, a plus sign, and a bare leading or trailing dot, as well as
// raw newlines and tabs inside strings. Numbers without a fraction or exponent stay integers
// unless they exceed int64, in which case they become doubles. Unpaired surrogates become U+FFFD.
// Invalid UTF-8 is replaced byte by byte, so the three encoded-surrogate bytes give three
// replacements.
TEST(JsonReader, ReadsValuesOfEveryCase) {
  struct Case {
    std::string doc;
    JSON value;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"01", JSON(1)},
           {"-0", JSON(0)},
           {"1.0", JSON(1.0)},
           {"1e2", JSON(100.0)},
           {"+1", JSON(1.0)},
           {".5", JSON(0.5)},
           {"1.", JSON(1.0)},
           {"9223372036854775807", JSON(int64_t{9223372036854775807})},
           {"9223372036854775808", JSON(9223372036854775808.0)},
           {"\"\\uD83D\\uDE00\"", JSON("\U0001F600")},
           {"\"\\uD800x\"", JSON("\uFFFDx")},
           {"\"\\uDC00\"", JSON("\uFFFD")},
           {"\"\\uD800\\u0041\"", JSON("\uFFFDA")},
           {"\"\\u0000\"", JSON(std::string(1, '\0'))},
           {"\"\\u00e9\"", JSON("é")},
           {"\"\\u00E9\"", JSON("é")},
           {"\"a\nb\tc\"", JSON("a\nb\tc")},
           {"\"\xFF\"", JSON("\uFFFD")},
           {"\"\xE2\x82\"", JSON("\uFFFD")},
           {"\"\xED\xA0\x80\"", JSON("\uFFFD\uFFFD\uFFFD")},
           {" [true , null]\r\n", JSON(JSONArray{JSON(true), JSON(nullptr)})},
       }) {
    SCOPED_TRACE(c.doc);
    JSONParseResult r = parseJSON(c.doc);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r.value(), c.value);
  }
}

TEST(JsonReader, OutOfRangeDoublesAreRefusedNotInfinite) {
  // Either outcome is allowed for the magnitude; an infinity must never enter a value.
  EXPECT_FALSE(parseJSON("[1e400]").ok());
  EXPECT_FALSE(parseJSON("-1e400").ok());
  // Underflow toward zero is refused just like overflow.
  EXPECT_FALSE(parseJSON("1e-999").ok());
}

TEST(JsonReader, RepeatedNameKeepsFirstPlaceAndLastValue) {
  // A repeated name keeps the position of its first appearance and the value of its last.
  JSONParseResult r = parseJSON("{\"a\":1,\"b\":2,\"a\":3}");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().asObject()->keys(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(writeJSON(r.value()), "{\"a\":3,\"b\":2}");
}

// Every double is written with a decimal point or an exponent so it reads back as a double, not an
// integer. 1e15 is still written out in full, while 1e20 switches to exponent form with a sign and
// at least two exponent digits.
TEST(JsonWriter, NumberTexts) {
  struct Case {
    double value;
    std::string text;
  };
  for (const Case& c : std::initializer_list<Case>{
           {1.0, "1.0"},
           {100.0, "100.0"},
           {0.25, "0.25"},
           {1234.5, "1234.5"},
           {-2.5, "-2.5"},
           {0.0, "0.0"},
           {-0.0, "-0.0"},
           {1e20, "1e+20"},
           {1e-5, "1e-05"},
           {1.5e20, "1.5e+20"},
           {0.0001, "0.0001"},
           {1e15, "1000000000000000.0"},
           {1.7976931348623157e308, "1.7976931348623157e+308"},
           {5e-324, "5e-324"},
           {0.1, "0.1"},
           {3600.0, "3600.0"},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(numberText(c.value), c.text);
    // Every text reads back to the same double.
    JSONParseResult back = parseJSON(c.text);
    ASSERT_TRUE(back.ok());
    ASSERT_TRUE(back.value().isDouble());
    EXPECT_EQ(*back.value().asDouble(), c.value);
  }
}

// Infinities and NaN are written as null, so the output always parses again.
TEST(JsonWriter, NonFiniteNumbersNeverReachTheOutput) {
  const double inf = std::numeric_limits<double>::infinity();
  JSON v(JSONArray{JSON(inf), JSON(-inf), JSON(std::nan(""))});
  std::string text = writeJSON(v);
  EXPECT_EQ(text, "[null,null,null]");
  EXPECT_TRUE(parseJSON(text).ok());
}

// Only the quote, the backslash and bytes below 0x20 are escaped. The slash, DEL and valid UTF-8
// pass through unchanged, and an invalid byte becomes U+FFFD.
TEST(JsonWriter, EscapesExactlyTheControlCharacters) {
  struct Case {
    std::string text;
    std::string written;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"a\"b\\c", "\"a\\\"b\\\\c\""},
           {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
           {"\x1b\x1f", "\"\\u001b\\u001f\""},
           {std::string(1, '\0'), "\"\\u0000\""},
           {"/\x7f", "\"/\x7f\""},
           {"é", "\"é\""},
           {"bad \xFF byte", "\"bad \uFFFD byte\""},
       }) {
    SCOPED_TRACE(c.written);
    EXPECT_EQ(escapeString(c.text), c.written);
  }
}

// The indent argument is the number of spaces per level, and no indent means no whitespace at all.
// Empty containers stay on one line even when indented.
TEST(JsonWriter, CompactAndIndentedForms) {
  JSON v(makeObject({{"a", 1}, {"b", JSON(JSONArray{JSON(true), JSON(nullptr)})}}));
  EXPECT_EQ(writeJSON(v), "{\"a\":1,\"b\":[true,null]}");
  EXPECT_EQ(writeJSON(v, 2), "{\n  \"a\": 1,\n  \"b\": [\n    true,\n    null\n  ]\n}");
  EXPECT_EQ(writeJSON(v, 1), "{\n \"a\": 1,\n \"b\": [\n  true,\n  null\n ]\n}");
  EXPECT_EQ(writeJSON(JSON(JSONArray{}), 2), "[]");
  EXPECT_EQ(writeJSON(JSON(JSONObject{}), 2), "{}");
  EXPECT_EQ(writeJSON(JSON(makeObject({{"e", JSON(JSONObject{})}})), 2), "{\n  \"e\": {}\n}");
}

// Each document is parsed, written compactly and with indent 2, and parsed again. The values must
// come out equal, including -0.0, the large integer and the surrogate pair.
TEST(JsonWriter, RoundTripsEveryValidInput) {
  for (const char* doc : {"{\"a\":[1,2.5,-0.0,\"x\\u0001\"],\"b\":{\"c\":null,\"d\":false}}",
                          "[1e300,-1e-300,123456789012345678,\"\\uD83D\\uDE00\"]", "\"\"", "0"}) {
    SCOPED_TRACE(doc);
    JSONParseResult first = parseJSON(doc);
    ASSERT_TRUE(first.ok());
    for (std::optional<int> indent : {std::optional<int>(), std::optional<int>(2)}) {
      JSONParseResult again = parseJSON(writeJSON(first.value(), indent));
      ASSERT_TRUE(again.ok());
      EXPECT_EQ(again.value(), first.value());
    }
  }
}

// Streaming one array member reads every document exactly as the whole tree does: the
// same faults, the same other members, and as elements the object elements of the last
// member of that name.
TEST(JsonReader, StreamedArrayMemberMatchesTheTree) {
  // restart empties what was collected, so only elements delivered after the last restart remain.
  // element turns each batch of name/value pairs into an object and moves the values in.
  struct Collect final : JSONArraySink {
    JSONArray elements;
    void restart() override { elements.clear(); }
    void element(std::vector<std::pair<std::string, JSON>>& members) override {
      JSONObject o;
      for (auto& [name, value] : members) o.set(name, std::move(value));
      elements.emplace_back(std::move(o));
    }
  };
  // Inside the element object, which sits two levels below the root, the 509 brackets of deep
  // reach exactly 512 levels, and tooDeep goes one past the cap.
  const std::string deep = std::string(509, '[') + std::string(509, ']');
  const std::string tooDeep = std::string(510, '[') + std::string(510, ']');
  for (const std::string& doc : std::vector<std::string>{
           R"({"lines":[{"id":"L1","t":1},{"id":"L2","id":"L9","x":[1,{"lines":[]}]}],"b":2})",
           R"({"a":1,"lines":[{"id":"L1"}],"lines":[{"id":"L2"},3,"x",[],{}]})",
           R"({"lines":[{"id":"L1"}],"lines":5})", R"({"lines":{"id":"L1"}})", R"({"lines":[]})",
           R"({"x":{"lines":[{"id":"nested"}]}})", R"([{"lines":[{"id":"L1"}]}])",
           R"({"lines":[{"id":"L1"},]})", R"({"lines":[{"id":"L1",}]})",
           R"({"lines":[{"id":1e999}]})", R"({"lines":[{"id":"L1"}])",
           R"({"lines":[{"id":"L1"} {"id":"L2"}]})", R"({"lines":[{"id" "L1"}]})",
           R"({"lines":[{"id":"\ud800x"}]})", R"({"lines":[{"id":"L1"}]} x)",
           R"({"lines":[{"deep":)" + deep + "}]}", R"({"lines":[{"deep":)" + tooDeep + "}]}",
           R"({"lines":[)" + deep + "]}", R"({"lines":[)" + tooDeep + "]}"}) {
    SCOPED_TRACE(doc.substr(0, 80));
    const JSONParseResult tree = parseJSON(doc);
    Collect sink;
    // The streamed result should equal the tree with the top-level "lines" array replaced by an
    // empty array, and the sink should get only its object elements. A non-array "lines", a nested
    // one, or a root that is not an object leaves the value as the tree has it.
    const JSONParseResult streamed = parseJSON(doc, "lines", sink);
    ASSERT_EQ(streamed.ok(), tree.ok());
    // On failure, only the outcome is compared, not the error message.
    if (!tree.ok()) continue;
    const JSONObject* whole = tree.value().asObject();
    if (whole == nullptr) {
      EXPECT_EQ(streamed.value(), tree.value());
      continue;
    }
    JSONObject rest = *whole;
    const JSON* lines = whole->get("lines");
    JSONArray expected;
    if (lines != nullptr && lines->isArray()) {
      for (const JSON& element : *lines->asArray())
        if (element.isObject()) expected.push_back(element);
      rest.set("lines", JSON(JSONArray{}));
    }
    EXPECT_EQ(streamed.value(), JSON(rest));
    EXPECT_EQ(JSON(sink.elements), JSON(expected));
  }
}

// Strings are truthy even when they are "0". Zero, null and empty containers are falsy, and NaN is
// truthy. intValue accepts only doubles with integral values up to the tested bound, so
// 999999999999999.0 passes and 1e15 does not. An integer never equals a double, 0.0 equals -0.0,
// NaN never equals itself, and object equality ignores key order.
TEST(JsonValue, TruthIntValueAndEquality) {
  EXPECT_TRUE(JSON("0").isTruthy());
  EXPECT_FALSE(JSON(0.0).isTruthy());
  EXPECT_TRUE(JSON(std::nan("")).isTruthy());
  EXPECT_FALSE(JSON(JSONArray{}).isTruthy());
  EXPECT_FALSE(JSON(JSONObject{}).isTruthy());
  EXPECT_FALSE(JSON(nullptr).isTruthy());

  EXPECT_EQ(JSON(3.0).intValue(), 3);
  EXPECT_EQ(JSON(3.5).intValue(), std::nullopt);
  EXPECT_EQ(JSON(1e15).intValue(), std::nullopt);
  EXPECT_EQ(JSON(true).intValue(), std::nullopt);
  EXPECT_EQ(JSON("3").intValue(), std::nullopt);
  EXPECT_EQ(JSON(999999999999999.0).intValue(), 999999999999999);

  EXPECT_FALSE(JSON(1) == JSON(1.0));
  EXPECT_TRUE(JSON(0.0) == JSON(-0.0));
  EXPECT_FALSE(JSON(std::nan("")) == JSON(std::nan("")));
  EXPECT_TRUE(JSON(makeObject({{"a", 1}, {"b", 2}})) == JSON(makeObject({{"b", 2}, {"a", 1}})));
}

// setValue with nullopt removes the key, or does nothing if the key is absent. Replacing a value
// keeps its position, and set appends new keys at the end. numberValue reads an integer as a
// double, and stringValue gives nullopt for a number.
TEST(JsonValue, SetValueKeepsOrder) {
  JSONObject o = makeObject({{"a", 1}, {"b", 2}, {"c", 3}});
  o.setValue("zz", std::nullopt);
  EXPECT_EQ(writeJSON(o), "{\"a\":1,\"b\":2,\"c\":3}");
  o.setValue("a", JSON(9));
  EXPECT_EQ(writeJSON(o), "{\"a\":9,\"b\":2,\"c\":3}");
  o.setValue("b", std::nullopt);
  EXPECT_EQ(writeJSON(o), "{\"a\":9,\"c\":3}");
  EXPECT_EQ(o.get("c")->intValue(), 3);
  o.set("d", 4);
  EXPECT_EQ(writeJSON(o), "{\"a\":9,\"c\":3,\"d\":4}");
  EXPECT_EQ(o.numberValue("a"), 9.0);
  EXPECT_EQ(o.stringValue("a"), std::nullopt);
}

TEST(JsonFile, WritesAtomicallyCreatingFoldersWithModeBeforeRename) {
  fs::path dir = fs::path(::testing::TempDir()) / "velto-json-file";
  fs::remove_all(dir);
  fs::path file = dir / "a" / "b" / "cache.json";
  // Missing parent folders are created, and indent 1 gives one space per level.
  writeJSONFile(file, 1, std::nullopt, JSON(makeObject({{"x", 1}})));
  EXPECT_EQ(velto::testing::readFile(file), "{\n \"x\": 1\n}");

  // The permissions are widened first, so the 0600 seen afterwards must come from the mode
  // argument.
  fs::permissions(file, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all);
  writeJSONFile(file, 1, mode_t{0600}, JSON(makeObject({{"x", 2}})));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No temporary file is left behind.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(file.parent_path())) ++entries;
  EXPECT_EQ(entries, 1u);
  fs::remove_all(dir);
}

// Temporaries share the name pattern ".<target>.tmp-<pid>-…". A write removes those for its own
// target whose pid is gone, and also those older than the tested age even when the pid is alive. A
// fresh one with a live pid, temporaries for another target, and unrelated files all stay.
TEST(JsonFile, AWriterRemovesTheTemporariesOfKilledWriters) {
  fs::path dir = fs::path(::testing::TempDir()) / "velto-json-stale";
  fs::remove_all(dir);
  fs::create_directories(dir);
  // A pid that is surely gone: a child that has ended and been collected.
  const pid_t gone = fork();
  ASSERT_GE(gone, 0);
  // The child leaves through _exit, so it runs none of the parent's exit handlers or test
  // teardown.
  if (gone == 0) _exit(0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  const std::string dead = ".dictionary.json.tmp-" + std::to_string(gone) + "-0-17";
  const std::string oldLive = ".dictionary.json.tmp-1-3-42";    // init lives on; a reused pid
  const std::string freshLive = ".dictionary.json.tmp-1-4-43";  // a writer at work
  const std::string otherKind = ".job-1.json.tmp-" + std::to_string(gone) + "-0-1";
  for (const std::string& name : {dead, oldLive, freshLive, otherKind, std::string("notes.txt")})
    std::ofstream(dir / name) << "{";
  // Backdating makes this one stale by age even though its pid is alive.
  fs::last_write_time(dir / oldLive, fs::file_time_type::clock::now() - std::chrono::hours(2));

  writeJSONFile(dir / "dictionary.json", 2, std::nullopt, JSON(makeObject({{"terms", 1}})));
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"dictionary.json", freshLive, otherKind, "notes.txt"}));
  fs::remove_all(dir);
}

// memberText returns the raw source text of a top-level member, so a big integer and the exponent
// spelling survive unchanged, and a string keeps its quotes and escapes. The name matches after
// unescaping, the last repeat wins, and nested members or invalid JSON give nullopt.
TEST(JsonReader, MemberTextIsTheValueAsWritten) {
  struct Case {
    const char* name;
    std::string document;
    std::optional<std::string> text;
  };
  for (const Case& c : {
           Case{"big integer", R"({"jsonrpc":"2.0","id":123456789012345678901234567890})",
                "123456789012345678901234567890"},
           Case{"exponent", R"({"id" : 1E+2 , "x":1})", "1E+2"},
           Case{"escaped name", R"({"\u0069d":-0.0})", "-0.0"},
           Case{"nested id is not the member", R"({"params":{"id":5}})", std::nullopt},
           Case{"repeated: the last", R"({"id":1,"id":2})", "2"},
           Case{"string", R"({"id":"a\"b"})", R"("a\"b")"},
           Case{"not JSON", R"({"id":1)", std::nullopt},
       }) {
    SCOPED_TRACE(c.name);
    std::optional<std::string_view> got = memberText(c.document, "id");
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, c.text);
  }
}

}  // namespace
}  // namespace velto
