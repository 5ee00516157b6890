/*
 * Checks the JSON helpers: typed getters that read one key of an object, a whole-number getter,
 * parse errors that report a position, sorted pretty and compact output that parses back to the
 * same value, and reading files with error kinds. json::parse returns a result carrying an error,
 * while Json::parse builds the expected values from text that is known to be valid.
 */
#include <gtest/gtest.h>

#include <string>

#include "../TempFolder.h"
#include "core/AtomicFile.h"
#include "core/Json.h"

namespace quill {
namespace {

using json::Json;

TEST(Json, TypedGettersNeverInsertOrGuess) {
  const Json object = Json::parse(R"({"s":"text","i":-3,"u":18446744073709551615,"d":2.5,
                                      "whole":5.0,"b":true,"n":null,"o":{"k":1},"a":[1]})");
  // The copy is compared at the end to show the lookups left the object unchanged.
  const Json before = object;
  struct Case {
    const char* key;
    std::optional<std::string> s;
    std::optional<std::int64_t> i;
    std::optional<double> d;
    std::optional<bool> b;
  };
  // Each key is read through every getter, and only the getter matching the stored type answers.
  // getDouble also reads integers, including one above the int64 range, while getInt refuses
  // doubles even when they hold a whole value.
  for (const Case& c : {
           Case{"s", "text", {}, {}, {}},
           Case{"i", {}, -3, -3.0, {}},
           Case{"u", {}, {}, 18446744073709551615.0, {}},  // too big for int64
           Case{"d", {}, {}, 2.5, {}},
           Case{"whole", {}, {}, 5.0, {}},  // a double stays a double
           Case{"b", {}, {}, {}, true},
           Case{"n", {}, {}, {}, {}},
           Case{"missing", {}, {}, {}, {}},
       }) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(json::getString(object, c.key), c.s);
    EXPECT_EQ(json::getInt(object, c.key), c.i);
    EXPECT_EQ(json::getDouble(object, c.key), c.d);
    EXPECT_EQ(json::getBool(object, c.key), c.b);
  }
  EXPECT_EQ(json::getObject(object, "o"), Json::parse(R"({"k":1})"));
  EXPECT_EQ(json::getArray(object, "a"), Json::parse("[1]"));
  EXPECT_EQ(json::getObject(object, "a"), std::nullopt);
  EXPECT_EQ(json::getString(Json::parse("[\"s\"]"), "s"), std::nullopt);  // not an object
  EXPECT_EQ(json::find(Json(), "s"), nullptr);
  EXPECT_EQ(object, before);
}

TEST(Json, AWholeNumberIsOneThatFitsWithoutAFraction) {
  const Json object = Json::parse(R"({"i":-3,"whole":5.0,"frac":2.5,"neg":-0.5,"big":9.3e18,
                                      "edge":-9223372036854775808.0,"twoTo63":9223372036854775808.0,
                                      "u":18446744073709551615,"max":9223372036854775807,
                                      "huge":1e300,"s":"7","n":null})");
  struct Case {
    const char* key;
    std::optional<std::int64_t> whole;
  };
  // getWhole accepts an integer, or a double with no fraction, that lies within int64.
  // -9223372036854775808.0 is exactly INT64_MIN and fits, while 9223372036854775808.0 is 2^63, one
  // past INT64_MAX, and is refused, as are the unsigned maximum, 9.3e18 and 1e300.
  for (const Case& c :
       {Case{"i", -3}, Case{"whole", 5}, Case{"frac", {}}, Case{"neg", {}}, Case{"big", {}},
        Case{"edge", INT64_MIN}, Case{"twoTo63", {}}, Case{"u", {}}, Case{"max", INT64_MAX},
        Case{"huge", {}}, Case{"s", {}}, Case{"n", {}}, Case{"missing", {}}}) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(json::getWhole(object, c.key), c.whole);
  }
}

TEST(Json, ParseErrorsSayWhere) {
  struct Case {
    const char* name;
    std::string text;
    std::string where;
  };
  for (const Case& c :
       {Case{"second line", "{\n  \"a\": tru\n}", "2:"},
        Case{"trailing comma", "[1,]", "1:4 (byte 3)"}, Case{"empty", "", "1:1 (byte 0)"},
        Case{"number past any double", R"({"n":1e400})", "number overflow"}}) {
    SCOPED_TRACE(c.name);
    const auto parsed = json::parse(c.text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().kind, "parse");
    EXPECT_NE(parsed.error().detail.find(c.where), std::string::npos) << parsed.error().detail;
  }
  EXPECT_EQ(json::parse(R"({"a":[1,2]})").value(), Json::parse(R"({"a":[1,2]})"));
}

TEST(Json, PrettyFormSortsKeysAtEveryLevel) {
  Json value = Json::object();
  value["zeta"] = 1;
  // Keys are inserted out of order, and "Mid" starts with a capital, so the expected output shows
  // a byte-wise sort that puts capitals before lower case.
  value["alpha"] = Json{{"y", "/path/to/é"}, {"b", 2.5}};
  value["Mid"] = Json::array({Json{{"z", 0}, {"a", true}}});
  EXPECT_EQ(json::dumpPretty(value),
            "{\n"
            "  \"Mid\": [\n"
            "    {\n"
            "      \"a\": true,\n"
            "      \"z\": 0\n"
            "    }\n"
            "  ],\n"
            "  \"alpha\": {\n"
            "    \"b\": 2.5,\n"
            "    \"y\": \"/path/to/é\"\n"
            "  },\n"
            "  \"zeta\": 1\n"
            "}");
  EXPECT_EQ(json::dumpCompact(value),
            R"({"Mid":[{"a":true,"z":0}],"alpha":{"b":2.5,"y":"/path/to/é"},"zeta":1})");
  // Broken UTF-8 from outside must not throw while saving.
  EXPECT_EQ(json::dumpCompact(Json("a\xFF")), "\"a\xEF\xBF\xBD\"");
  // Both forms are parsed back and compared, so neither loses a value such as 2.5 or the non-ASCII
  // path.
  for (const std::string& text : {json::dumpPretty(value), json::dumpCompact(value)}) {
    EXPECT_EQ(json::parse(text).value(), value);
  }
}

TEST(Json, ReadsFiles) {
  testing::TempFolder dir;
  ASSERT_TRUE(writeFileAtomically(dir.path() / "object.json", R"({"a":1})"));
  ASSERT_TRUE(writeFileAtomically(dir.path() / "array.json", "[1]"));
  ASSERT_TRUE(writeFileAtomically(dir.path() / "broken.json", "{"));
  EXPECT_EQ(json::readFile(dir.path() / "object.json").value(), Json::parse(R"({"a":1})"));
  EXPECT_EQ(json::readFile(dir.path() / "missing.json").error().kind, "missing");
  const auto broken = json::readFile(dir.path() / "broken.json");
  EXPECT_EQ(broken.error().kind, "parse");
  EXPECT_NE(broken.error().detail.find("broken.json"), std::string::npos);

  EXPECT_EQ(json::readObjectOrEmpty(dir.path() / "object.json"), Json::parse(R"({"a":1})"));
  // readObjectOrEmpty turns every failure, and also a valid document that is not an object, into
  // an empty object.
  for (const char* name : {"array.json", "broken.json", "missing.json"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(json::readObjectOrEmpty(dir.path() / name), Json::object());
  }
}

}  // namespace
}  // namespace quill
