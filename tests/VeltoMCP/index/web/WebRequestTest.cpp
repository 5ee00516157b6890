/*
 * Tests how Cloud sends a single request to the local WebServiceFake and how it reads the reply.
 * The checks cover what a request carries: the key, the fixed headers, the encoded query, the
 * accepted encodings and the time limits. They cover how every failing or odd reply becomes a
 * CloudError with a kind and a message, and how gzip and deflate answers are decoded under the
 * answer size limit. They also cover how listWebMeetings pages through the listing and filters
 * ids. Most tests script the reply with web.failWith or a handler on web.server, call getJSON,
 * then read back the requests the server recorded.
 */
#include <gtest/gtest.h>

#include "Compressed.h"
#include "WebServiceFake.h"
#include "base/TextNorm.h"
#include "base/Manuals.h"

namespace velto::testing {
namespace {

// The common tail of every "auth" message below. It is built with manualPath, so the expected text
// follows wherever the server manual is placed.
const std::string kNextStep =
    "Next step: create a key on the web page 連接 AI and run `velto-mcp connect` (installed "
    "with Quillstead beside `quillstead`, see " +
    manualPath(kServerManual) + ")";

using WebRequests = WebTest;

// No byte of a C0 control or DEL, and well-formed UTF-8: what a terminal or a log shows as
// it stands.
bool printable(const std::string& text) {
  // Text counts as well-formed only when validUtf8 returns it unchanged; any repaired sequence
  // makes the two strings differ.
  if (validUtf8(text) != text) return false;
  // Each byte is read as unsigned, so the bytes of multi-byte characters (all 0x80 and above) pass
  // this C0 and DEL test.
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return false;
  // The C1 control and the direction override take two and three bytes in UTF-8, so the byte test
  // above cannot see them; they are searched for as encoded substrings instead.
  for (const char* hidden : {"\u009B", "\u202E"})
    if (text.find(hidden) != std::string::npos) return false;
  return true;
}

// The query mixes three shapes: a value with commas, sent as is; a key and value holding a space
// and an ampersand, which must be percent-encoded; and a key with a nullopt value, sent bare
// without "=". Only webId(1) is stored, so the answer lists one meeting although two ids were
// asked.
TEST_F(WebRequests, SendTheKeyAndFixedHeadersWithAnEncodedQuery) {
  Cloud client = cloud();
  web.put(webId(1), "r1");
  const JSONObject answer =
      client.getJSON({}, kValidKey, "/api/mcp/meetings",
                     {{"ids", webId(1) + "," + webId(2)}, {"a b", "x&y"}, {"flag", std::nullopt}});
  EXPECT_EQ(answer.arrayValue("meetings")->size(), 1u);

  // Exactly one request reached the fake: no retry and no extra call.
  const auto seen = web.server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].query, "ids=" + webId(1) + "," + webId(2) + "&a%20b=x%26y&flag");
  // Any other headers the client or its HTTP library add are skipped, so only these four are
  // pinned, in the order they were sent.
  std::vector<std::pair<std::string, std::string>> ours;
  for (const auto& header : seen[0].headers)
    if (header.first == "Authorization" || header.first == "Accept" ||
        header.first == "User-Agent" || header.first == "X-Velto-Locale")
      ours.push_back(header);
  EXPECT_EQ(ours, (std::vector<std::pair<std::string, std::string>>{
                      {"Authorization", "Bearer " + kValidKey},
                      {"Accept", "application/json"},
                      {"User-Agent", "velto-mcp/0.2 (cpp)"},
                      {"X-Velto-Locale", "en"}}));
}

