// The backend stand-in as a process (quill-backend-standin), driven by JSON lines, with the
// sign-in routes reached through the app's transport.
#include <gtest/gtest.h>

#include "../../RunTask.h"
#include "StandInProcess.h"
#include "platform/net/SoupTransport.h"

namespace quill {
namespace {

using nlohmann::json;

// Walks one session through the process's sign-in routes: a code read from its outbox, a wrong
// code refused, a session issued, expiry after its clock is advanced, a one-time refresh, a
// scripted fault and a global sign-out.
TEST(StandInProcess, SignsInByMailedCodeRotatesRefreshTokensAndSignsOut) {
  test::StandInProcess standIn(STANDIN_PATH);
  const std::string base = standIn.info.value("base", "");
  const std::string key = standIn.info.value("key", "");
  // rfind at position 0 is a prefix test, so base must be plain http on the loopback host; a
  // missing base reads as empty and fails here.
  ASSERT_EQ(base.rfind("http://127.0.0.1:", 0), 0u);
  auto http = makeSoupTransport();
  // Every call sends the apikey, and a bearer token only when one is given; a null body goes out
  // empty. A failed send records a failure and yields a default response, so the status checks
  // that follow fail instead of reading an error as an answer.
  auto call = [&](const std::string& method, const std::string& path, const json& body,
                  const std::string& token = "") {
    HTTPRequest request;
    request.method = method;
    request.url = base + path;
    request.headers = {{"apikey", key}, {"Content-Type", "application/json"}};
    if (!token.empty()) request.headers.emplace_back("Authorization", "Bearer " + token);
    request.body = body.is_null() ? "" : body.dump();
    auto answer = testing::runTask(http->send(request));
    EXPECT_TRUE(answer);
    return answer ? *answer : HTTPResponse{};
  };

  EXPECT_EQ(call("POST", "/auth/v1/otp", {{"email", "ada@example.com"}, {"create_user", true}}).status, 200);
  const json outbox = standIn.command({{"cmd", "outbox"}})["outbox"];
  ASSERT_EQ(outbox.size(), 1u);
  EXPECT_EQ(outbox[0]["email"], "ada@example.com");
  const std::string code = outbox[0]["code"];
  // A code other than the mailed one is refused with 403.
  EXPECT_EQ(call("POST", "/auth/v1/verify", {{"type", "email"}, {"email", "ada@example.com"}, {"token", "000000x"}}).status, 403);
  const auto verified = call("POST", "/auth/v1/verify", {{"type", "email"}, {"email", "ada@example.com"}, {"token", code}});
  ASSERT_EQ(verified.status, 200);
  const json session = json::parse(verified.body);
  const std::string access = session["access_token"], refresh = session["refresh_token"];
  EXPECT_EQ(session["user"]["email"], "ada@example.com");
  EXPECT_EQ(call("GET", "/auth/v1/user", nullptr, access).status, 200);

  // Access tokens expire on the stand-in's clock; the refresh token turns once.
  standIn.command({{"cmd", "advance"}, {"seconds", 3601}});
  // 3601 s after issue, the access token is refused with 401 and the message JWT expired.
  const auto expired = call("GET", "/auth/v1/user", nullptr, access);
  EXPECT_EQ(expired.status, 401);
  EXPECT_EQ(json::parse(expired.body)["message"], "JWT expired");
  const auto refreshed = call("POST", "/auth/v1/token?grant_type=refresh_token", {{"refresh_token", refresh}});
  ASSERT_EQ(refreshed.status, 200);
  const json next = json::parse(refreshed.body);
  EXPECT_NE(next["refresh_token"], refresh);
  // Spending the first refresh token a second time is refused with 400.
  EXPECT_EQ(call("POST", "/auth/v1/token?grant_type=refresh_token", {{"refresh_token", refresh}}).status, 400);
  EXPECT_EQ(call("GET", "/auth/v1/user", nullptr, next["access_token"]).status, 200);

  // A scripted fault, then global sign-out ends the session.
  standIn.command({{"cmd", "fault"}, {"route", "user"}, {"status", 503}, {"body", "{}"}});
  EXPECT_EQ(call("GET", "/auth/v1/user", nullptr, next["access_token"]).status, 503);
  EXPECT_EQ(call("POST", "/auth/v1/logout?scope=global", nullptr, next["access_token"]).status, 204);
  EXPECT_EQ(call("GET", "/auth/v1/user", nullptr, next["access_token"]).status, 401);

  const json requests = standIn.command({{"cmd", "requests"}})["requests"];
  // Eleven calls went out: 1 otp, 2 verify, 5 user, 2 token and 1 logout. Commands to the process
  // are not among them.
  EXPECT_EQ(requests.size(), 11u);
  EXPECT_EQ(requests[0]["path"], "/auth/v1/otp");
}

}  // namespace
}  // namespace quill
