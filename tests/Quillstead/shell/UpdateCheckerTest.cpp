/*
 * Tests for version comparison, for reading the latest version from a manifest, and for
 * UpdateChecker. The checker fetches the manifest through a ManifestFetcher, logs each outcome,
 * and offers a version in newerVersion only when the fetched one compares above the running one.
 * FakeFetcher answers from a queue of scripted replies and records each URL and user agent, while
 * runTask drives one check to its end.
 */
#include "shell/UpdateChecker.h"

#include <gtest/gtest.h>

#include <deque>

#include "../LogLines.h"
#include "../RunTask.h"
#include "core/Clock.h"

namespace quill {
namespace {

TEST(AppVersion, ComparesVersions) {
  using O = std::strong_ordering;
  struct Case {
    const char* a;
    const char* b;
    std::optional<O> order;
  };
  for (const Case& c : {
           // Parts compare as numbers, so 1.10 is above 1.9, and leading zeros or missing trailing
           // zeros do not matter. Text that is not plain dot-separated digits, that has more than
           // four parts, or that overflows gives no order.
           Case{"1.10.0", "1.9", O::greater},
           Case{"2.0", "2.0.0", O::equal},
           Case{"2.0.0.1", "2.0", O::greater},
           Case{"01.02", "1.2", O::equal},
           Case{"9", "10.0", O::less},
           Case{"1.2.3.4.5", "1", std::nullopt},
           Case{"1.2-beta", "1", std::nullopt},
           Case{"v1.2", "1", std::nullopt},
           Case{" 1.2", "1", std::nullopt},
           Case{"1.2 ", "1", std::nullopt},
           Case{"1..2", "1", std::nullopt},
           Case{"", "1", std::nullopt},
           Case{"1.0 (build 7)", "1", std::nullopt},
           Case{"99999999999999999999", "1", std::nullopt},
           Case{"9223372036854775807", "1", O::greater},
           Case{"+1", "1", std::nullopt},
       }) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(AppVersion::compare(c.a, c.b), c.order);
  }
}

TEST(AppVersion, ReadsTheManifest) {
  // latest returns the version as written, leading zero kept. A non-string value, a missing key,
  // bad JSON or a version that cannot compare gives nothing.
  EXPECT_EQ(AppVersion::latest(R"({"version":"01.4.2","notes":"x"})"), "01.4.2");
  for (const char* bad : {R"({"version":1.4})", R"(["1.4"])", "not json", R"({"v":"1"})",
                          R"({"version":"1.2.3.4.5"})", ""})
    EXPECT_FALSE(AppVersion::latest(bad).has_value()) << bad;
}

// Answers from a script and records every address asked.
struct FakeFetcher : ManifestFetcher {
  std::deque<Reply> replies;
  std::vector<std::pair<std::string, std::string>> asked;
  Task<Reply> get(std::string url, std::string userAgent) override {
    asked.emplace_back(url, userAgent);
    // Once the script runs out, each request fails with a transport error and status 0.
    Reply r = replies.empty() ? Reply{std::string("no script"), 0, {}} : replies.front();
    if (!replies.empty()) replies.pop_front();
    co_return r;
  }
};

// A successful reply whose manifest holds the given version.
ManifestFetcher::Reply ok(const std::string& version) {
  return {std::nullopt, 200, R"({"version":")" + version + R"("})"};
}

TEST(UpdateChecker, OffersOnlyANewerVersionAndKeepsItThroughFailures) {
  testing::LogLines log;
  TestClock clock;
  FakeFetcher fetcher;
  UpdateChecker checker("https://site.test", fetcher, clock, "1.9");

  fetcher.replies = {ok("1.10.0")};
  testing::runTask(checker.check());
  EXPECT_EQ(checker.newerVersion.get(), "1.10.0");
  EXPECT_TRUE(log.contains("update: UPDATE_CHECK current 1.9 latest 1.10.0 offer 1.10.0"));
  ASSERT_EQ(fetcher.asked.size(), 1u);
  EXPECT_EQ(fetcher.asked[0].first, "https://site.test/download/linux/latest.json");
  EXPECT_EQ(fetcher.asked[0].second, "VeltoMac/1.9");
  EXPECT_EQ(checker.downloadURL(), "https://site.test/download/linux");

  struct Failure {
    ManifestFetcher::Reply reply;
    const char* line;
  };
  // Each failure, from a transport error to an unusable version in a 200 reply, logs its reason
  // and keeps the offer already made.
  for (const Failure& f : {
           Failure{{std::string("Could not connect"), 0, {}},
                   "update: UPDATE_CHECK_FAILED Could not connect; no menu item until the next check"},
           Failure{{std::nullopt, 304, {}},
                   "update: UPDATE_CHECK_FAILED status 304; no menu item. Next: open "
                   "https://site.test/download/linux/latest.json"},
           Failure{{std::nullopt, 404, {}},
                   "update: UPDATE_CHECK_FAILED status 404; no menu item. "
                   "Next: open https://site.test/download/linux/latest.json"},
           Failure{{std::nullopt, 500, "{}"},
                   "update: UPDATE_CHECK_FAILED status 500; no menu item. Next: open "
                   "https://site.test/download/linux/latest.json"},
           Failure{ok("1.2.3.4.5"), "update: UPDATE_CHECK_FAILED status 200; no menu item. Next: "
                                    "open https://site.test/download/linux/latest.json"},
       }) {
    SCOPED_TRACE(f.line);
    fetcher.replies = {f.reply};
    testing::runTask(checker.check());
    EXPECT_TRUE(log.contains(f.line));
    EXPECT_EQ(checker.newerVersion.get(), "1.10.0");
  }

  // A fetched version equal to the running one clears the offer, because 1.9.0 compares equal to
  // 1.9.
  fetcher.replies = {ok("1.9.0")};
  testing::runTask(checker.check());
  EXPECT_EQ(checker.newerVersion.get(), std::nullopt);
  EXPECT_TRUE(log.contains("update: UPDATE_CHECK current 1.9 latest 1.9.0 offer none"));
}

// A service that publishes only other systems' builds: this build asks for its own manifest
// alone, is told there is none, and offers nothing.
TEST(UpdateChecker, AServiceWithoutALinuxBuildOffersNothing) {
  testing::LogLines log;
  TestClock clock;
  struct Service final : ManifestFetcher {
    std::vector<std::string> asked;
    // This service would answer a newer version for another system's path, so asking for that path
    // would offer it by mistake.
    Task<Reply> get(std::string url, std::string) override {
      asked.push_back(url);
      if (url.ends_with("/download/mac/latest.json")) co_return ok("9.0");
      co_return Reply{std::nullopt, 404, "Not Found"};
    }
  } service;
  UpdateChecker checker("https://site.test", service, clock, "1.0");
  testing::runTask(checker.check());
  EXPECT_EQ(service.asked,
            std::vector<std::string>{"https://site.test/download/linux/latest.json"});
  EXPECT_EQ(checker.newerVersion.get(), std::nullopt);
  EXPECT_TRUE(log.contains("update: UPDATE_CHECK_FAILED status 404; no menu item. Next: open "
                           "https://site.test/download/linux/latest.json"));
}

TEST(UpdateChecker, RunningVersionNotComparableOffersNothing) {
  testing::LogLines log;
  TestClock clock;
  FakeFetcher fetcher;
  // A running version that cannot be compared offers nothing, even against a higher manifest.
  UpdateChecker checker("https://site.test", fetcher, clock, "2.0 (beta)");
  fetcher.replies = {ok("3.0")};
  testing::runTask(checker.check());
  EXPECT_EQ(checker.newerVersion.get(), std::nullopt);
  EXPECT_TRUE(log.contains("update: UPDATE_CHECK current 2.0 (beta) latest 3.0 offer none"));

  // 0 is a comparable version, so 0.0.1 is offered.
  UpdateChecker unversioned("https://site.test", fetcher, clock, "0");
  fetcher.replies = {ok("0.0.1")};
  testing::runTask(unversioned.check());
  EXPECT_EQ(unversioned.newerVersion.get(), "0.0.1");
  EXPECT_EQ(fetcher.asked.back().second, "VeltoMac/0");
}

TEST(UpdateChecker, ChecksAtStartThenEveryDayWithOneLoop) {
  TestClock clock;
  FakeFetcher fetcher;
  UpdateChecker checker("https://site.test", fetcher, clock, "1.0");
  for (int i = 0; i < 5; ++i) fetcher.replies.push_back(ok("1.0"));
  // A second start must not add a second loop; drainMainContext runs only the first check.
  checker.start();
  checker.start();
  drainMainContext();
  EXPECT_EQ(fetcher.asked.size(), 1u);
  // The next check falls due only at 24 hours; the 48 hours after that give two more, one per day.
  clock.advance(std::chrono::hours(23));
  EXPECT_EQ(fetcher.asked.size(), 1u);
  clock.advance(std::chrono::hours(1));
  EXPECT_EQ(fetcher.asked.size(), 2u);
  clock.advance(std::chrono::hours(48));
  EXPECT_EQ(fetcher.asked.size(), 4u);
}

}  // namespace
}  // namespace quill