// Each case scripts one reply, and getJSON must throw a CloudError whose kind and whole message
// match. With a JSON "cause", an uppercase EXPIRED inside it reads as an expired key and any other
// cause as refused. A 401 body that is not JSON is refused even though it says expired. A 302 is
// not followed but reported as a server error. A 200 that is not an object holding a "meetings"
// list is a server error quoting the base.
TEST_F(WebRequests, MapEveryFailureToItsKindAndText) {
  const std::string base = web.base();
  auto json = [](const char* body, int status) { return ScriptedReply::json(body, status); };
  ScriptedReply html;
  html.body =
      "<!doctype html><html><head><title>Gateway</title></head><body>Sorry, this is not the "
      "API</body></html>";
  // Two bytes that are not UTF-8 open a 200 body; the message must show them as two replacement
  // characters, never raw.
  ScriptedReply badUtf8 = json("\xff\xfe not json", 200);
  struct Case {
    const char* name;
    ScriptedReply reply;
    std::string kind;
    std::string message;
  };
  for (const Case& c : {
           Case{"401 expired", json(R"({"cause": "Token EXPIRED\nat noon"})", 401), "auth",
                "web meetings: the connection key expired: it was created with an expiry on the "
                "web page 連接 AI. " +
                    kNextStep},
           Case{"401 refused", json(R"({"cause": "revoked"})", 401), "auth",
                "web meetings: the connection key was refused: it was revoked on the web or never "
                "existed. " +
                    kNextStep},
           Case{"401 not JSON", json("expired", 401), "auth",
                "web meetings: the connection key was refused: it was revoked on the web or never "
                "existed. " +
                    kNextStep},
           Case{"503", json("{}", 503), "setup",
                "web meetings: the server is not set up for connection keys. Next step: run "
                "web/supabase/migrations/2026-10-14-mcp-tokens.sql in Supabase"},
           Case{"404", json("{}", 404), "setup",
                "web meetings: this Velto server has no /api/mcp route yet. Next step: deploy the "
                "Worker (web/), then try again"},
           Case{"429", json("{}", 429), "busy",
                "web meetings: too many calls in a minute. Next step: wait a minute; local "
                "meetings still answer"},
           Case{"500", json("{}", 500), "server",
                "web meetings: server error HTTP 500. Next step: try again later; local meetings "
                "still answer"},
           Case{"redirect is not followed",
                ScriptedReply::redirect("https://elsewhere.example.org/steal"), "server",
                "web meetings: server error HTTP 302. Next step: try again later; local meetings "
                "still answer"},
           Case{"200 array", json("[]", 200), "server",
                "web meetings: " + base + " answered without a meetings list"},
           Case{"200 meetings not a list", json(R"({"meetings": {}})", 200), "server",
                "web meetings: " + base + " answered without a meetings list"},
           Case{"200 HTML", html, "server",
                "web meetings: " + base + " did not answer JSON (first bytes '" +
                    html.body.substr(0, 60) + "')"},
           Case{"200 broken UTF-8", badUtf8, "server",
                "web meetings: " + base +
                    " did not answer JSON (first bytes '\xEF\xBF\xBD\xEF\xBF\xBD not json')"},
       }) {
    SCOPED_TRACE(c.name);
    // failWith replaces the fake's answer for every later request, so each case overrides the one
    // before it.
    web.failWith(c.reply);
    try {
      // A fresh cloud() per case, which the fixture configures to send to web.base().
      cloud().getJSON({}, kValidKey, "/api/mcp/meetings", {});
      // Reached only when getJSON returned; ADD_FAILURE marks the case failed and lets the loop go
      // on.
      ADD_FAILURE() << "no error";
    } catch (const CloudError& error) {
      EXPECT_EQ(error.kind(), c.kind);
      EXPECT_EQ(error.message(), c.message);
    }
  }
}

