/*
 * Runs UpdateChecker through the Soup manifest fetcher against a local TestHttpServer. A first
 * check reads the scripted manifest and records its version, and the recorded request is checked
 * for method, user agent, missing credentials and an empty body. Later checks meet a 500 reply, a
 * reply delayed five seconds and a refused port. Each must log an UPDATE_CHECK_FAILED line, and
 * the version found first must survive every one.
 */
#include "platform/net/SoupManifestFetcher.h"

#include <gtest/gtest.h>

#include "../../LogLines.h"
#include "../../RunTask.h"
#include "RefusedPort.h"
#include "TestHttpServer.h"
#include "core/Clock.h"

namespace quill {
namespace {

using test::ScriptedReply;
using test::TestHttpServer;

TEST(UpdateCheck, AsksTheManifestWithOnlyTheUserAgentAndKeepsAnOfferWhenServersFail) {
  testing::LogLines log;
  TestHttpServer server;
  server.on("/download/linux/latest.json", ScriptedReply::json(R"({"version":"1.10.0"})"));
  auto fetcher = net::makeSoupManifestFetcher(1);
  TestClock clock;
  // The current version 1.9 against a manifest of 1.10.0 must count as newer, so versions compare
  // part by part as numbers (10 > 9), not as text.
  UpdateChecker checker(server.baseUrl(), *fetcher, clock, "1.9");

  testing::runTask(checker.check());
  EXPECT_EQ(checker.newerVersion.get(), "1.10.0");
  auto asked = server.requestsTo("/download/linux/latest.json");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].method, "GET");
  EXPECT_EQ(asked[0].header("User-Agent"), "VeltoMac/1.9");
  EXPECT_EQ(asked[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(asked[0].header("Cookie"), std::nullopt);
  EXPECT_TRUE(asked[0].body.empty());

  // Registering the same path again replaces its reply for later checks.
  server.on("/download/linux/latest.json", ScriptedReply{500, {}, "oops"});
  testing::runTask(checker.check());
  EXPECT_TRUE(log.contains("update: UPDATE_CHECK_FAILED status 500; no menu item. Next: open " +
                           server.baseUrl() + "/download/linux/latest.json"));
  EXPECT_EQ(checker.newerVersion.get(), "1.10.0");

  // A server that answers nothing within the time-out, then a refused port: the offer stays.
  server.on("/download/linux/latest.json", ScriptedReply{200, {}, "{}", std::chrono::seconds(5)});
  testing::runTask(checker.check());
  EXPECT_EQ(checker.newerVersion.get(), "1.10.0");
  EXPECT_EQ(log.countStartingWith("update: UPDATE_CHECK_FAILED "), 2);

  const test::RefusedPort closed;
  UpdateChecker refused("http://127.0.0.1:" + std::to_string(closed.port()), *fetcher, clock,
                        "1.9");
  testing::runTask(refused.check());
  EXPECT_EQ(refused.newerVersion.get(), std::nullopt);
  EXPECT_EQ(log.countStartingWith("update: UPDATE_CHECK_FAILED "), 3);
}

}  // namespace
}  // namespace quill
