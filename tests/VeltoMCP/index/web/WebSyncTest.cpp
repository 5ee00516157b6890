/*
 * Tests syncWebMeetings, which brings a CloudRows map up to date with the web listing in place and
 * returns a status object. A sync lists the web meetings page by page and fetches, in batches of
 * 50, the full meetings whose revision differs from the row's. It drops rows no longer listed as
 * finished, except those a cut listing never reached. The WebSync fixture writes a key file and
 * keeps one Cloud and rows_ across syncs, so each sync starts from the last. Time comes from a
 * steadyNow lambda tied to the fake's request counts, so budget cuts land on known requests
 * without waiting.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "WebServiceFake.h"
#include "base/Manuals.h"
#include "web/CurlFetcher.h"

namespace velto::testing {
namespace {
namespace fs = std::filesystem;

// The wall-clock time handed to every sync; it shows up only as the status "at".
const Clock::time_point kNow = Clock::from_time_t(1773000000);  // 2026-03-08T20:00:00Z

class WebSync : public WebTest {
 protected:
  void SetUp() override {
    WebTest::SetUp();
    // Every test starts with a usable key, so syncs are connected unless a test removes it.
    writeKeyFile(kValidKey + "\n");
    client_ = std::make_unique<Cloud>(config());
  }
  JSONObject sync(const JSONObject& mcpConfig = {}) {
    // The sync changes rows_ in place; the returned status describes that one sync.
    return client_->syncWebMeetings(rows_, mcpConfig, kNow);
  }
  std::vector<std::string> rowIds() const {
    std::vector<std::string> ids;
    for (const auto& [id, row] : rows_) ids.push_back(id);
    return ids;
  }

  std::unique_ptr<Cloud> client_;
  CloudRows rows_;
};

// The first sync lists both meetings and fetches them in one request, ids in listing order. The
// number revision 7 becomes the row's "7", the row's meeting id gets the "cloud-" prefix, and the
// sync leaves "applied" unset.
TEST_F(WebSync, FromEmptyThenOnlyChangedMeetingsAreFetched) {
  web.put(webId(1), "r1");
  web.put(webId(2), 7);
  JSONObject status = sync();
  EXPECT_EQ(writeJSON(status), R"({"connected":true,"ok":true,"at":"2026-03-08T20:00:00+00:00",)"
                               R"("meetings":2,"downloaded":2,"unfinished":0})");
  ASSERT_EQ(web.fetches().size(), 1u);
  EXPECT_EQ(web.fetches()[0].queryParam("ids"), webId(1) + "," + webId(2));
  EXPECT_EQ(rowIds(), (std::vector<std::string>{webId(1), webId(2)}));
  EXPECT_EQ(rows_[webId(2)].rev, "7") << "a number revision is its JSON text";
  EXPECT_EQ(rows_[webId(1)].meeting.id, "cloud-" + webId(1));
  EXPECT_FALSE(rows_[webId(1)].applied.has_value());

  // Nothing changed: the listing alone.
  rows_[webId(1)].applied = "r1|cloud";
  const CloudRows before = rows_;
  web.server.clearRequests();
  status = sync();
  EXPECT_EQ(*status.get("downloaded"), JSON(0));
  EXPECT_EQ(web.listings().size(), 1u);
  EXPECT_TRUE(web.fetches().empty());
  EXPECT_EQ(rows_, before);

  // One changed, one new, one gone: only the first two are fetched.
  web.put(webId(2), "r2b");
  web.put(webId(3), "r3");
  web.remove(webId(1));
  web.server.clearRequests();
  status = sync();
  ASSERT_EQ(web.fetches().size(), 1u);
  EXPECT_EQ(web.fetches()[0].queryParam("ids"), webId(2) + "," + webId(3));
  EXPECT_EQ(writeJSON(status), R"({"connected":true,"ok":true,"at":"2026-03-08T20:00:00+00:00",)"
                               R"("meetings":2,"downloaded":2,"unfinished":0})");
  EXPECT_EQ(rowIds(), (std::vector<std::string>{webId(2), webId(3)}));
  EXPECT_EQ(rows_[webId(2)].rev, "r2b");
}

// webId(2) turns "processing" and leaves the rows. Six are listed and one is unfinished, so
// "meetings" is 5. Revisions null, false, 0 and "" are all fetched and stored as "", while
// webId(1), unchanged, is not fetched.
TEST_F(WebSync, UnfinishedEntriesAndEmptyRevisions) {
  web.put(webId(1), "r1");
  web.put(webId(2), "r2");
  sync();
  ASSERT_TRUE(rows_.contains(webId(2)));

  web.put(webId(2), "r2", "processing");
  web.put(webId(3), "", "");  // an empty status counts as done
  web.put(webId(4), nullptr);
  web.put(webId(5), false);
  web.put(webId(6), 0);
  web.server.clearRequests();
  JSONObject status = sync();
  EXPECT_EQ(*status.get("meetings"), JSON(5));
  EXPECT_EQ(*status.get("unfinished"), JSON(1));
  EXPECT_FALSE(rows_.contains(webId(2))) << "a meeting no longer finished leaves the rows";
  ASSERT_EQ(web.fetches().size(), 1u);
  EXPECT_EQ(web.fetches()[0].queryParam("ids"),
            webId(3) + "," + webId(4) + "," + webId(5) + "," + webId(6));
  for (int n : {3, 4, 5, 6}) EXPECT_EQ(rows_[webId(n)].rev, "") << n;

  web.server.clearRequests();
  sync();
  EXPECT_TRUE(web.fetches().empty()) << "a cached empty revision matches a listed empty one";
}

// 120 changed meetings go out in batches of 50, 50 and 20. The two withheld ones do not come back:
// 118 are downloaded and kept, "ok" stays true, and a warning counts the missing ones.
TEST_F(WebSync, FetchesInBatchesOf50AndWarnsAboutMeetingsThatDidNotComeBack) {
  for (int n = 0; n < 120; ++n) web.put(webId(n), "r");
  web.withhold(webId(7));
  web.withhold(webId(99));
  const JSONObject status = sync();
  std::vector<size_t> batch;
  for (const auto& request : web.fetches()) {
    const std::string ids = *request.queryParam("ids");
    // The number of ids in one request is its commas plus one.
    batch.push_back(static_cast<size_t>(std::count(ids.begin(), ids.end(), ',')) + 1);
  }
  EXPECT_EQ(batch, (std::vector<size_t>{50, 50, 20}));
  EXPECT_EQ(*status.get("ok"), JSON(true));
  EXPECT_EQ(*status.get("downloaded"), JSON(118));
  EXPECT_EQ(*status.get("warning"), JSON("web meetings: 2 of 120 changed meetings did not come "
                                         "back; they are left out until the next sync"));
  EXPECT_EQ(rows_.size(), 118u);
}

// Each failure kind of the listing request: only "auth" drops the rows and adds "forget", while
// all the others keep the one row. "connected" stays true because the key file is there, and "at"
// is still set.
TEST_F(WebSync, FailuresKeepOrDropRowsAsTheirKindSays) {
  web.put(webId(1), "r1");
  sync();
  ASSERT_EQ(rows_.size(), 1u);
  const std::string refused =
      "web meetings: the connection key was refused: it was revoked on the web or never existed. "
      "Next step: create a "
      "key on the web page 連接 AI and run `velto-mcp connect` (installed with Quillstead beside "
      "`quillstead`, see " +
      manualPath(kServerManual) + ")";
  struct Case {
    const char* name;
    ScriptedReply reply;
    std::string kind;
    bool rowsKept;
  };
  for (const Case& c : {Case{"no answer", ScriptedReply::dropped(), "offline", true},
                        Case{"rate limited", ScriptedReply::json("{}", 429), "busy", true},
                        Case{"not set up", ScriptedReply::json("{}", 503), "setup", true},
                        Case{"no route", ScriptedReply::json("{}", 404), "setup", true},
                        Case{"server error", ScriptedReply::json("{}", 500), "server", true},
                        Case{"key refused", ScriptedReply::json("{}", 401), "auth", false}}) {
    SCOPED_TRACE(c.name);
    web.failWith(c.reply);
    const JSONObject status = sync();
    EXPECT_EQ(*status.get("connected"), JSON(true));
    EXPECT_EQ(*status.get("ok"), JSON(false));
    EXPECT_EQ(*status.get("at"), JSON("2026-03-08T20:00:00+00:00"));
    EXPECT_EQ(*status.get("kind"), JSON(c.kind));
    ASSERT_TRUE(status.get("warning") && status.get("warning")->isString());
    EXPECT_EQ(rows_.size(), c.rowsKept ? 1u : 0u);
    // "forget" is present exactly when the rows were dropped.
    EXPECT_EQ(status.contains("forget"), !c.rowsKept);
    if (c.kind == "auth") {
      EXPECT_EQ(*status.get("warning"), JSON(refused));
      // For "auth" the status holds these keys and no others, in this order.
      EXPECT_EQ(status.keys(),
                (std::vector<std::string>{"connected", "ok", "at", "kind", "warning", "forget"}));
    }
  }

  // A failing full-meetings request leaves the rows as they were.
  web.failWith(std::nullopt);
  sync();
  web.put(webId(1), "r1b");
  // The listing answers with the new revision r1b, so a fetch is due, and that fetch fails with
  // 500.
  web.server.on("/api/mcp/meetings", [this](const RecordedRequest& request) {
    if (request.queryParam("ids")) return ScriptedReply::json("{}", 500);
    return ScriptedReply::json(writeJSON(makeObject(
        {{"meetings",
          JSONArray{makeObject({{"id", webId(1)}, {"status", "done"}, {"rev", "r1b"}})}}})));
  });
  const CloudRows before = rows_;
  EXPECT_EQ(*sync().get("kind"), JSON("server"));
  // The row keeps revision r1 and its meeting; nothing from the failed fetch is applied.
  EXPECT_EQ(rows_, before);
}

// An endless body longer than maxAnswerBytes fails the sync as "server" at either step. In the
// listing round the revision stays r1, so only the listing can fail. In the fetch round r1b forces
// a fetch, while the listing comes from answerFor. The rows are unchanged in both rounds.
TEST_F(WebSync, AnAnswerWithoutEndFailsTheSyncAndKeepsTheRows) {
  web.put(webId(1), "r1");
  sync();
  ASSERT_EQ(rows_.size(), 1u);
  const CloudRows before = rows_;
  // 1 << 20 is the 1048576 the warning quotes.
  client_->maxAnswerBytes = 1 << 20;
  for (bool listing : {true, false}) {
    SCOPED_TRACE(listing ? "the listing" : "the full meetings");
    web.put(webId(1), listing ? "r1" : "r1b");
    // Reinstalled each round; the handler reads the loop's listing flag by reference.
    web.server.on("/api/mcp/meetings", [&](const RecordedRequest& request) {
      if (!listing && !request.queryParam("ids")) return web.answerFor(request);
      ScriptedReply endless = ScriptedReply::json(R"({"meetings":[)");
      endless.endless = true;
      return endless;
    });
    const JSONObject status = sync();
    EXPECT_EQ(*status.get("ok"), JSON(false));
    EXPECT_EQ(*status.get("kind"), JSON("server"));
    // The same text in both rounds: the base, the byte limit and the advice that the last sync's
    // meetings still answer.
    EXPECT_EQ(*status.get("warning"),
              JSON("web meetings: " + web.base() +
                   " sent too much (the answer was longer than 1048576 bytes; it was not read). "
                   "Next step: try again later; local meetings and the web meetings of the last "
                   "sync still answer"));
    EXPECT_EQ(rows_, before);
  }
}

// The sync reads the clock after each request. Once the first fetch brings it to 60 s, it stops
// with kind "time_limit" and keeps that batch of 50 rows.
TEST_F(WebSync, ASlowServiceStopsTheSyncAtItsBudgetKeepingWhatCame) {
  // 1100 meetings: three listing pages and 22 batches to fetch. Each request takes the
  // service 15 s on the test's clock, so four requests spend the 60 s budget.
  for (int n = 1; n <= 1100; ++n) web.put(webId(n), "r1");
  const auto start = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
  // The clock is derived from the requests the fake recorded, so clearing them sets it back to the
  // start.
  client_->steadyNow = [&] {
    return start + std::chrono::seconds(15) * web.server.requests().size();
  };
  JSONObject status = sync();
  EXPECT_EQ(web.listings().size(), 3u);
  EXPECT_EQ(web.fetches().size(), 1u);
  EXPECT_EQ(rows_.size(), 50u) << "what was fetched is kept";
  // Cut by its limit, the sync did not succeed, and says plainly how far it got.
  EXPECT_EQ(*status.get("ok"), JSON(false));
  EXPECT_EQ(*status.get("kind"), JSON("time_limit"));
  EXPECT_EQ(*status.get("warning"),
            JSON("web meetings: the sync stopped at its 60 s time limit. It listed all 1100 web "
                 "meetings and fetched 50 of 1100 new or changed ones. Web meetings are shown as "
                 "far as it got; the next sync goes on from there"));

  // The next syncs go on where this one stopped.
  for (int round = 0; round < 30 && rows_.size() < 1100; ++round) {
    web.server.clearRequests();
    sync();
  }
  EXPECT_EQ(rows_.size(), 1100u);
  web.server.clearRequests();
  status = sync();
  // With every row current, the sync ends within budget and carries no warning.
  EXPECT_FALSE(status.contains("warning")) << writeJSON(status);

  // Out of time in the middle of the listing: rows beyond what was listed are kept.
  web.server.clearRequests();
  // With a 20 s budget the clock reads 15 s after the first page and 30 s after the second, so the
  // listing stops at 1000 entries.
  client_->syncBudget = std::chrono::seconds(20);
  web.remove(webId(1));
  status = sync();
  EXPECT_EQ(web.listings().size(), 2u);
  // webId(1), gone from the web, stays among the 1100 rows: rows a cut listing did not list are
  // kept as they were.
  EXPECT_EQ(rows_.size(), 1100u);
  EXPECT_EQ(*status.get("ok"), JSON(false));
  EXPECT_EQ(*status.get("warning"),
            JSON("web meetings: the sync stopped at its 20 s time limit. It listed the first 1000 "
                 "web meetings, then the listing was cut. Web meetings are shown as far as it "
                 "got; the next sync goes on from there"));
}

// libcurl ends the last request by the time-out the deadline set, and the sync, reading its clock
// a moment later, finds it still a little short of the deadline: the limit cut the sync all the
// same, and what came before it stays.
TEST_F(WebSync, ARequestEndedByTheTimeOutItsDeadlineSetIsTheTimeLimitWhateverTheClockSays) {
  // 200 meetings fit on one listing page and fetch in four batches of 50. From the third fetch on,
  // the fake delays its answer by an hour, so that request can only end by its time-out.
  for (int n = 1; n <= 200; ++n) web.put(webId(n), "r1");
  std::atomic<int> fetches = 0;
  web.server.on("/api/mcp/meetings", [&](const RecordedRequest& request) {
    ScriptedReply reply = web.answerFor(request);
    // fetches counts full-meeting requests as the fake receives them; listings are not counted.
    if (request.queryParam("ids") && ++fetches > 2) reply.delay = std::chrono::hours(1);
    return reply;
  });
  // Two batches come at once; from then on the clock stands 300 ms before the deadline.
  const auto start = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
  client_->steadyNow = [&] {
    // Once two fetches are in, the clock stands 300 ms before the deadline. The third fetch is
    // ended by its time-out, yet the clock the sync reads afterwards is still short of the
    // deadline.
    return fetches >= 2 ? start + kWebSyncBudget - std::chrono::milliseconds(300) : start;
  };
  const JSONObject status = sync();
  // Three fetches went out: two answered, and the third was ended by its time-out.
  EXPECT_EQ(web.fetches().size(), 3u);
  EXPECT_EQ(*status.get("ok"), JSON(false));
  EXPECT_EQ(status.stringValue("kind"), "time_limit") << writeJSON(status);
  // The two batches before the cut, 100 meetings, count as downloaded and stay in the rows.
  EXPECT_EQ(status.numberValue("downloaded"), 100) << writeJSON(status);
  EXPECT_EQ(status.stringValue("warning"),
            "web meetings: the sync stopped at its 60 s time limit. It listed all 200 web "
            "meetings and fetched 100 of 200 new or changed ones. Web meetings are shown as far "
            "as it got; the next sync goes on from there");
  EXPECT_EQ(rows_.size(), 100u) << "what was fetched in time is kept";
}

// Sends through libcurl to the local service, except that one request, the n-th, ends with the
// failure given instead; keeps the time-out that request was sent with.
class FailingOneRequest final : public HTTPFetcher {
 public:
  // On request n, counting from 1, the total time-out is recorded and fail_ runs. Each fail_ used
  // here throws, so that request never reaches libcurl and is not counted in answered.
  FailingOneRequest(int failing, std::function<void()> fail)
      : failing_(failing), fail_(std::move(fail)) {}
  HTTPResponse send(const HTTPRequest& request) override {
    if (++sent_ == failing_) {
      failedTimeout = request.totalTimeout;
      fail_();
    }
    HTTPResponse response = curl_->send(request);
    ++answered;
    return response;
  }

  // Requests libcurl completed; the tests' clock lambda switches on this count.
  std::atomic<int> answered = 0;
  // Set only when the failing request is sent; otherwise it stays empty.
  std::optional<std::chrono::milliseconds> failedTimeout;

 private:
  int failing_;
  std::function<void()> fail_;
  int sent_ = 0;
  // Every request except the failing one goes to the fake through a real libcurl fetcher.
  std::unique_ptr<HTTPFetcher> curl_ = makeCurlFetcher();
};

// How the last request fails as the deadline nears decides whether the sync ran out of time or
// lost the service: only the total time-out the deadline set is the time limit.
TEST_F(WebSync, OnlyTheTimeOutTheDeadlineSetCountsAsTheTimeLimit) {
  using std::chrono::milliseconds;
  // 600 meetings: two listing pages (requests 1 and 2), then 12 batches (requests 3 to 14).
  for (int n = 1; n <= 600; ++n) web.put(webId(n), "r1");
  // Builds a fail function that throws HTTPTimedOut with the given limit, Idle or Total.
  const auto timedOut = [](HTTPTimedOut::Limit limit) {
    return [limit] { throw HTTPTimedOut("Operation timed out", limit); };
  };
  const std::string cutWhileFetching =
      "web meetings: the sync stopped at its 60 s time limit. It listed all 600 web meetings and "
      "fetched 100 of 600 new or changed ones. Web meetings are shown as far as it got; the next "
      "sync goes on from there";
  const std::string cutWhileListing =
      "web meetings: the sync stopped at its 60 s time limit. It listed the first 500 web "
      "meetings, then the listing was cut and fetched 0 of 500 new or changed ones. Web meetings "
      "are shown as far as it got; the next sync goes on from there";
  struct Case {
    const char* name;
    int failing;        // which request fails
    milliseconds left;  // of the budget, by the clock, from that request on
    std::function<void()> fail;
    milliseconds sentWith;  // that request's total time-out
    std::string kind;
    size_t rows;
    std::optional<std::string> warning;  // when the kind is "time_limit"
  };
  // Requests 1 and 2 are the listing pages and requests 3 onward are batches, so request 5 is the
  // third batch, after 100 meetings came. A time left of 300 ms or 15 s sets that request's
  // time-out; with 40 s left it keeps kWebTotalTimeout. Only a Total time-out set by the deadline
  // is "time_limit". An Idle time-out, the request's own cap or a refused connection is "offline",
  // and those cases end with no rows: nothing fetched before them is kept.
  for (const Case& c : {
           Case{"a batch ends by the time-out the deadline set", 5, milliseconds(300),
                timedOut(HTTPTimedOut::Limit::Total), milliseconds(300), "time_limit", 100,
                cutWhileFetching},
           Case{"a listing page ends by the time-out the deadline set", 2, milliseconds(300),
                timedOut(HTTPTimedOut::Limit::Total), milliseconds(300), "time_limit", 0,
                cutWhileListing},
           Case{"no byte came for the idle limit", 5, milliseconds(15000),
                timedOut(HTTPTimedOut::Limit::Idle), milliseconds(15000), "offline", 0,
                std::nullopt},
           Case{"the request's own total time-out, the deadline far", 5, milliseconds(40000),
                timedOut(HTTPTimedOut::Limit::Total), kWebTotalTimeout, "offline", 0,
                std::nullopt},
           Case{"the connection was refused", 5, milliseconds(300),
                [] { throw HTTPTransportError("Connection refused"); }, milliseconds(300),
                "offline", 0, std::nullopt},
       }) {
    SCOPED_TRACE(c.name);
    // Each case starts from empty rows and its own Cloud and fetcher, so no count carries over.
    rows_.clear();
    auto fetcher = std::make_shared<FailingOneRequest>(c.failing, c.fail);
    Cloud client(config(), fetcher);
    const auto start = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
    client.steadyNow = [&] {
      // After failing − 1 requests are answered (4 for request 5), the clock jumps to c.left
      // before the deadline, just before the failing request is sent.
      return fetcher->answered >= c.failing - 1 ? start + kWebSyncBudget - c.left : start;
    };
    const JSONObject status = client.syncWebMeetings(rows_, {}, kNow);
    EXPECT_EQ(fetcher->failedTimeout, c.sentWith);
    EXPECT_EQ(status.stringValue("kind"), c.kind) << writeJSON(status);
    EXPECT_EQ(rows_.size(), c.rows);
    if (c.warning) {
      EXPECT_EQ(status.stringValue("warning"), c.warning);
    } else {
      // Every case that is not a time limit must read as the service could not be reached.
      EXPECT_NE(status.stringValue("warning").value_or("").find("could not reach"),
                std::string::npos)
          << writeJSON(status);
    }
  }
}

// Without a usable key, or with the web part turned off, the sync empties the rows, sends nothing
// and returns "connected" false with a note.
TEST_F(WebSync, NoUsableKeyOrTurnedOffEmptiesTheRowsWithoutARequest) {
  const std::string path = keyFile().string();
  const std::string note =
      "Web meetings (velto.kelmorand.ai) are not included: this computer has no Velto connection key. "
      "Next step: create a "
      "key on the web page 連接 AI and run `velto-mcp connect` (installed with Quillstead beside "
      "`quillstead`, see " +
      manualPath(kServerManual) + ")";
  struct Case {
    const char* name;
    JSONObject mcpConfig;
    std::optional<mode_t> keyMode;  // none: no key file
    std::string expected;
  };
  web.put(webId(1), "r1");
  // Values that merely look false, such as 0, "false" and null, leave syncing on, as true does;
  // each sync keeps the one row.
  for (const JSON& enabled : {JSON(0), JSON("false"), JSON(nullptr), JSON(true)}) {
    SCOPED_TRACE(writeJSON(enabled));
    sync(makeObject({{"cloud", makeObject({{"enabled", enabled}})}}));
    EXPECT_EQ(rows_.size(), 1u) << "only the boolean false turns the web part off";
  }
  for (
      const Case& c : {
          // A key file with mode 0644 is not used at all. The note is the same as with no key,
          // plus a warning that names the path, single-quoted, for chmod.
          Case{
              "turned off", makeObject({{"cloud", makeObject({{"enabled", false}})}}), 0600,
              R"({"connected":false,"ok":false,"at":"2026-03-08T20:00:00+00:00",)"
              R"x("note":"web meetings are turned off (cloud.enabled false in mcp-config.json)"})x"},
          Case{"no key",
               {},
               std::nullopt,
               R"({"connected":false,"ok":false,"at":"2026-03-08T20:00:00+00:00","note":")" + note +
                   "\"}"},
          Case{"key file readable by others",
               {},
               0644,
               R"({"connected":false,"ok":false,"at":"2026-03-08T20:00:00+00:00","note":")" + note +
                   R"(","warning":"web meetings are not included: )" + path +
                   " can be read by other users of this computer, so it is not used. Next step: run "
                   "`chmod 600 '" +
                   path + "'`, or run `velto-mcp connect` again\"}"},
      }) {
    SCOPED_TRACE(c.name);
    // Each case first restores a 0600 key and syncs so the row is back, then sets up its own key
    // state. The expected status must then come with empty rows and no request.
    fs::remove(keyFile());
    writeKeyFile(kValidKey + "\n");
    sync();
    ASSERT_EQ(rows_.size(), 1u);
    fs::remove(keyFile());
    if (c.keyMode) writeKeyFile(kValidKey + "\n", *c.keyMode);
    web.server.clearRequests();
    EXPECT_EQ(writeJSON(sync(c.mcpConfig)), c.expected);
    EXPECT_TRUE(rows_.empty());
    EXPECT_TRUE(web.server.requests().empty());
  }
}

// The handler never returns a short page, so the listing stops after 20 pages of 500 and asks for
// no 21st.
TEST_F(WebSync, AListingCutAtItsPageLimitKeepsTheMeetingsBeyondIt) {
  // A cached meeting that the cut-off listing does not reach, one listed as
  // still processing, and 10,000 listed meetings.
  const std::string beyond = "bbbbbbbb-0000-4000-8000-000000000001";
  const std::string unfinished = "bbbbbbbb-0000-4000-8000-000000000002";
  // A row holds the revision, the meeting built by meetingFromWeb and the applied marker, all set
  // by hand here.
  rows_[beyond] = {"rb", meetingFromWeb(makeObject({{"id", beyond}})), "rb|cloud"};
  rows_[unfinished] = {"ru", meetingFromWeb(makeObject({{"id", unfinished}})), "ru|cloud"};
  // A fetch echoes an object holding only the id for each asked id, so every listed finished
  // meeting becomes a row.
  web.server.on("/api/mcp/meetings", [&](const RecordedRequest& request) {
    JSONArray page;
    if (auto ids = request.queryParam("ids")) {
      std::stringstream list(*ids);
      for (std::string id; std::getline(list, id, ',');) page.push_back(makeObject({{"id", id}}));
    } else {
      const int offset = std::stoi(*request.queryParam("offset"));
      // Entry 0 is the seeded meeting, marked processing; every other entry is webId(i) with
      // revision "r".
      for (int i = offset; i < offset + 500; ++i)
        page.push_back(i == 0 ? makeObject({{"id", unfinished}, {"status", "processing"}})
                              : makeObject({{"id", webId(i)}, {"rev", "r"}}));
    }
    return ScriptedReply::json(writeJSON(makeObject({{"meetings", page}})));
  });
  const JSONObject status = sync();
  EXPECT_EQ(web.listings().size(), 20u);
  EXPECT_EQ(*status.get("ok"), JSON(true));
  // 10000 listed minus the one processing leaves 9999 finished meetings.
  EXPECT_EQ(*status.get("meetings"), JSON(9999));
  EXPECT_TRUE(rows_.contains(beyond)) << "not listed only because the listing stopped";
  EXPECT_EQ(rows_[beyond].applied, "rb|cloud");
  EXPECT_FALSE(rows_.contains(unfinished)) << "listed as not finished";
  // The 9999 fetched rows plus the kept "beyond" row make 10000.
  EXPECT_EQ(rows_.size(), 10000u);
  // A listing cut by the cap alone leaves "ok" true, with only this warning.
  EXPECT_EQ(status.stringValue("warning"),
            "web meetings: the listing stopped after 10000 meetings; meetings beyond them are "
            "kept as last synced");
}

// A listing of 10,000 meetings, the most a sync lists, whose full meetings the test may
// hold back or make slow.
TEST_F(WebSync, ASyncThatDidNotGetEverythingSaysHowFarItGotInOneMessage) {
  const auto start = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
  struct Case {
    const char* name;
    int listed;        // meetings on the web
    bool withholdOne;  // one changed meeting does not come back
    bool slowFetches;  // each full-meetings request takes 15 s of the 60 s budget
    bool ok;
    std::optional<std::string> kind;
    std::optional<std::string> warning;
  };
  for (const Case& c : {
           // When the sync is ok there is no kind, so both optionals compare as nullopt.
           Case{"all listed and fetched", 600, false, false, true, std::nullopt, std::nullopt},
           Case{"one did not come back", 600, true, false, true, std::nullopt,
                "web meetings: 1 of 600 changed meetings did not come back; they are left out "
                "until the next sync"},
           Case{"listing stopped at its cap", 10000, false, false, true, std::nullopt,
                "web meetings: the listing stopped after 10000 meetings; meetings beyond them "
                "are kept as last synced"},
           Case{"at its cap and one did not come back", 10000, true, false, true, std::nullopt,
                "web meetings: 1 of 10000 changed meetings did not come back; they are left out "
                "until the next sync. The listing stopped after 10000 meetings; meetings beyond "
                "them are kept as last synced"},
           Case{"listed all, then out of time", 600, false, true, false, "time_limit",
                "web meetings: the sync stopped at its 60 s time limit. It listed all 600 web "
                "meetings and fetched 200 of 600 new or changed ones. Web meetings are shown as "
                "far as it got; the next sync goes on from there"},
           Case{"listed up to its cap, then out of time", 10000, false, true, false, "time_limit",
                "web meetings: the sync stopped at its 60 s time limit. It listed 10000 web "
                "meetings (a listing stops at 10000) and fetched 200 of 10000 new or changed "
                "ones. Web meetings are shown as far as it got, those beyond the first 10000 as "
                "last synced; the next sync goes on from there"},
       }) {
    SCOPED_TRACE(c.name);
    rows_.clear();
    web.server.clearRequests();
    const std::string withheld = webId(7);
    // Reinstalled per case, reading the current case by reference; webId(7) is held back only when
    // withholdOne is set.
    web.server.on("/api/mcp/meetings", [&](const RecordedRequest& request) {
      JSONArray page;
      if (auto ids = request.queryParam("ids")) {
        std::stringstream list(*ids);
        for (std::string id; std::getline(list, id, ',');)
          if (!(c.withholdOne && id == withheld)) page.push_back(makeObject({{"id", id}}));
      } else {
        const int offset = std::stoi(*request.queryParam("offset"));
        for (int i = offset; i < std::min(c.listed, offset + 500); ++i)
          page.push_back(makeObject({{"id", webId(i)}, {"rev", "r"}}));
      }
      return ScriptedReply::json(writeJSON(makeObject({{"meetings", page}})));
    });
    client_->steadyNow = [&] {
      // web.fetches() counts only the requests since the clearRequests above, so each case's clock
      // starts at start.
      const auto fetches = static_cast<int64_t>(web.fetches().size());
      return start + std::chrono::seconds(c.slowFetches ? 15 * fetches : 0);
    };
    const JSONObject status = sync();
    EXPECT_EQ(*status.get("ok"), JSON(c.ok));
    EXPECT_EQ(status.stringValue("kind"), c.kind);
    EXPECT_EQ(status.stringValue("warning"), c.warning);
  }
}

// The cache written by saveCloudCache has mode 0600 and loads back equal, "applied" included. A
// new Cloud syncing from the loaded rows finds every revision current and downloads nothing.
TEST_F(WebSync, TheCacheSurvivesARestartAndSavesTheNextSyncItsDownloads) {
  web.put(webId(1), "r1");
  web.put(webId(2), "r2");
  sync();
  rows_[webId(1)].applied = "r1|cloud";
  saveCloudCache(rows_, cacheFile());
  EXPECT_EQ(mode(cacheFile()), 0600u);

  web.server.clearRequests();
  CloudRows restarted = loadCloudCache(cacheFile());
  EXPECT_EQ(restarted, rows_);
  EXPECT_TRUE(web.server.requests().empty()) << "reading the cache asks the web nothing";

  Cloud again = cloud();
  const JSONObject status = again.syncWebMeetings(restarted, {}, kNow);
  EXPECT_EQ(*status.get("downloaded"), JSON(0));
  EXPECT_TRUE(web.fetches().empty());
}

}  // namespace
}  // namespace velto::testing
