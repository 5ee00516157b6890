// The statistics tool against a local HTTP server on 127.0.0.1, through the real libcurl
// fetcher.
#include <gtest/gtest.h>

#include "TestHttpServer.h"
#include "services/AdminStats.h"
#include "services/StoreError.h"
#include "web/CurlFetcher.h"
#include "base/Manuals.h"

namespace velto {
namespace {

using quill::test::RecordedRequest;
using quill::test::ScriptedReply;
using quill::test::TestHttpServer;
using namespace std::chrono_literals;

constexpr const char* kPath = "/api/admin/agent/stats";

class AdminStatsHttpTest : public ::testing::Test {
 protected:
  // Builds an AdminStats aimed at the local server, optionally with extra text after its base URL.
  // The environment token ends in a newline, so the expected "Bearer tok-9" header shows it was
  // trimmed. Because that token is not blank, the store callback is not expected to be asked.
  AdminStats stats(std::chrono::milliseconds timeout = 10s, const std::string& baseSuffix = "") {
    return AdminStats(
        {{"VELTO_ADMIN_AGENT_TOKEN", "tok-9\n"},
         {"VELTO_API_BASE", server_.baseUrl() + baseSuffix}},
        std::shared_ptr<HTTPFetcher>(makeCurlFetcher()),
        [] { return std::optional<std::string>("from the store"); }, timeout);
  }

  // Turns one fetch into text: the StoreError message, whose kind must be Value, or an "<answered
  // ...>" marker holding the serialized reply. A case that unexpectedly succeeds then fails the
  // comparison and shows the body it got.
  std::string failure(AdminStats s, std::optional<std::int64_t> days = std::nullopt) {
    try {
      JSON r = s.fetchAdminStats(days);
      return "<answered " + writeJSON(r) + ">";
    } catch (const StoreError& e) {
      EXPECT_EQ(e.kind(), StoreError::Kind::Value);
      return e.message();
    }
  }

  TestHttpServer server_;
};

// One successful fetch: the reply is returned as parsed JSON, and the single request is checked
// for method, path, query, headers and empty body.
TEST_F(AdminStatsHttpTest, ReturnsTheAnswerOfTheRequestItSent) {
  const std::string body =
      R"({"users":{"total":3},"rows":[{"email":"a***@example.com","minutes":12.5}],"note":"\u00e9"})";
  server_.on(kPath, ScriptedReply::json(body));
  // The "//" suffix leaves the base URL ending in extra slashes, which the path check below must
  // see collapsed.
  JSON answer = stats(10s, "//").fetchAdminStats(std::nullopt);
  EXPECT_EQ(answer, parseJSON(body).value());

  std::vector<RecordedRequest> seen = server_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].path, kPath) << "one slash before api however many the base ended with";
  // With no days given, the query falls back to days=30.
  EXPECT_EQ(seen[0].query, "days=30");
  // Only these four headers are collected; any other header the fetcher adds is ignored. Because
  // ours is a vector, the expected list also fixes their order.
  std::vector<std::string> ours;
  for (const auto& [name, value] : seen[0].headers) {
    if (name == "Authorization" || name == "Accept" || name == "X-Velto-Locale" ||
        name == "User-Agent") {
      ours.push_back(name + ": " + value);
    }
  }
  EXPECT_EQ(ours,
            (std::vector<std::string>{"Authorization: Bearer tok-9", "Accept: application/json",
                                      "X-Velto-Locale: en", "User-Agent: velto-mcp/0.2 (cpp)"}));
  EXPECT_TRUE(seen[0].body.empty());
}

// Days are clamped to 7..90. Absent and 0 both mean 30, so 3 and -5 become 7, 365 becomes 90, and
// 45, 7 and 90 stay as they are.
TEST_F(AdminStatsHttpTest, AsksForAWindowOfSevenToNinetyDays) {
  server_.on(kPath, ScriptedReply::json("{}"));
  struct Case {
    std::optional<std::int64_t> days;
    const char* query;
  };
  for (const Case& c :
       {Case{std::nullopt, "days=30"}, Case{0, "days=30"}, Case{3, "days=7"}, Case{-5, "days=7"},
        Case{365, "days=90"}, Case{45, "days=45"}, Case{7, "days=7"}, Case{90, "days=90"}}) {
    SCOPED_TRACE(c.query);
    // Cleared per case so that index 0 is always this case's request.
    server_.clearRequests();
    stats().fetchAdminStats(c.days);
    ASSERT_EQ(server_.requests().size(), 1u);
    EXPECT_EQ(server_.requests()[0].query, c.query);
  }
}

