/*
 * Tests the HTTPTransport from makeSoupTransport against a local TestHttpServer, which answers
 * from scripts and records what reached it. Each test sends through the transport, then compares
 * the answer with what the server saw. Every failure here is expected as a Result error of kind
 * "network".
 */
#include "platform/net/SoupTransport.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <vector>

#include "../../RunTask.h"
#include "../../TempFolder.h"
#include "TestHttpServer.h"

namespace quill {
namespace {

using namespace std::chrono_literals;
using test::ScriptedReply;
using test::TestHttpServer;
using testing::runTask;

// A POST with an Authorization header, a JSON type and a small body, so tests can check where
// credentials go and that they stay out of error text.
HTTPRequest keyed(const std::string& url) {
  HTTPRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"Authorization", "Bearer secret-token"}, {"Content-Type", "application/json"}};
  request.body = R"({"a":1})";
  return request;
}

Result<HTTPResponse> send(HTTPTransport& http, HTTPRequest request) {
  return runTask(http.send(std::move(request)));
}

TEST(SoupTransport, SendsHeadersAndBodyAndReadsTheAnswer) {
  TestHttpServer server;
  ScriptedReply reply = ScriptedReply::json(R"({"ok":true})", 201);
  reply.headers.emplace_back("X-Extra", "yes");
  server.on("/a", reply);
  auto http = makeSoupTransport();
  // The query string must arrive apart from the path: the server files this request under /a with
  // query x=1.
  auto answer = send(*http, keyed(server.baseUrl() + "/a?x=1"));
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->status, 201);
  EXPECT_EQ(answer->body, R"({"ok":true})");
  // Looked up in lower case while the server sent X-Extra, so response header lookup ignores case.
  EXPECT_EQ(answer->header("x-extra"), "yes");
  const auto seen = server.requestsTo("/a");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].query, "x=1");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer secret-token");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].body, R"({"a":1})");
}

TEST(SoupTransport, StreamsAFileBody) {
  testing::TempFolder folder;
  const auto file = folder / "mix.m4a";
  // 5 << 20 is 5,242,880 bytes, and the pattern (i * 7919) >> 3 changes from byte to byte, so a
  // dropped or reordered chunk changes the hash.
  std::string data(5 << 20, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = char((i * 7919) >> 3);
  std::ofstream(file, std::ios::binary) << data;
  gchar* sha = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(data.data()), data.size());
  const std::string expected = sha;
  g_free(sha);

  TestHttpServer server({.tls = false, .keepBody = 1024});
  server.on("/up", ScriptedReply::json("{}"));
  auto http = makeSoupTransport();
  HTTPRequest request = keyed(server.baseUrl() + "/up");
  request.headers = {{"Authorization", "Bearer t"}, {"Content-Type", "audio/mp4"}};
  // The file supplies the body: request.body from keyed is still set, yet the server must see
  // exactly the file's size, hash and Content-Length.
  auto answer = runTask(http->send(request, file));
  ASSERT_TRUE(answer) << answer.error().message;
  const auto seen = server.requestsTo("/up");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].bodySize, data.size());
  EXPECT_EQ(seen[0].bodySha256, expected);
  EXPECT_EQ(seen[0].header("Content-Length"), std::to_string(data.size()));
  EXPECT_EQ(seen[0].header("Content-Type"), "audio/mp4");

  auto missing = runTask(http->send(request, folder / "gone.m4a"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, "network");
}

// idleTimeout bounds the silence between bytes, not the whole exchange. The trickle takes about
// 2.5 s, over the 2 s limit, but never pauses more than 0.1 s, so it must succeed while the silent
// reply fails.
TEST(SoupTransport, FailsOnSilenceLongerThanTheIdleTimeOutButNotOnASlowTrickle) {
  TestHttpServer server;
  // Silent until the client gives up, however long that takes on a busy machine.
  ScriptedReply slow = ScriptedReply::json("{}");
  slow.heldBy = "never";
  server.on("/slow", slow);
  ScriptedReply trickle = ScriptedReply::json(R"({"trickle":"0123456789"})");
  trickle.trickle = 100ms;  // 2.5 s in all, never more than a tenth of a second without a byte
  server.on("/trickle", trickle);
  auto http = makeSoupTransport();

  HTTPRequest request = keyed(server.baseUrl() + "/slow");
  request.idleTimeout = 2s;
  auto timedOut = send(*http, request);
  ASSERT_FALSE(timedOut);
  EXPECT_EQ(timedOut.error().kind, "network");

  request.url = server.baseUrl() + "/trickle";
  auto trickled = send(*http, request);
  ASSERT_TRUE(trickled) << trickled.error().message;
  EXPECT_EQ(trickled->body, R"({"trickle":"0123456789"})");
}