// Answers with a Content-Encoding are decoded before they are read. An answer that is not JSON is
// quoted in the message only after control bytes, broken UTF-8 and line breaks are replaced, and
// the quote is cut to at most 60 bytes without splitting a character. Every request must offer
// gzip in Accept-Encoding, and the size limit applies to the decoded answer.
TEST_F(WebRequests, AnswersAreDecodedAndWhatIsQuotedOfThemIsPrintable) {
  const std::string base = web.base();
  // Compact JSON, so writeJSON of the decoded answer must give back exactly this text.
  const std::string listing = R"({"meetings":[{"id":")" + webId(1) + R"(","rev":"r1"}]})";
  // 20 bytes, two three-byte characters, then 20 more bytes: 46 in all, under 60, so the gzip case
  // expects the whole page quoted.
  const std::string page = "<html><body>Gateway \u4E2D\u6587 error</body></html>";
  // 58 bytes, then a character whose three bytes cross the 60 shown.
  const std::string crossing = std::string(58, 'x') + "\u4E2D" + "tail";
  struct Case {
    const char* name;
    ScriptedReply reply;
    std::string kind;     // empty: the answer is read
    std::string message;  // with a kind: the error's whole text, or its start
    // False when only the start of the message is fixed, as for decode failures, where the text
    // after the parenthesis comes from the decoder.
    bool wholeMessage = true;
  };
  // Fixed up to the "("; the decoder's own reason that follows is not checked.
  const std::string undecodable =
      "web meetings: " + base + " sent an answer that could not be decoded (";
  // In the quotes, ESC and BEL become replacement characters and CR LF becomes two spaces. The
  // 10-byte string (a, NUL, b, two bytes, c, three bytes, d) keeps its NUL only because its length
  // is given. In the crossing case, the three-byte character fills bytes 59 to 61; a cut at 60
  // would split it, so the quote stops after the 58 x.
  for (const Case& c : {
           // compressed(listing) gives the gzip form and compressed(listing, false) the deflate
           // form, each sent under its own Content-Encoding name. A damaged gzip body and the
           // unknown "x-squeeze" both fail as undecodable.
           Case{"gzip JSON is read", encoded(compressed(listing), "gzip"), "", ""},
           Case{"deflate JSON is read", encoded(compressed(listing, false), "deflate"), "", ""},
           Case{"gzip HTML is quoted as its text", encoded(compressed(page), "gzip"), "server",
                "web meetings: " + base + " did not answer JSON (first bytes '" + page + "')"},
           Case{"damaged gzip",
                encoded(std::string("\x1F\x8B\x08\x00 not really gzip", 21), "gzip"), "server",
                undecodable, false},
           Case{"an encoding nobody offered", encoded(listing, "x-squeeze"), "server", undecodable,
                false},
           Case{"terminal escapes and bells", ScriptedReply::json("\x1B[2J\x1B]0;owned\x07 <html>"),
                "server",
                "web meetings: " + base +
                    " did not answer JSON (first bytes '\uFFFD[2J\uFFFD]0;owned\uFFFD <html>')"},
           Case{"NUL, C1 and a direction override",
                ScriptedReply::json(std::string("a\0b\u009Bc\u202Ed", 10)), "server",
                "web meetings: " + base +
                    " did not answer JSON (first bytes 'a\uFFFDb\uFFFDc\uFFFDd')"},
           Case{"line breaks", ScriptedReply::json("oops\r\nX-Injected: yes"), "server",
                "web meetings: " + base +
                    " did not answer JSON (first bytes 'oops  X-Injected: yes')"},
           Case{"broken UTF-8", ScriptedReply::json("\xC3\x28 \xF0\x9F not json"), "server",
                "web meetings: " + base +
                    " did not answer JSON (first bytes '\uFFFD( \uFFFD not json')"},
           Case{"a character is not split at the 60th byte", ScriptedReply::json(crossing),
                "server",
                "web meetings: " + base + " did not answer JSON (first bytes '" +
                    std::string(58, 'x') + "')"},
       }) {
    SCOPED_TRACE(c.name);
    web.failWith(c.reply);
    // Clearing the recorded requests lets the check below count only this case's single request.
    web.server.clearRequests();
    try {
      const JSONObject answer = cloud().getJSON({}, kValidKey, "/api/mcp/meetings", {});
      // Reaching this line means the answer was read; a case that expects a kind fails here and
      // shows what was read.
      EXPECT_TRUE(c.kind.empty()) << "read: " << writeJSON(answer);
      // The decoded answer must serialize back to the listing byte for byte.
      EXPECT_EQ(writeJSON(answer), listing);
    } catch (const CloudError& error) {
      EXPECT_EQ(error.kind(), c.kind);
      const std::string message = error.message();
      if (c.wholeMessage)
        EXPECT_EQ(message, c.message);
      else
        EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
      // Whether matched whole or by its start, every message must pass printable, so nothing the
      // server sent reaches a terminal or log unfiltered.
      EXPECT_TRUE(printable(message)) << message;
    }
    // Every request offers the encodings it can decode.
    ASSERT_EQ(web.server.requests().size(), 1u);
    // value_or("") turns a missing Accept-Encoding header into a failed find instead of a
    // dereference of an empty optional.
    EXPECT_NE(web.server.requests()[0].header("Accept-Encoding").value_or("").find("gzip"),
              std::string::npos);
  }

  // A compressed answer is held to the size limit as it is decoded: a small body that
  // unpacks to more than the limit is no way around it.
  web.failWith(
      encoded(compressed(R"({"meetings":[")" + std::string(4 << 20, ' ') + "\"]}"), "gzip"));
  // 4 << 20 spaces (4,194,304 bytes) pack into a small gzip body, while the limit below is 1 << 20
  // (1,048,576). Only a limit checked during decoding can catch it.
  Cloud small = cloud();
  // The limit is a member of this one Cloud, set after construction.
  small.maxAnswerBytes = 1 << 20;
  try {
    small.getJSON({}, kValidKey, "/api/mcp/meetings", {});
    ADD_FAILURE() << "no error";
  } catch (const CloudError& error) {
    // An over-long answer is a server error; only the " sent too much (" part is pinned.
    EXPECT_EQ(error.kind(), "server");
    EXPECT_NE(error.message().find(" sent too much ("), std::string::npos) << error.message();
  }
}

