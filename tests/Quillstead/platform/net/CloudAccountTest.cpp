// The account operations of the cloud service object against the backend stand-in, through the
// real libsoup transport: sign-in by e-mailed code, adoption of the page's session, sign-out and
// the refresh of an expiring token.
#include <gtest/gtest.h>

#include "../../LogLines.h"
#include "../../RunTask.h"
#include "../../TempFolder.h"
#include "BackendStandIn.h"
#include "cloud/Cloud.h"
#include "cloud/MeetingID.h"
#include "core/Log.h"
#include "platform/net/SoupTransport.h"

namespace quill {
namespace {

using test::BackendStandIn;
using testing::LogLines;
using testing::runTask;
using testing::TempFolder;
using testing::writeText;
using Route = BackendStandIn::Route;
using Fault = BackendStandIn::Fault;
using namespace std::chrono_literals;

// Each test gets its own backend, temporary resources and recordings folders, libsoup transport,
// in-memory session store and test clock. Objects from make() share all of these, so a second
// object in the same test sees the first one's stored session.
class CloudAccount : public ::testing::Test {
 protected:
  // The config points the object at this fixture's backend; a test that builds another backend
  // must rewrite the file before calling make().
  explicit CloudAccount(BackendStandIn::Options options = {}) : standIn(options) {
    writeText(resources / "web-config.json",
              nlohmann::json{{"url", standIn.baseUrl()}, {"key", standIn.apiKey()}}.dump());
  }

  // Decisions go to `decisions` and sessions to the shared `store`; draining the main context lets
  // whatever the constructor scheduled there run before the test inspects the object.
  std::unique_ptr<Cloud> make() {
    CloudSetup setup;
    setup.resources = resources.path();
    setup.recordings = recordings.path();
    setup.site = standIn.baseUrl();
    setup.http = http;
    setup.sessions = store;
    setup.clock = &clock;
    setup.log = [this](const std::string& line) { decisions.push_back(line); };
    auto cloud = std::make_unique<Cloud>(false, std::move(setup));
    drainMainContext();
    return cloud;
  }

  // The backend's recorded requests whose path equals `path` exactly, in the order the backend
  // keeps them.
  std::vector<test::RecordedRequest> to(const std::string& path) const {
    std::vector<test::RecordedRequest> out;
    for (auto& r : standIn.requests())
      if (r.path == path) out.push_back(r);
    return out;
  }

  // Signs in through the e-mailed code, as the sign-in window does.
  void signInByCode(Cloud& cloud, const std::string& address) {
    // sendCode yields nullopt on success and a refusal otherwise; the code is then read from the
    // latest message in the backend's outbox.
    ASSERT_EQ(runTask(cloud.sendCode(address)), std::nullopt);
    const std::string code = standIn.outbox().back().second;
    // The code goes in with a blank after its third character, as a user might type it; for
    // "123456" the object is handed "123 456".
    ASSERT_EQ(runTask(cloud.verify(address, code.substr(0, 3) + " " + code.substr(3))),
              std::nullopt);
  }