// A keyed request that gets a 302 returns the 302 itself, and /to is never asked. Over plain http
// to another host, a request with an Authorization header or only an apikey header must fail, and
// its message must not carry the token.
TEST(SoupTransport, AKeyedRequestFollowsNoRedirectAndSkipsPlainHttpToOtherHosts) {
  TestHttpServer server;
  server.on("/from", ScriptedReply::redirect(server.baseUrl() + "/to"));
  server.on("/to", ScriptedReply::json("{}"));
  auto http = makeSoupTransport();
  auto answer = send(*http, keyed(server.baseUrl() + "/from"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 302);
  EXPECT_TRUE(server.requestsTo("/to").empty());

  HTTPRequest apikeyOnly = keyed("http://192.0.2.7:9/rest/v1/meetings");
  apikeyOnly.headers = {{"apikey", "k"}};
  for (const HTTPRequest& request : {keyed("http://192.0.2.7:9/x"), apikeyOnly}) {
    auto refused = send(*http, request);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, "network");
    EXPECT_EQ(refused.error().message.find("secret"), std::string::npos);
  }
}

// The server counted a connection but no request, so the certificate was refused during the
// handshake before any header or body went out.
TEST(SoupTransport, RefusesASelfSignedCertificateBeforeSendingAnything) {
  TestHttpServer server({.tls = true});
  server.on("/a", ScriptedReply::json("{}"));
  auto http = makeSoupTransport();
  auto answer = send(*http, keyed(server.baseUrl() + "/a"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, "network");
  EXPECT_GE(server.connections(), 1u);
  EXPECT_TRUE(server.requests().empty());
}

// The connection closes with no reply, closes right after the headers, or sends a cut-short body;
// each must be an error with a message, never a partial response.
TEST(SoupTransport, ReportsDroppedAndCutAnswers) {
  TestHttpServer server;
  server.on("/drop", ScriptedReply::dropped());
  ScriptedReply headersOnly = ScriptedReply::json(R"({"a":1})");
  headersOnly.dropAfterHeaders = true;
  server.on("/headers", headersOnly);
  ScriptedReply cut = ScriptedReply::json(R"({"long":"answer"})");
  cut.cutAfter = 5;
  server.on("/cut", cut);
  auto http = makeSoupTransport();
  for (const char* path : {"/drop", "/headers", "/cut"}) {
    SCOPED_TRACE(path);
    auto answer = send(*http, keyed(server.baseUrl() + path));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, "network");
    EXPECT_FALSE(answer.error().message.empty());
  }
}

// Parameters are taken by value so the coroutine frame keeps the transport and request while
// suspended; done counts only 200 answers.
Task<void> sendInto(std::shared_ptr<HTTPTransport> http, HTTPRequest request, int* done) {
  auto sent = http->send(std::move(request));
  auto answer = co_await sent;
  if (answer && answer->status == 200) ++*done;
}

// The handler holds every request until all 12 have arrived, polling every 10 ms for up to 1000
// rounds (about 10 s), else it answers 503. Twelve 200s therefore show all twelve were in flight
// together.
TEST(SoupTransport, CarriesManyRequestsAtOnce) {
  TestHttpServer server;
  constexpr int kRequests = 12;
  std::mutex mutex;
  int arrived = 0;
  // No answer goes out until every request is in: served one at a time, they would starve.
  server.on("/gather", [&](const test::RecordedRequest&) {
    {
      std::lock_guard lock(mutex);
      ++arrived;
    }
    for (int i = 0; i < 1000; ++i) {
      {
        std::lock_guard lock(mutex);
        if (arrived == kRequests) return ScriptedReply::json("{}");
      }
      // A false from pause ends the wait early, and that request gets 503.
      if (!server.pause(10ms)) break;
    }
    return ScriptedReply::json("{}", 503);
  });
  auto http = makeSoupTransport();
  int done = 0;
  for (int i = 0; i < kRequests; ++i) spawn(sendInto(http, keyed(server.baseUrl() + "/gather"), &done));
  ASSERT_TRUE(runUntil([&] { return done == kRequests; }, 20s));
}

}  // namespace
}  // namespace quill