// A dropped connection is kind "offline". The message starts with the base, then "(" and the
// transport's own reason, which is not pinned, then the fixed advice.
TEST_F(WebRequests, NoAnswerIsOfflineAndAnUnsafeBaseSendsNothing) {
  web.failWith(ScriptedReply::dropped());
  try {
    cloud().getJSON({}, kValidKey, "/api/mcp/meetings", {});
    ADD_FAILURE() << "no error";
  } catch (const CloudError& error) {
    EXPECT_EQ(error.kind(), "offline");
    const std::string message = error.message();
    EXPECT_EQ(message.rfind("web meetings: could not reach " + web.base() + " (", 0), 0u)
        << message;
    EXPECT_NE(
        message.find(
            "). Most likely this computer is offline. Next step: check the network; local meetings "
            "still answer and web meetings come back on the next call"),
        std::string::npos)
        << message;
  }
  // The plain-http base must be refused with a CloudError. The fake's request count is compared
  // before and after the call.
  const size_t before = web.server.requests().size();
  EXPECT_THROW(cloud({{"VELTO_API_BASE", "http://example.org"}})
                   .getJSON({}, kValidKey, "/api/mcp/meetings", {}),
               CloudError);
  EXPECT_EQ(web.server.requests().size(), before);
}

// Answers every request with an empty listing and keeps what it was asked.
class RecordingFetcher final : public HTTPFetcher {
 public:
  // Keeps a copy of each request and answers 200 with an empty list, so a listing ends after its
  // first page and nothing goes over the network.
  HTTPResponse send(const HTTPRequest& request) override {
    requests.push_back(request);
    return {200, R"({"meetings": []})"};
  }
  std::vector<HTTPRequest> requests;
};

