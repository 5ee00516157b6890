/*
 * Checks CurlFetcher against a local TestHttpServer. Requests must arrive with the method, path,
 * query, headers and body they were given, and any HTTP status, errors included, must come back as
 * an answer. A body over maxBodyBytes throws HTTPAnswerTooLong. 301, 302 and 307 replies are
 * returned rather than followed. A connection that ends without an answer throws
 * HTTPTransportError, and a time-out throws HTTPTimedOut naming the limit that ran out. URLs with
 * a disallowed scheme, or plain http to a public host, fail with a message containing "refused".
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "RefusedPort.h"
#include "TestHttpServer.h"
#include "web/CurlFetcher.h"

namespace velto {
namespace {

using quill::test::ScriptedReply;
using quill::test::TestHttpServer;
using namespace std::chrono_literals;

// Only the URL is set, to the server's base URL plus the given path and query, so method, headers,
// body and limits keep HTTPRequest's defaults; the GET check below relies on that default.
HTTPRequest requestTo(const TestHttpServer& server, const std::string& pathAndQuery) {
  HTTPRequest request;
  request.url = server.baseUrl() + pathAndQuery;
  return request;
}

TEST(CurlFetcher, SendsTheRequestAsGivenAndReturnsStatusAndBody) {
  TestHttpServer server;
  server.on("/api/mcp/meetings", ScriptedReply::json(R"({"meetings":[]})"));
  server.on("/api/admin", ScriptedReply::json(R"({"error":"no"})", 401));

  CurlFetcher fetcher;
  HTTPRequest listing = requestTo(server, "/api/mcp/meetings?limit=500&offset=0");
  listing.headers = {{"Authorization", "Bearer k"},
                     {"Accept", "application/json"},
                     {"User-Agent", "velto-mcp/0.2 (cpp)"},
                     {"X-Velto-Locale", "en"}};
  HTTPResponse answer = fetcher.send(listing);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"meetings":[]})");

  // The same fetcher sends a second request, now a POST with a body and a different header set.
  HTTPRequest post = requestTo(server, "/api/admin");
  post.method = "POST";
  post.body = R"({"days":30})";
  post.headers = {{"Content-Type", "application/json"}};
  answer = fetcher.send(post);
  EXPECT_EQ(answer.status, 401) << "an error status is an answer, not a transport error";
  EXPECT_EQ(answer.body, R"({"error":"no"})");

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].path, "/api/mcp/meetings");
  EXPECT_EQ(seen[0].queryParam("offset"), "0");
  std::vector<std::string> names;
  // Only the four headers set above are collected, since the library may add its own such as Host;
  // comparing the list checks both the values and the order they were given in.
  for (const auto& [name, value] : seen[0].headers)
    if (name == "Authorization" || name == "Accept" || name == "User-Agent" ||
        name == "X-Velto-Locale")
      names.push_back(name + "=" + value);
  EXPECT_EQ(names,
            (std::vector<std::string>{"Authorization=Bearer k", "Accept=application/json",
                                      "User-Agent=velto-mcp/0.2 (cpp)", "X-Velto-Locale=en"}));
  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(seen[1].body, R"({"days":30})");
  // The POST must arrive without an Expect header, so its body is not held back waiting for a 100
  // Continue reply.
  EXPECT_FALSE(seen[1].header("Expect").has_value());
}

TEST(CurlFetcher, AnAnswerOverTheSizeLimitFailsTheRequest) {
  TestHttpServer server;
  // The endless reply must be stopped by the size limit, not by the body running out.
  ScriptedReply endless = ScriptedReply::json("");
  endless.endless = true;
  server.on("/endless", endless);
  // /declared is one byte over the limit and /at-limit exactly on it: the limit is inclusive, so
  // 1,000,000 bytes are answered and 1,000,001 are refused.
  server.on("/declared", ScriptedReply::json(std::string(1'000'001, ' ')));
  server.on("/at-limit", ScriptedReply::json(std::string(1'000'000, ' ')));
  const std::string refused = "the answer was longer than 1000000 bytes; it was not read";
  struct Case {
    const char* path;
    std::string error;  // empty: answered
  };
  for (const Case& c :
       {Case{"/endless", refused}, Case{"/declared", refused}, Case{"/at-limit", ""}}) {
    SCOPED_TRACE(c.path);
    HTTPRequest request = requestTo(server, c.path);
    request.maxBodyBytes = 1'000'000;
    try {
      HTTPResponse answer = CurlFetcher().send(request);
      // Reaching here means an answer, which only the at-limit case expects; an answer for the
      // other cases fails against their non-empty error.
      EXPECT_EQ(c.error, "");
      EXPECT_EQ(answer.body.size(), 1'000'000u);
    } catch (const HTTPAnswerTooLong& e) {
      EXPECT_EQ(e.what(), c.error);
    }
  }
}

TEST(CurlFetcher, NeverFollowsARedirectWithTheKey) {
  TestHttpServer server;
  TestHttpServer elsewhere;
  elsewhere.on("/steal", ScriptedReply::json("{}"));
  // Each status re-registers the same path with a redirect to the second server, and the fetcher
  // must hand back the redirect status itself.
  for (int status : {301, 302, 307}) {
    SCOPED_TRACE(status);
    server.on("/api/mcp/meetings", ScriptedReply::redirect(elsewhere.baseUrl() + "/steal", status));
    HTTPRequest request = requestTo(server, "/api/mcp/meetings");
    request.headers = {{"Authorization", "Bearer secret"}};
    EXPECT_EQ(CurlFetcher().send(request).status, status);
  }
  // The second server saw no request at all, so the Authorization header never went to the other
  // host.
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST(CurlFetcher, NoHttpAnswerIsATransportError) {
  const quill::test::RefusedPort closed;
  const std::string closedSite = "http://127.0.0.1:" + std::to_string(closed.port());
  using Limit = HTTPTimedOut::Limit;
  struct Case {
    const char* name;
    ScriptedReply reply;
    std::chrono::milliseconds idle;
    std::chrono::milliseconds total;
    std::optional<Limit> ranOut;  // none: not a time-out
  };
  ScriptedReply trickling = ScriptedReply::json(std::string(200, 'x'));
  trickling.trickle = 20ms;  // never idle for long, but far slower than the total limit
  ScriptedReply silent = ScriptedReply::json("{}");
  silent.delay = 60s;
  // A dropped connection is a plain transport error; a trickle still passes the total limit; a
  // silent peer passes whichever limit is shorter, so 1s idle against 30s total gives Idle and 10s
  // idle against 200ms total gives Total.
  for (const Case& c :
       {Case{"connection dropped without an answer", ScriptedReply::dropped(), 10s, 30s, {}},
        Case{"slow trickle passes the total limit", trickling, 10s, 300ms, Limit::Total},
        Case{"slow trickle passes a total limit longer than the idle one", trickling, 1s, 1500ms,
             Limit::Total},
        Case{"silent peer passes the idle limit", silent, 1s, 30s, Limit::Idle},
        Case{"silent peer passes the total limit first", silent, 10s, 200ms, Limit::Total}}) {
    SCOPED_TRACE(c.name);
    // A fresh server per case keeps one case's reply from answering another.
    TestHttpServer server;
    server.on("/x", c.reply);
    HTTPRequest request = requestTo(server, "/x");
    request.idleTimeout = c.idle;
    request.totalTimeout = c.total;
    try {
      CurlFetcher().send(request);
      ADD_FAILURE() << "answered";
    } catch (const HTTPTimedOut& error) {
      EXPECT_EQ(std::optional(error.limit()), c.ranOut) << error.what();
    } catch (const HTTPTransportError& error) {
      EXPECT_EQ(c.ranOut, std::nullopt) << error.what();
    }
  }
  // Nothing listens on this port, so the connection is refused: a transport error, but never a
  // time-out.
  HTTPRequest refused;
  refused.url = closedSite + "/x";
  try {
    CurlFetcher().send(refused);
    ADD_FAILURE() << "answered";
  } catch (const HTTPTransportError& error) {
    EXPECT_EQ(dynamic_cast<const HTTPTimedOut*>(&error), nullptr) << error.what();
  }
}

TEST(CurlFetcher, RefusesURLsThatMayNotCarryTheKeyBeforeConnecting) {
  // Each URL must fail before any connection: plain http to a public host, ftp even to loopback,
  // and a file URL.
  for (const char* url :
       {"http://notes.example.org/api", "ftp://127.0.0.1/x", "file:///etc/passwd"}) {
    SCOPED_TRACE(url);
    HTTPRequest request;
    request.url = url;
    try {
      CurlFetcher().send(request);
      ADD_FAILURE() << "sent";
    } catch (const HTTPTransportError& error) {
      EXPECT_NE(std::string(error.what()).find("refused"), std::string::npos) << error.what();
    }
  }
}

}  // namespace
}  // namespace velto