TEST_F(AdminStatsHttpTest, RefusalsAndBrokenAnswersBecomeTheirTexts) {
  // Kept because the non-JSON message names the base URL.
  const std::string base = server_.baseUrl();
  const std::string html =
      "<!DOCTYPE html><html><head><title>Service unavailable</title></head><body>Please come back "
      "later</body></html>";
  // Expected for every reply that holds a full address. These include escaped forms, the other
  // at-sign characters, an address used as a key and an address in a body that is not JSON. That
  // last case wins over the non-JSON message, so the address check also covers raw text.
  const std::string refused =
      "Refused: the server answer holds a full email address; only masked emails may reach an "
      "agent. Next step: report this, the Worker's agentUsers check was bypassed";
  struct Case {
    const char* name;
    ScriptedReply reply;
    std::string message;
  };
  // Only 401, 404, 429 and 503 have their own next step. Other statuses, including 418, 500 and a
  // 302 the fetcher does not follow, get the generic server-error text; a 200 HTML page is quoted
  // up to its first 80 bytes.
  for (const Case& c : std::initializer_list<Case>{
           {"401", ScriptedReply::json("{}", 401),
            "Velto admin stats HTTP 401: the token was refused. Next step: check that the "
            "keyring entry velto-admin-agent (Secret Service) holds the same value as the Worker secret "
            "ADMIN_AGENT_TOKEN"},
           {"404", ScriptedReply::json("{}", 404),
            "Velto admin stats HTTP 404: the Worker has no ADMIN_AGENT_TOKEN, or this deploy has "
            "no agent route yet. Next step: npx wrangler secret put ADMIN_AGENT_TOKEN in web/, "
            "then deploy"},
           {"429", ScriptedReply::json("{}", 429),
            "Velto admin stats HTTP 429: more than 30 calls in a minute. Next step: wait a minute"},
           {"503", ScriptedReply::json("{}", 503),
            "Velto admin stats HTTP 503: the server is not set up for admin data (service key or "
            "the admin SQL). Next step: " + manualPath(kWebServiceManual) + " steps 6p to 6v"},
           {"418", ScriptedReply::json("{}", 418),
            "Velto admin stats HTTP 418: server error, try again later"},
           {"500", ScriptedReply::json("{}", 500),
            "Velto admin stats HTTP 500: server error, try again later"},
           {"302 is not followed", ScriptedReply::redirect("https://elsewhere.invalid/"),
            "Velto admin stats HTTP 302: server error, try again later"},
           {"html with 200", ScriptedReply{200, {{"Content-Type", "base/html"}}, html},
            base + " did not answer JSON (first bytes: '" + html.substr(0, 80) + "')"},
           {"plain address", ScriptedReply::json(R"({"rows":[{"email":"ann@example.com"}]})"),
            refused},
           {"fullwidth at sign",
            ScriptedReply::json("{\"rows\":[\"ann\xEF\xBC\xA0"
                                "example.com\"]}"),
            refused},
           {"small at sign",
            ScriptedReply::json("{\"rows\":[\"ann\xEF\xB9\xAB"
                                "example.com\"]}"),
            refused},
           {"escaped at sign", ScriptedReply::json(R"({"rows":["ann\u0040example.com"]})"),
            refused},
           {"escaped fullwidth at sign",
            ScriptedReply::json(R"({"rows":["ann\uFF20example.com"]})"), refused},
           {"address in a key", ScriptedReply::json(R"({"ann@example.com":1})"), refused},
           {"address in a page that is not JSON",
            ScriptedReply{200, {}, "<html>write to ops@example.com</html>"}, refused},
       }) {
    SCOPED_TRACE(c.name);
    server_.on(kPath, c.reply);
    const std::string message = failure(stats());
    EXPECT_EQ(message, c.message);
    // No failure text may ever contain the token.
    EXPECT_EQ(message.find("tok-9"), std::string::npos);
  }
}

// A reply that is not a JSON object is wrapped as {"result": ...}; an object is returned
// unchanged.
TEST_F(AdminStatsHttpTest, AnswerThatIsNotAnObjectStaysAStructuredResult) {
  struct Case {
    const char* body;
    const char* result;
  };
  for (const Case& c : {Case{"[1,2]", R"({"result":[1,2]})"}, Case{"42", R"({"result":42})"},
                        Case{"null", R"({"result":null})"}, Case{R"({"a":[]})", R"({"a":[]})"}}) {
    SCOPED_TRACE(c.body);
    server_.on(kPath, ScriptedReply::json(c.body));
    EXPECT_EQ(writeJSON(stats().fetchAdminStats(30)), c.result);
  }
}

// A dropped connection and a reply slower than the timeout both end in "Could not reach <base>
// (...)". The reason inside the parentheses varies, so only the prefix and suffix are compared.
TEST_F(AdminStatsHttpTest, GivesUpOnASilentOrUnreachableServer) {
  const std::string prefix = "Could not reach " + server_.baseUrl() + " (";
  const std::string suffix = "). Next step: check the network, then retry";
  server_.on(kPath, ScriptedReply::dropped());
  // rfind(prefix, 0) == 0 is a starts-with test.
  EXPECT_EQ(failure(stats()).rfind(prefix, 0), 0u);

  // The server answers one connection at a time, so the silent one comes last.
  server_.on(kPath, ScriptedReply{200, {}, "{}", 10s});
  // The reply waits 10s, so the 300ms timeout runs out first.
  const std::string slow = failure(stats(300ms));
  EXPECT_EQ(slow.rfind(prefix, 0), 0u) << slow;
  // An ends-with test; the size check keeps compare from starting before the string.
  EXPECT_TRUE(slow.size() > suffix.size() &&
              slow.compare(slow.size() - suffix.size(), suffix.size(), suffix) == 0)
      << slow;
}

}  // namespace
}  // namespace velto