// listWebMeetings and fetchWebMeetings both go through the injected fetcher: the empty listing is
// one short page and the fetch is one request, so exactly two. Each must carry a 10 s idle limit
// and a total limit from 10 s up to 30 s.
TEST_F(WebRequests, EveryRequestIsBoundedByAnIdleAndATotalTimeLimit) {
  auto fetcher = std::make_shared<RecordingFetcher>();
  Cloud client(config(), fetcher);
  client.listWebMeetings({}, kValidKey);
  client.fetchWebMeetings({}, kValidKey, {webId(1)});
  ASSERT_EQ(fetcher->requests.size(), 2u);
  for (const HTTPRequest& request : fetcher->requests) {
    EXPECT_EQ(request.idleTimeout, std::chrono::seconds(10));
    // A peer that keeps trickling bytes is cut off as well (the fetcher's own
    // tests show the limit ending such a request).
    EXPECT_GE(request.totalTimeout, request.idleTimeout);
    EXPECT_LE(request.totalTimeout, std::chrono::seconds(30));
  }
}

// Pages hold 500 entries, and the listing asks for another page until one comes back shorter. So
// 499 entries take 1 page, and exactly 500 take 2, the second empty. 1203 entries take 3 (500,
// 500, 203). 10000 fill 20 pages, the page limit, and stop before the empty 21st, so the listing
// is marked incomplete.
TEST_F(WebRequests, ListingPagesUntilAShortPageAndKeepsOnlyUuidIds) {
  struct Case {
    const char* name;
    size_t total;
    size_t pages;
    size_t kept;
    bool complete;
  };
  for (const Case& c : {Case{"empty", 0, 1, 0, true}, Case{"499 entries", 499, 1, 499, true},
                        Case{"exactly 500 entries ask for one more page", 500, 2, 500, true},
                        Case{"1203 entries", 1203, 3, 1203, true},
                        Case{"20 full pages stop at the page limit", 10000, 20, 10000, false}}) {
    SCOPED_TRACE(c.name);
    WebServiceFake service;
    service.server.on("/api/mcp/meetings", [&](const RecordedRequest& request) {
      // The offset is dereferenced, so every listing request, the first included, must send it.
      const size_t offset = std::stoul(*request.queryParam("offset"));
      EXPECT_EQ(request.queryParam("limit"), "500");
      JSONArray page;
      for (size_t i = offset; i < std::min(c.total, offset + 500); ++i) {
        std::string id = webId(static_cast<int>(i));
        // Every seventh id (0, 7, 14, ...) is sent in capitals and still kept, so the id check
        // accepts uppercase hex.
        if (i % 7 == 0)
          for (char& ch : id) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        page.push_back(makeObject({{"id", id}}));
      }
      return ScriptedReply::json(writeJSON(makeObject({{"meetings", page}})));
    });
    Config cfg = config({{"VELTO_API_BASE", service.base()}});
    const WebListing listing = Cloud(cfg).listWebMeetings({}, kValidKey);
    EXPECT_EQ(service.server.requests().size(), c.pages);
    EXPECT_EQ(listing.meetings.size(), c.kept);
    EXPECT_EQ(listing.complete, c.complete);
  }

  // Of six entries only two are kept: the uppercase UUID and the one with an extra field. Dropped
  // are an id that is not a UUID, a number id, a bare string, and an id ending in the non-hex "g".
  web.server.on("/api/mcp/meetings", ScriptedReply::json(R"({"meetings": [
      {"id": "AAAAAAAA-0000-4000-8000-000000000001"}, {"id": "not-a-uuid"}, {"id": 5}, "text",
      {"id": "aaaaaaaa-0000-4000-8000-00000000000g"}, {"id": "aaaaaaaa-0000-4000-8000-000000000002", "x": 1}]})"));
  const WebListing listing = cloud().listWebMeetings({}, kValidKey);
  ASSERT_EQ(listing.meetings.size(), 2u);
  // The kept id is stored as sent, not lowercased.
  EXPECT_EQ(*listing.meetings[0].stringValue("id"), "AAAAAAAA-0000-4000-8000-000000000001")
      << "kept as sent";
}

}  // namespace
}  // namespace velto::testing