  LogLines logs;
  BackendStandIn standIn;
  TempFolder resources;
  TempFolder recordings;
  // Each test gets its own transport, so no connection state carries over from another test.
  std::shared_ptr<HTTPTransport> http = makeSoupTransport();
  std::shared_ptr<MemorySessionStore> store = std::make_shared<MemorySessionStore>();
  TestClock clock;
  std::vector<std::string> decisions;
};

// The first object signs in and the test checks what travelled; a second object over the same
// store must know the address without sending a single request.
TEST_F(CloudAccount, CodeRoadSignsInAndANewObjectOnTheSameStoreNeedsNoRequest) {
  auto cloud = make();
  ASSERT_NE(cloud->client(), nullptr);
  EXPECT_EQ(cloud->email.get(), std::nullopt);
  signInByCode(*cloud, "ada@example.com");
  EXPECT_EQ(cloud->email.get(), "ada@example.com");
  // The blank between the two groups of digits does not travel.
  auto verify = to("/auth/v1/verify");
  ASSERT_EQ(verify.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(verify[0].body)["token"], standIn.outbox().back().second);
  // create_user true lets a code be sent to an address that has no account yet.
  auto otp = nlohmann::json::parse(to("/auth/v1/otp").at(0).body);
  EXPECT_EQ(otp["create_user"], true);

  // Any request the second object makes, while it is built or refreshed, would raise this count.
  const auto before = standIn.requests().size();
  auto again = make();
  runTask(again->refresh());
  EXPECT_EQ(again->email.get(), "ada@example.com");
  EXPECT_EQ(standIn.requests().size(), before);
}

// This test builds its own backend limited to two codes an hour and rewrites the config before
// make(), so the object talks to `limited`, not to the fixture's backend.
TEST_F(CloudAccount, RefusalsReachTheUserThroughFriendlyTexts) {
  BackendStandIn::Options options;
  options.codesPerHour = 2;
  BackendStandIn limited(options);
  writeText(resources / "web-config.json",
            nlohmann::json{{"url", limited.baseUrl()}, {"key", limited.apiKey()}}.dump());
  auto cloud = make();

  ASSERT_EQ(runTask(cloud->sendCode("ada@example.com")), std::nullopt);
  // 18 of the 60 seconds between codes to one address have passed, so the refusal gives 60 − 18 =
  // 42 seconds.
  limited.advance(18s);
  auto once = runTask(cloud->sendCode("ada@example.com"));
  ASSERT_TRUE(once);
  EXPECT_EQ(once->text, "One code per email every 60 seconds, you can send again in 42 seconds");
  EXPECT_EQ(once->waitSeconds, 42);

  // Another address escapes the per-address wait but uses the second code of the hour; the next
  // address hits the hourly limit, whose refusal carries no wait time.
  ASSERT_EQ(runTask(cloud->sendCode("bob@example.com")), std::nullopt);
  auto hourly = runTask(cloud->sendCode("cy@example.com"));
  ASSERT_TRUE(hourly);
  EXPECT_EQ(hourly->waitSeconds, std::nullopt);
  EXPECT_NE(hourly->text.find("This hour's limit of sign-in emails is reached"), std::string::npos);

  BackendStandIn::Fault drop;
  // The connection is cut before any answer arrives, which must read as a network failure.
  drop.dropBeforeHeaders = true;
  limited.fault(Route::otp, drop);
  auto cut = runTask(cloud->sendCode("dee@example.com"));
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->text, "No network, check the connection and try again");

