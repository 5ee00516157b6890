/*
 * Checks the cloud upload helpers' pure functions with fixed inputs and exact expected outputs:
 * the message made from a refused upload's body, the size and path rules for audio, the JSON
 * bodies for a meeting row and for the from-audio request, the reading of a line-per-object
 * response, and which URLs may carry secrets.
 */
#include "cloud/CloudAPI.h"

#include <gtest/gtest.h>

#include "cloud/AudioUpload.h"

namespace quill {
namespace {

using nlohmann::json;

// A meeting with no captions, locale or mic activity set, so bodies built from it hold just their
// fixed keys.
CloudMeta sampleMeta() {
  CloudMeta meta;
  meta.meetingID = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  meta.title = "Weekly";
  meta.startedAt = "2026-12-10T20:51:50Z";
  meta.durationSec = 1800;
  meta.language = "eng";
  return meta;
}

TEST(AudioUploadMessage, JoinsTheTextsOfAnObjectOrCutsOtherBodies) {
  struct Case {
    const char* name;
    std::string body;
    std::string expected;
  };
  // Message, error and hint are joined in that order with spaces, and non-text values are skipped;
  // a body that is not such an object is kept as text, cut to 300 characters, with invalid UTF-8
  // replaced by U+FFFD.
  for (const Case& c : {
           Case{"message and hint", R"({"message":"bad","hint":"try again","code":5})", "bad try again"},
           Case{"all three in order", R"({"hint":"h","error":"e","message":"m"})", "m e h"},
           Case{"non-text values skipped", R"({"message":3,"error":"e"})", "e"},
           Case{"no known key", R"({"code":"x"})", ""},
           Case{"array", "[1]", "[1]"},
           Case{"long plain text", std::string(400, 'x'), std::string(300, 'x')},
           Case{"invalid UTF-8 replaced", "ab\xff", "ab\xef\xbf\xbd"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AudioUpload::message(c.body), c.expected);
  }
}

TEST(AudioUploadTooLarge, ShowsWholeMegabytes) {
  // 150000000 bytes divided by 1048576 is about 143.05, which is shown as 143.
  EXPECT_EQ(AudioUpload::tooLarge(150000000),
            (AudioUpload::Failure{"tooLarge",
                                  "The recording is 143 MB, over the Storage file limit (50 MB per "
                                  "file on the free plan, 100 MB for this bucket)"}));
  // 104857601 is one byte past 100 × 1048576 and still shows as 100 MB, so partial megabytes are
  // dropped.
  EXPECT_NE(AudioUpload::tooLarge(104857601).description.find(" 100 MB,"), std::string::npos);
  EXPECT_EQ(AudioUpload::audioPath("USER-A", "0F8FAD5B-D9CB"), "user-a/0f8fad5b-d9cb.m4a");
}

TEST(CloudAPIRowBody, HoldsTheNineKeysLessTheDroppedOnes) {
  // The 750 ms part is expected to disappear from status_at, which is written in whole seconds
  // with a Z suffix.
  const WallTime at = WallTime(std::chrono::seconds(1796083200)) + std::chrono::milliseconds(750);
  const json full = CloudAPI::rowBody(sampleMeta(), "u/m.m4a", {}, at);
  EXPECT_EQ(full, (json{{"id", "0F8FAD5B-D9CB-469F-A165-70867728950E"},
                        {"title", "Weekly"},
                        {"started_at", "2026-12-10T20:51:50Z"},
                        {"duration_sec", 1800},
                        {"audio_path", "u/m.m4a"},
                        {"language", "eng"},
                        {"status", "uploading"},
                        {"status_detail", nullptr},
                        {"status_at", "2026-12-01T00:00:00Z"}}));
  // Only keys the body has are removed, and the unknown name nope is ignored, so nine keys less
  // two leaves seven.
  const json dropped = CloudAPI::rowBody(sampleMeta(), "u/m.m4a", {"language", "title", "nope"}, at);
  EXPECT_EQ(dropped.size(), 7u);
  EXPECT_FALSE(dropped.contains("language"));
  EXPECT_FALSE(dropped.contains("title"));
}

TEST(CloudAPIMissingColumn, ReadsBothFormsOfTheAnswer) {
  struct Case {
    const char* text;
    std::optional<std::string> column;
  };
  // Both the schema-cache wording and the database wording are read, with or without quotes or a
  // table prefix; the match is case-sensitive, and unrelated errors give no column.
  for (const Case& c : {
           Case{"Could not find the 'language' column of 'meetings' in the schema cache", "language"},
           Case{R"(column "title" of relation "meetings" does not exist)", "title"},
           Case{"column meetings.summary does not exist", "summary"},
           Case{"column title does not exist", "title"},
           Case{"Column 'x' Column", std::nullopt},  // case-sensitive
           Case{"duplicate key value violates unique constraint", std::nullopt},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(CloudAPI::missingColumn(c.text), c.column);
  }
  EXPECT_EQ(CloudAPI::queueColumns(),
            (std::vector<std::string>{"status", "status_detail", "status_at", "summary"}));
}

TEST(CloudAPIFromAudioBody, HasNineFixedKeysAndTheOptionalOnes) {
  const json plain = CloudAPI::fromAudioBody(sampleMeta(), "u/m.m4a", true);
  EXPECT_EQ(plain, (json{{"meeting_id", "0F8FAD5B-D9CB-469F-A165-70867728950E"},
                         {"started_at", "2026-12-10T20:51:50Z"},
                         {"duration_sec", 1800},
                         {"audio_path", "u/m.m4a"},
                         {"title", "Weekly"},
                         {"title_is_default", false},
                         {"language", "eng"},
                         {"row_created", true},
                         {"two_stage", true}}));

  CloudMeta meta = sampleMeta();
  // A blank title is sent as given but flagged as default, and captions are rounded to two
  // decimals: 0.125 to 0.13, 12.3456 to 12.35, 0.004 to 0.0.
  meta.title = "   ";
  meta.captions = {{0.125, "a"}, {12.3456, "b"}, {0.004, "c"}};
  meta.locale = "zh-Hant";
  MicActivity activity;
  activity.quality = "clean";
  activity.runs = {{1.0, 2.5}};
  meta.micActivity = activity;
  const json rich = CloudAPI::fromAudioBody(meta, "u/m.m4a", false);
  EXPECT_EQ(rich["title"], "   ");
  EXPECT_EQ(rich["title_is_default"], true);
  EXPECT_EQ(rich["captions"], (json{{{"t", 0.13}, {"text", "a"}},
                                    {{"t", 12.35}, {"text", "b"}},
                                    {{"t", 0.0}, {"text", "c"}}}));
  EXPECT_EQ(rich["locale"], "zh-Hant");
  EXPECT_EQ(rich["mic_activity"]["quality"], "clean");
  // Eight keys are expected even though only quality and runs were set.
  EXPECT_EQ(rich["mic_activity"].size(), 8u);

  const HTTPRequest request = CloudAPI::fromAudio("https://site.example/", "tok", plain);
  EXPECT_EQ(request.url, "https://site.example/api/meetings/from-audio");
  EXPECT_EQ(request.header("Authorization"), "Bearer tok");
  EXPECT_EQ(request.header("User-Agent")->rfind("VeltoMac/", 0), 0u);
  EXPECT_EQ(request.idleTimeout, std::chrono::seconds(1800));
  // An absent run is sent as null, while an absent locale is left out.
  EXPECT_EQ(CloudAPI::fullBody(std::nullopt, std::nullopt), (json{{"run", nullptr}}));
  EXPECT_EQ(CloudAPI::fullBody("r1", "es"), (json{{"run", "r1"}, {"locale", "es"}}));
}

TEST(CloudAPILines, KeepsObjectLinesInOrderAndFindsTheDecisiveOne) {
  // Only lines that parse as JSON objects are kept; the blank line, the plain text, the array and
  // the line starting with an invalid byte are dropped, leaving three.
  const auto lines = CloudAPI::lines("{\"a\":1}\n\nnot json\n[1]\n{\"done\":true,\"id\":\"x\"}\n{\"warn\":\"w\"}\n\xff{\"b\":2}");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], (json{{"a", 1}}));
  // The done line is decisive rather than the warn line after it, and lines with neither done nor
  // error give null.
  EXPECT_EQ(*CloudAPI::decisive(lines), (json{{"done", true}, {"id", "x"}}));
  EXPECT_EQ(CloudAPI::decisive(CloudAPI::lines("{\"stage\":1}\n{\"warn\":\"x\"}")), nullptr);
  // A later line with an error key wins over an earlier done line, even when the error is null.
  const auto withError = CloudAPI::lines("{\"done\":true}\n{\"error\":null}\n");
  EXPECT_EQ(*CloudAPI::decisive(withError), (json{{"error", nullptr}}));
}

TEST(CloudAPIRefusal, PrefersErrorAndNextThenCause) {
  struct Case {
    const char* name;
    std::string body;
    std::string expected;
  };
  // An error is preferred, joined to a non-empty next with a full-width full stop; an empty or
  // non-text error falls through to cause, which counts even when empty, and otherwise to HTTP and
  // the status code.
  for (const Case& c : {
           Case{"empty object", "{}", "HTTP 402"},
           Case{"not JSON", "<html>", "HTTP 402"},
           Case{"error and next", R"({"error":"No credits","next":"Buy more"})", "No credits。Buy more"},
           Case{"error, empty next", R"({"error":"No credits","next":""})", "No credits"},
           Case{"empty cause", R"({"cause":""})", ""},
           Case{"cause", R"({"error":"","cause":"quota"})", "quota"},
           Case{"non-text error", R"({"error":5})", "HTTP 402"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CloudAPI::refusal(c.body, 402), c.expected);
  }
}

TEST(HTTPTransportRules, SecretsGoOnlyOverHttpsOrToLoopback) {
  struct Case {
    const char* url;
    bool allowed;
  };
  for (const Case& c : {Case{"https://example.supabase.co/rest/v1/meetings", true},
                        Case{"http://127.0.0.1:8080/x", true},
                        Case{"http://127.3.4.5/x", true},
                        Case{"http://localhost:99/", true},
                        Case{"http://[::1]:99/", true},
                        Case{"http://example.com/x", false},
                        Case{"http://127.0.0.1.evil.com/x", false},
                        Case{"http://10.0.0.1/x", false},
                        Case{"ftp://127.0.0.1/x", false},
                        Case{"not a url", false}}) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(secretsMayGoTo(c.url), c.allowed);
  }
  // User info, query and fragment are stripped before a URL is logged, keeping scheme, host, port
  // and path.
  EXPECT_EQ(loggableURL("https://user:pw@host.example:8443/p/a?token=secret#f"),
            "https://host.example:8443/p/a");
}

}  // namespace
}  // namespace quill
