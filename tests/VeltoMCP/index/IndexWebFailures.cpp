// When the web meetings service fails, the index keeps serving the meetings on this machine,
// and the read tools say what went wrong with the web side.
#include <gtest/gtest.h>

#include "ToolHome.h"
#include "web/WebServiceFake.h"

namespace velto::testing {
namespace {

namespace fs = std::filesystem;

// True only when the cloud result has an "ok" member that is the boolean true.
bool cloudOk(const BuildResult& result) {
  const JSON* ok = result.cloud.get("ok");
  return ok != nullptr && ok->asBool() != nullptr && *ok->asBool();
}

// Gives -1 when the answer has no count or its count is not an integer.
int64_t countOf(const JSON& result) {
  const JSON* count = result.member("count");
  return count != nullptr ? count->intValue().value_or(-1) : -1;
}

size_t localEntries(const Index& index) {
  size_t n = 0;
  // rfind from position 0 checks for a prefix, so every key that does not start with "cloud:"
  // counts as local.
  for (const auto& [id, entry] : index.entries) n += entry.key.rfind("cloud:", 0) != 0;
  return n;
}

TEST(IndexWebFailures, LocalMeetingsStayServedWhateverTheWebAnswers) {
  struct Case {
    const char* name;
    ScriptedReply reply;
    // A refused key forgets the web rows; other failures keep the last sync's rows in the
    // cache, to be indexed again once the web answers.
    bool rowsKept;
  };
  const std::vector<Case> cases = {
      {"key expired", ScriptedReply::json(R"({"error":"expired"})", 401), false},
      {"key refused", ScriptedReply::json("{}", 401), false},
      {"not found", ScriptedReply::json("{}", 404), true},
      {"unavailable", ScriptedReply::json("{}", 503), true},
      {"rate limited", ScriptedReply::json("{}", 429), true},
      {"server error", ScriptedReply::json("{}", 500), true},
      {"dropped connection", ScriptedReply::dropped(), true},
      {"redirect", ScriptedReply::redirect("http://127.0.0.1:9/elsewhere"), true},
      {"not JSON", ScriptedReply::json("<html>", 200), true},
  };
  // Each case starts from a new home and a new web service, so no case sees rows cached by
  // another.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToolHome home;
    home.meeting("2026-03-02-090000", "Budget review", "2026-03-02T09:00:00+08:00", "work", {},
                 {{"l1", 1, "Ana", "the budget for the depot"}});
    home.meeting("2026-03-03-100000", "押金討論", "2026-03-03T10:00:00+08:00", "work", {},
                 {{"l1", 1, "李", "押金的問題"}});
    WebServiceFake web;
    web.put(webId(1), JSON(1));
    web.put(webId(2), JSON(1));
    Config config{home.root(), {{"VELTO_TOKEN", kValidKey}, {"VELTO_API_BASE", web.base()}}};
    JSONObject mcp = makeObject(
        {{"sources", JSON(JSONArray{JSON(makeObject(
                         {{"type", "recordings"},
                          {"glob", (home.root() / "recordings/*/notes.json").string()},
                          {"visibility", "work"}}))})},
         {"cloud", JSON(makeObject({{"visibility", "work"}}))}});

    auto index = std::make_shared<Index>(config);
    Clock::time_point now = Clock::now();
    BuildResult first = index->refreshIndex(false, mcp, now);
    // The first sync succeeds: 2 local meetings plus 2 web meetings make 4 entries.
    ASSERT_TRUE(cloudOk(first)) << writeJSON(JSON(first.cloud));
    ASSERT_EQ(localEntries(*index), 2u);
    ASSERT_EQ(index->entries.size(), 4u);

    // From now on the service answers every request with the scripted failure.
    web.failWith(c.reply);
    // A new local meeting arrives while the web side is failing.
    home.meeting("2026-03-04-110000", "Depot visit", "2026-03-04T11:00:00+08:00", "work", {},
                 {{"l1", 1, "Ana", "the depot keys"}});
    BuildResult failed = index->refreshIndex(false, mcp, now + std::chrono::hours(1));
    EXPECT_FALSE(cloudOk(failed));
    EXPECT_FALSE(failed.cloud.stringValue("warning").value_or("").empty())
        << writeJSON(JSON(failed.cloud));
    // The new local meeting is indexed despite the failure, and the web entries leave the index,
    // so 3 local entries remain.
    EXPECT_EQ(localEntries(*index), 3u);
    EXPECT_EQ(index->entries.size(), 3u) << "no web entry while the web side fails";
    EXPECT_EQ(index->cloudRows.size(), c.rowsKept ? 2u : 0u);

    Store store(index);
    // This access allows all three visibilities, so every local meeting is listed.
    Access everyone{{"private", "work", "shared"}, "all", false, std::nullopt, false};
    JSON listed = store.listMeetings(everyone, std::nullopt, std::nullopt, std::nullopt,
                                     std::nullopt, std::nullopt);
    EXPECT_EQ(countOf(listed), 3) << writeJSON(listed);
    JSON found = store.searchTranscripts(everyone, "depot", std::nullopt, std::nullopt,
                                         std::nullopt, std::nullopt, false, true);
    // "depot" appears in the budget review and in the depot visit, but not in the third meeting.
    EXPECT_EQ(countOf(found), 2) << writeJSON(found);

    // Once the web answers again, its meetings come back from the kept rows or a new sync.
    web.failWith(std::nullopt);
    index->refreshIndex(false, mcp, now + std::chrono::hours(2));
    // The 3 local meetings plus the 2 web meetings give 5 entries.
    EXPECT_EQ(index->entries.size(), 5u);
  }
}

TEST(IndexWebFailures, ASyncCutByItsTimeLimitIsNoSuccessAndKeepsTheWebMeetingsItHas) {
  ToolHome home;
  home.meeting("2026-03-02-090000", "Budget review", "2026-03-02T09:00:00+08:00", "work", {},
               {{"l1", 1, "Ana", "the budget for the depot"}});
  WebServiceFake web;
  web.put(webId(1), JSON(1));
  web.put(webId(2), JSON(1));
  Config config{home.root(), {{"VELTO_TOKEN", kValidKey}, {"VELTO_API_BASE", web.base()}}};
  JSONObject mcp = makeObject(
      {{"sources", JSON(JSONArray{JSON(makeObject(
                       {{"type", "recordings"},
                        {"glob", (home.root() / "recordings/*/notes.json").string()}}))})}});
  auto cloud = std::make_shared<Cloud>(config);
  // Each request takes the service 15 s on the sync's clock.
  const auto start = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
  // The sync's clock moves 15 s for every request the server has received so far, so time passes
  // only when requests are made.
  cloud->steadyNow = [&] { return start + std::chrono::seconds(15) * web.server.requests().size(); };
  auto index = std::make_shared<Index>(config, cloud);
  const Clock::time_point now = Clock::now();
  // No budget has been set yet, so the first sync succeeds: 1 local meeting plus 2 web meetings
  // make 3 entries.
  ASSERT_TRUE(cloudOk(index->refreshIndex(false, mcp, now)));
  ASSERT_EQ(index->entries.size(), 3u);

  // Two new web meetings; the listing spends the whole budget, so none is fetched.
  web.put(webId(3), JSON(1));
  web.put(webId(4), JSON(1));
  // With 15 s charged per request, the 10 s budget is spent by the listing, before any new meeting
  // is fetched.
  cloud->syncBudget = std::chrono::seconds(10);
  const BuildResult cut = index->refreshIndex(false, mcp, now + std::chrono::hours(1));
  EXPECT_FALSE(cloudOk(cut));
  EXPECT_EQ(cut.cloud.stringValue("kind"), "time_limit");
  EXPECT_EQ(cut.cloud.stringValue("warning"),
            "web meetings: the sync stopped at its 10 s time limit. It listed all 4 web meetings "
            "and fetched 0 of 2 new or changed ones. Web meetings are shown as far as it got; "
            "the next sync goes on from there");
  EXPECT_EQ(index->entries.size(), 3u) << "the web meetings synced before stay";

  // The freshness status reports the cut sync as not ok and repeats its warning word for word.
  const JSONObject status = index->indexFreshness(mcp, now + std::chrono::hours(1));
  EXPECT_EQ(*status.get("web_meetings")->member("ok"), JSON(false));
  EXPECT_EQ(status.stringValue("warning"), cut.cloud.stringValue("warning"));

  // What a client reads in a read tool's answer: why the web part is not ok, and the one
  // message, with the meetings it has.
  Store store(index);
  Access everyone{{"private", "work", "shared"}, "all", false, std::nullopt, false};
  const JSON listed = store.listMeetings(everyone, std::nullopt, std::nullopt, std::nullopt,
                                         std::nullopt, std::nullopt);
  // The read tool's answer carries the index status, including the web part's kind and the single
  // warning.
  const JSON* shown = listed.member("index")->member("web_meetings");
  EXPECT_EQ(writeJSON(*shown->member("kind")), R"("time_limit")") << writeJSON(listed);
  EXPECT_EQ(*shown->member("ok"), JSON(false));
  EXPECT_EQ(*listed.member("index")->member("warning"), JSON(*cut.cloud.stringValue("warning")));
  EXPECT_EQ(countOf(listed), 3);
}

TEST(IndexWebFailures, AFailedSyncTellsTheClientItsKind) {
  ToolHome home;
  home.meeting("2026-03-02-090000", "Budget review", "2026-03-02T09:00:00+08:00", "work", {},
               {{"l1", 1, "Ana", "the budget"}});
  WebServiceFake web;
  Config config{home.root(), {{"VELTO_TOKEN", kValidKey}, {"VELTO_API_BASE", web.base()}}};
  JSONObject mcp = makeObject(
      {{"sources", JSON(JSONArray{JSON(makeObject(
                       {{"type", "recordings"},
                        {"glob", (home.root() / "recordings/*/notes.json").string()}}))})}});
  struct Case {
    const char* name;
    std::optional<ScriptedReply> reply;
    std::optional<std::string> kind;
  };
  // A successful sync has no kind. A refused key gives auth, rate limiting gives busy, and a
  // dropped connection gives offline.
  for (const Case& c : {Case{"synced", std::nullopt, std::nullopt},
                        Case{"key refused", ScriptedReply::json("{}", 401), "auth"},
                        Case{"rate limited", ScriptedReply::json("{}", 429), "busy"},
                        Case{"dropped", ScriptedReply::dropped(), "offline"}}) {
    SCOPED_TRACE(c.name);
    web.failWith(c.reply);
    // Every case builds a new index against the same home and service, so only that case's reply
    // decides the kind.
    auto index = std::make_shared<Index>(config);
    index->refreshIndex(false, mcp, Clock::now());
    const JSONObject status = index->indexFreshness(mcp, Clock::now());
    const JSON* web_meetings = status.get("web_meetings");
    ASSERT_NE(web_meetings, nullptr);
    EXPECT_EQ(web_meetings->asObject()->stringValue("kind"), c.kind) << writeJSON(status);
  }
}

}  // namespace
}  // namespace velto::testing