  // A refused code leaves the object signed out.
  auto wrong = runTask(cloud->verify("ada@example.com", "000000x"));
  EXPECT_EQ(wrong, "The code is wrong or expired, press Resend code and try again");
  EXPECT_EQ(cloud->email.get(), std::nullopt);
}

TEST_F(CloudAccount, AdoptWithTheHeldTokensSendsNothingAndARefusedOneKeepsWaitersParked) {
  auto cloud = make();
  signInByCode(*cloud, "ada@example.com");
  const BackendSession held = *cloud->client()->currentSession();
  const auto before = standIn.requests().size();
  // Adopting the very tokens already held makes no request at all.
  EXPECT_TRUE(runTask(cloud->adopt({held.accessToken, held.refreshToken})));
  EXPECT_EQ(standIn.requests().size(), before);

  runTask(cloud->signOut());
  // An empty hook lets signIn park without showing anything.
  cloud->showSignIn = [] {};
  std::optional<bool> first;
  // Inputs are passed as coroutine parameters, not captures: parameters are copied into the
  // coroutine frame, while a capturing lambda temporary would be gone once the task runs.
  spawn([](Cloud* c, std::optional<bool>* out) -> Task<void> {
    auto t = c->signIn();
    *out = co_await t;
  }(cloud.get(), &first));
  // Draining lets signIn reach the point where it waits, so exactly one sign-in is parked.
  drainMainContext();
  ASSERT_EQ(cloud->signInWaiting(), 1u);

  // A refused adoption returns false, resumes nobody and logs the failure.
  EXPECT_FALSE(runTask(cloud->adopt({"not-a-token", "not-a-refresh-token"})));
  EXPECT_EQ(cloud->signInWaiting(), 1u);
  EXPECT_FALSE(first.has_value());
  EXPECT_TRUE(logs.mention("adopting the page's session failed: "));

  // A session made directly on the backend, as the page would obtain it, resumes the parked
  // sign-in with true.
  auto page = standIn.signIn("ada@example.com");
  EXPECT_TRUE(runTask(cloud->adopt({page.accessToken, page.refreshToken})));
  EXPECT_EQ(first, true);
}

TEST_F(CloudAccount, OneAdoptOrOneCancelResumesEveryParkedSignIn) {
  auto cloud = make();
  int hookCalls = 0;
  cloud->showSignIn = [&] { ++hookCalls; };
  // Resets the two slots, starts two signIn calls and drains, so both call the hook and park.
  auto parkTwo = [&](std::vector<std::optional<bool>>& outcomes) {
    outcomes.assign(2, std::nullopt);
    for (auto& slot : outcomes)
      spawn([](Cloud* c, std::optional<bool>* out) -> Task<void> {
        auto t = c->signIn();
        *out = co_await t;
      }(cloud.get(), &slot));
    drainMainContext();
  };
  std::vector<std::optional<bool>> outcomes;
  parkTwo(outcomes);
  EXPECT_EQ(hookCalls, 2);
  EXPECT_EQ(cloud->signInWaiting(), 2u);
  // One cancel resolves both waiters with false and empties the queue.
  cloud->cancelSignIn();
  EXPECT_EQ(outcomes, (std::vector<std::optional<bool>>{false, false}));
  EXPECT_EQ(cloud->signInWaiting(), 0u);

  parkTwo(outcomes);
  auto page = standIn.signIn("ada@example.com");
  // One adoption resolves both waiters with true.
  EXPECT_TRUE(runTask(cloud->adopt({page.accessToken, page.refreshToken})));
  EXPECT_EQ(outcomes, (std::vector<std::optional<bool>>{true, true}));

  // Signed in: no hook, no parking.
  EXPECT_TRUE(runTask(cloud->signIn()));
  // Both parkings called the hook twice in all, four times; a signed-in signIn adds no call.
  EXPECT_EQ(hookCalls, 4);
}

TEST_F(CloudAccount, SignOutClearsTheStoredSessionEvenWhenItsRequestIsDropped) {
  auto cloud = make();
  signInByCode(*cloud, "ada@example.com");
  ASSERT_TRUE(store->stored());
  int signedOut = 0;
  cloud->onSignedOut = [&] { ++signedOut; };
  BackendStandIn::Fault drop;
  drop.dropBeforeHeaders = true;
  // The logout request is cut, yet the local sign-out must still complete.
  standIn.fault(Route::logout, drop);
  runTask(cloud->signOut());
  EXPECT_EQ(cloud->email.get(), std::nullopt);
  EXPECT_FALSE(store->stored());
  EXPECT_EQ(signedOut, 1);
  EXPECT_EQ(to("/auth/v1/logout").size(), 1u);
  // The logout sent asks for the global scope.
  EXPECT_EQ(to("/auth/v1/logout")[0].queryParam("scope"), "global");
}

// Tokens live two seconds here, so moving both clocks by three seconds puts the held token past
// its expiry.
class CloudExpiry : public CloudAccount {
 protected:
  static BackendStandIn::Options shortLived() {
    BackendStandIn::Options options;
    options.tokenLife = 2s;
    return options;
  }
  CloudExpiry() : CloudAccount(shortLived()) {}
};

TEST_F(CloudExpiry, ARequestAfterExpiryCarriesATokenFromOneRefresh) {
  auto cloud = make();
  signInByCode(*cloud, "ada@example.com");
  const std::string first = cloud->client()->currentSession()->accessToken;
  // Both clocks move past the token's two seconds of life.
  standIn.advance(3s);
  clock.setWallNow(clock.wallNow() + 3s);
  ASSERT_FALSE(standIn.tokenLive(first));

  // Three callers ask for a token at once, and a single /token request must serve all three.
  std::vector<std::optional<std::string>> tokens(3);
  int done = 0;
  for (auto& slot : tokens)
    spawn([](Cloud* c, std::optional<std::string>* out, int* done) -> Task<void> {
      auto t = c->accessToken();
      *out = co_await t;
      ++*done;
    }(cloud.get(), &slot, &done));
  ASSERT_TRUE(runUntil([&] { return done == 3; }));
  EXPECT_EQ(to("/auth/v1/token").size(), 1u);
  ASSERT_TRUE(tokens[0]);
  EXPECT_NE(*tokens[0], first);
  EXPECT_EQ(tokens[1], tokens[0]);
  EXPECT_EQ(tokens[2], tokens[0]);
  EXPECT_TRUE(standIn.tokenLive(*tokens[0]));
  // The new pair is what the store keeps.
  EXPECT_NE(store->stored()->find(*tokens[0]), std::string::npos);

  // A later call goes out with the refreshed token in its Authorization header.
  auto id = runTask(cloud->client()->insertMeeting({{"title", "Weekly"}}, newMeetingID()));
  ASSERT_TRUE(id) << id.error().message;
  EXPECT_EQ(standIn.meetings().size(), 1u);
  EXPECT_EQ(to("/rest/v1/meetings")[0].header("Authorization"), "Bearer " + *tokens[0]);
}

TEST_F(CloudExpiry, NoRefreshWhileThePageHandsOneOver) {
  auto cloud = make();
  auto page = standIn.signIn("ada@example.com");
  // The hook hands over the backend's own session, as the page would.
  cloud->freshSession = [page]() -> Task<std::optional<WebSession>> {
    co_return WebSession{page.accessToken, page.refreshToken};
  };
  EXPECT_EQ(runTask(cloud->accessToken()), page.accessToken);
  EXPECT_EQ(cloud->email.get(), "ada@example.com");
  // One second of the token's two seconds of life has passed, so the held token is still used and
  // no refresh is made.
  clock.setWallNow(clock.wallNow() + 1s);
  EXPECT_EQ(runTask(cloud->accessToken()), page.accessToken);
  EXPECT_TRUE(to("/auth/v1/token").empty());
}

TEST_F(CloudExpiry, AdoptingAnExpiredPageSessionRefreshesItFirst) {
  auto cloud = make();
  auto page = standIn.signIn("ada@example.com");
  standIn.advance(3s);
  clock.setWallNow(clock.wallNow() + 3s);
  // The page's token has expired; adoption refreshes it (one /token request) and never asks /user.
  EXPECT_TRUE(runTask(cloud->adopt({page.accessToken, page.refreshToken})));
  EXPECT_EQ(to("/auth/v1/token").size(), 1u);
  EXPECT_TRUE(to("/auth/v1/user").empty());
  EXPECT_TRUE(standIn.tokenLive(cloud->client()->currentSession()->accessToken));
}

TEST_F(CloudAccount, ALiveTokenIsSentWithoutARefresh) {
  auto cloud = make();
  signInByCode(*cloud, "ada@example.com");
  const std::string held = cloud->client()->currentSession()->accessToken;
  // A token within its life is returned as held, without a refresh.
  EXPECT_EQ(runTask(cloud->accessToken()), held);
  EXPECT_TRUE(to("/auth/v1/token").empty());
}

TEST_F(CloudExpiry, ARevokedRefreshTokenSignsOutHere) {
  auto cloud = make();
  signInByCode(*cloud, "ada@example.com");
  // Ending the sessions revokes the refresh token, so the refresh after expiry fails: the object
  // signs out and clears the store.
  standIn.endSessions("ada@example.com");
  standIn.advance(3s);
  clock.setWallNow(clock.wallNow() + 3s);
  EXPECT_EQ(runTask(cloud->accessToken()), std::nullopt);
  EXPECT_EQ(cloud->email.get(), std::nullopt);
  EXPECT_FALSE(store->stored());
}

TEST_F(CloudAccount, NoSecretInALogLineOrTheDecisionsLog) {
  auto cloud = make();
  signInByCode(*cloud, "ada@example.com");
  auto session = *cloud->client()->currentSession();
  // The refused adoption makes the object log a failure, so the check below covers that path too.
  runTask(cloud->adopt({"bad-token-value", "bad-refresh-value"}));
  runTask(cloud->signOut());
  // The e-mailed code and the API key are checked alongside the tokens.
  std::vector<std::string> secrets = {
      session.accessToken, session.refreshToken, standIn.outbox().back().second,
      standIn.apiKey(),    "bad-token-value",    "bad-refresh-value"};
  for (const auto& line : logs.lines())
    for (const auto& secret : secrets) EXPECT_EQ(line.find(secret), std::string::npos) << line;
  for (const auto& line : decisions)
    for (const auto& secret : secrets) EXPECT_EQ(line.find(secret), std::string::npos) << line;
  // Nothing but the session store holds the tokens: no file the object can write has them.
  for (const auto* root : {&resources, &recordings})
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root->path())) {
      if (!entry.is_regular_file()) continue;
      const std::string text = testing::readText(entry.path());
      for (const auto& secret : {session.accessToken, session.refreshToken})
        EXPECT_EQ(text.find(secret), std::string::npos) << entry.path();
    }
}

}  // namespace
}  // namespace quill
