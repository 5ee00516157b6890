// The serving process and libcurl: opened on the first web request, never before.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "../../clients/ServerProcess.h"
#include "Compressed.h"
#include "WebServiceFake.h"
#include "base/TextNorm.h"

namespace velto::testing {
namespace {

// Reads the process's memory map under /proc, so it needs Linux; any mapped path containing
// libcurl counts.
bool mapsLibcurl(pid_t pid) {
  return readFile("/proc/" + std::to_string(pid) + "/maps").find("libcurl") != std::string::npos;
}

// Each request is one newline-terminated JSON-RPC line, because the tests send and read the
// server's messages a line at a time.
const std::string kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
    R"("capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"
    "\n";
const std::string kListMeetings =
    R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"list_meetings","arguments":{}}})"
    "\n";

// arguments is pasted in verbatim, so it must already be the text of a JSON object.
std::string toolCall(int id, const std::string& name, const std::string& arguments) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"tools/call","params":{"name":")" + name + R"(","arguments":)" + arguments +
         "}}\n";
}

// The text of a tool answer's first content item, parsed when it is JSON.
JSON toolText(const std::string& line) {
  // A line that does not parse, or has no result object such as an error reply, gives a null JSON;
  // a result must carry a content array whose first item has a text string.
  JSONParseResult reply = parseJSON(line);
  if (!reply.ok()) return JSON();
  const JSON* result = reply.value().member("result");
  if (result == nullptr || result->asObject() == nullptr) return JSON();
  const JSON& item = result->asObject()->get("content")->asArray()->front();
  const std::string text = *item.asObject()->stringValue("text");
  JSONParseResult parsed = parseJSON(text);
  // Text that is not JSON comes back as a JSON string, which saysSyncing then searches for the
  // running-sync phrase.
  return parsed.ok() ? parsed.value() : JSON(text);
}

// Whether a tool answer, or its index status, says a web sync is running.
bool saysSyncing(const std::string& line) {
  const JSON text = toolText(line);
  if (text.isString() &&
      text.asString()->find("a sync with the web service is running") != std::string::npos)
    return true;
  // Walks index.web_meetings.syncing, stopping at the first missing member; only a boolean true
  // counts as syncing.
  const JSON* index = text.member("index");
  const JSON* web = index != nullptr ? index->member("web_meetings") : nullptr;
  const JSON* syncing = web != nullptr ? web->member("syncing") : nullptr;
  return syncing != nullptr && *syncing == JSON(true);
}

class ServeWebProcess : public WebTest {
 protected:
  // The child process reads the test's home and sends its web requests to the fake service.
  std::map<std::string, std::string> env() const {
    return {{"QUILLSTEAD_HOME", home_.string()}, {"VELTO_API_BASE", web.base()}};
  }
};

TEST_F(ServeWebProcess, WithoutAWebRequestLibcurlIsNeverMapped) {
  ServerProcess server({"--client", "c"}, env());
  ASSERT_TRUE(server.write(kInitialize + kListMeetings));
  EXPECT_NE(server.readLine().find(R"("id":1,"result")"), std::string::npos);
  EXPECT_NE(server.readLine().find(R"("id":2,"result")"), std::string::npos);
  // Without a key file the listing sends no web request, so libcurl must still be unmapped after
  // both answers.
  EXPECT_FALSE(mapsLibcurl(server.pid()));
  EXPECT_TRUE(web.server.requestsTo("/api/mcp/meetings").empty());
  EXPECT_EQ(server.finish().status, 0);
}

TEST_F(ServeWebProcess, ASyncOpensLibcurlAndBringsTheWebMeetings) {
  // A key file makes the server start a sync on the first request.
  writeKeyFile(kValidKey + "\n");
  web.put(webId(7), "r1");
  ServerProcess server({"--client", "c"}, env());
  ASSERT_TRUE(server.write(kInitialize + kListMeetings));
  EXPECT_NE(server.readLine().find(R"("id":1,"result")"), std::string::npos);
  // The sync runs beside the calls: the answers say so until it has ended and been taken in.
  std::string listed = server.readLine();
  // Re-asks every 20 ms for at most 30 s; a line that does not parse also ends the loop, since
  // saysSyncing is then false.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (saysSyncing(listed) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(server.write(kListMeetings));
    listed = server.readLine();
  }
  EXPECT_NE(listed.find("Meeting 007"), std::string::npos) << listed;
  EXPECT_TRUE(mapsLibcurl(server.pid()));
  // One recorded fetch, so the repeated list calls while the sync ran did not start further ones.
  EXPECT_EQ(web.fetches().size(), 1u);
  EXPECT_EQ(server.finish().status, 0);
}

// Asks list_meetings until the answer no longer says a sync is running; the last answer's
// text. Each call takes in a sync that ended.
JSON listUntilSynced(ServerProcess& server, int& id, std::chrono::seconds patience) {
  // Sleeps before every ask, the first included, and returns the last answer at the deadline
  // whatever it says; id is advanced in place so later calls keep unique ids.
  const auto deadline = std::chrono::steady_clock::now() + patience;
  std::string line;
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(server.write(toolCall(++id, "list_meetings", "{}")));
    line = server.readLine();
  } while (saysSyncing(line) && std::chrono::steady_clock::now() < deadline);
  return toolText(line);
}

// Well-formed UTF-8 without C0 controls or DEL.
bool printable(const std::string& text) {
  // Text that validUtf8 would change counts as not well-formed and so not printable.
  if (validUtf8(text) != text) return false;
  // Bytes are read unsigned so that UTF-8 lead and continuation bytes (0x80 and above) are not
  // taken for controls below 0x20.
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

TEST_F(ServeWebProcess, CompressedAnswersAreReadAndQuotedBytesReachTheClientAndTheLogPrintable) {
  struct Case {
    const char* name;
    std::function<ScriptedReply(WebServiceFake&, const RecordedRequest&)> answer;
    // Whether the sync should end ok with the web meeting listed.
    bool synced;
  };
  for (const Case& c : {
           Case{"gzip",
                [](WebServiceFake& fake, const RecordedRequest& request) {
                  // The fake's normal answer, compressed and labelled gzip, so a synced listing
                  // shows the server decoded the body.
                  ScriptedReply plain = fake.answerFor(request);
                  return encoded(compressed(plain.body), "gzip");
                },
                true},
           Case{"terminal escapes and broken UTF-8",
                [](WebServiceFake&, const RecordedRequest&) {
                  // Its body is neither JSON nor well-formed UTF-8, so the sync must fail as a
                  // server error and still show only printable text.
                  return ScriptedReply::json("\x1B[2J\x1B]0;owned\x07\r\nX: \xC3\x28\xFF");
                },
                false},
           Case{"damaged gzip",
                [](WebServiceFake&, const RecordedRequest&) {
                  return encoded(std::string("\x1F\x8B\x08\x00\x1B[31m\xFF", 9), "gzip");
                },
                false},
       }) {
    SCOPED_TRACE(c.name);
    // A fresh home for each case, so neither the key nor a cache from the previous case is reused.
    std::filesystem::remove_all(home_);
    std::filesystem::create_directories(home_);
    writeKeyFile(kValidKey + "\n");
    // A local meeting, so that the read tools answer whatever the web does.
    writeFile(home_ / "recordings/2026-03-01-100000/notes.json",
              R"({"lines":[{"id":"L1","t_start":0,"speaker":"Ana","text":"the depot keys"}]})");
    web.put(webId(7), "r1");
    // Replaces the fake's meetings route with this case's answer; the handler is registered again
    // on each iteration.
    web.server.on("/api/mcp/meetings",
                  [&](const RecordedRequest& request) { return c.answer(web, request); });
    ServerProcess server({"--client", "c"}, env());
    ASSERT_TRUE(server.write(kInitialize));
    ASSERT_NE(server.readLine().find(R"("id":1,"result")"), std::string::npos);
    int id = 1;
    const JSON listed = listUntilSynced(server, id, std::chrono::seconds(30));
    const std::string text = writeJSON(listed);
    const JSON* index = listed.member("index");
    ASSERT_NE(index, nullptr) << text;
    const JSON* shown = index->member("web_meetings");
    ASSERT_NE(shown, nullptr) << text;
    // ok mirrors whether this case's answer could be read.
    EXPECT_EQ(*shown->member("ok"), JSON(c.synced)) << text;
    if (c.synced) {
      EXPECT_NE(text.find("Meeting 007"), std::string::npos) << text;
      EXPECT_EQ(index->member("warning"), nullptr) << text;
    } else {
      EXPECT_EQ(*shown->member("kind"), JSON("server")) << text;
      const JSON* warning = index->member("warning");
      ASSERT_NE(warning, nullptr) << text;
      EXPECT_TRUE(printable(*warning->asString())) << *warning->asString();
    }
    const ProcessResult ended = server.finish();
    EXPECT_EQ(ended.status, 0);
    // Every line the server wrote to its error stream must be printable too, so bytes quoted from
    // the service reach the log only in printable form.
    for (const std::string& line : splitLines(ended.err)) EXPECT_TRUE(printable(line)) << line;
  }
}

// The sync's time limit is a minute: this test waits it out, as a person's AI client would.
TEST_F(ServeWebProcess, ASyncCutByItsTimeLimitAfterAFullListingTellsTheClientBothInOneMessage) {
  writeKeyFile(kValidKey + "\n");
  // 10,000 meetings listed, the most a sync lists. The first ten requests for full meetings
  // are answered at once, so 500 meetings surely come within the minute however busy the
  // machine; each later one takes the service 1 s, so the minute runs out long before the
  // 200 requests do.
  std::atomic<int> fetches = 0;
  // Requests with an ids query fetch full meetings; any other request is a listing page read from
  // its offset.
  web.server.on("/api/mcp/meetings", [&](const RecordedRequest& request) {
    JSONArray page;
    ScriptedReply reply;
    if (auto ids = request.queryParam("ids")) {
      std::stringstream list(*ids);
      for (std::string id; std::getline(list, id, ',');)
        page.push_back(makeObject({{"id", id}, {"title", "Web " + id.substr(id.size() - 4)}}));
      // The count is atomic so it stays exact if handler calls overlap; from the eleventh fetch on
      // each answer waits 1 s, and 10,000 meetings over 200 requests means 50 per request, so the
      // first ten bring 500 meetings.
      if (++fetches > 10) reply.delay = std::chrono::seconds(1);
    } else {
      // Each listing page has 500 rows and is never short, so only the client's cap ends the
      // listing, after 20 pages (offsets 0 to 9500) give 10000 rows.
      const int offset = std::stoi(*request.queryParam("offset"));
      for (int i = offset; i < offset + 500; ++i)
        page.push_back(makeObject({{"id", webId(i)}, {"rev", "r"}}));
    }
    reply.headers.emplace_back("Content-Type", "application/json");
    reply.body = writeJSON(makeObject({{"meetings", page}}));
    return reply;
  });
  ServerProcess server({"--client", "c"}, env());
  ASSERT_TRUE(server.write(kInitialize));
  ASSERT_NE(server.readLine().find(R"("id":1,"result")"), std::string::npos);
  int id = 1;
  // 150 s leaves room for the 60 s limit plus the listing before the final answer.
  const JSON listed = listUntilSynced(server, id, std::chrono::seconds(150));
  const std::string text = writeJSON(listed);
  ASSERT_NE(listed.member("index"), nullptr) << text;
  const JSON* shown = listed.member("index")->member("web_meetings");
  ASSERT_NE(shown, nullptr) << text;
  EXPECT_EQ(shown->member("syncing"), nullptr) << text;
  ASSERT_NE(shown->member("kind"), nullptr) << text;
  EXPECT_EQ(*shown->member("kind"), JSON("time_limit")) << text;
  EXPECT_EQ(*shown->member("ok"), JSON(false)) << text;
  const JSON* warning = listed.member("index")->member("warning");
  ASSERT_NE(warning, nullptr) << text;
  const std::string said = *warning->asString();
  // The one warning must begin with the limit, the listed count and the cap, and must not claim
  // the whole listing arrived.
  EXPECT_EQ(said.rfind("web meetings: the sync stopped at its 60 s time limit. It listed 10000 web "
                       "meetings (a listing stops at 10000) and fetched ",
                       0),
            0u)
      << said;
  EXPECT_NE(said.find(" of 10000 new or changed ones. Web meetings are shown as far as it got, "
                      "those beyond the first 10000 as last synced; the next sync goes on from "
                      "there"),
            std::string::npos)
      << said;
  EXPECT_EQ(said.find("listed all"), std::string::npos) << said;
  // Searching from position 1 skips the prefix's own "web meetings:", so a second occurrence would
  // mean two messages joined.
  EXPECT_EQ(said.find("web meetings:", 1), std::string::npos) << "one message: " << said;
  // What came in time is kept and served meanwhile.
  const size_t fetchedAt = said.find(" fetched ");
  ASSERT_NE(fetchedAt, std::string::npos) << said;
  // Adding 9 skips " fetched " (nine characters) and stoll reads the count that follows, at least
  // 500 from the ten fast requests.
  const int64_t fetched = std::stoll(said.substr(fetchedAt + 9));
  EXPECT_GE(fetched, 500) << said;
  const JSON* indexed = shown->member("indexed");
  ASSERT_NE(indexed, nullptr) << text;
  // The meetings kept as indexed must match the count the warning reports.
  EXPECT_EQ(indexed->intValue(), fetched) << text;
  EXPECT_GT(listed.member("count")->intValue().value_or(0), 0) << text;
  EXPECT_NE(text.find(R"("title":"Web 0000")"), std::string::npos) << text;

  const ProcessResult ended = server.finish();
  EXPECT_EQ(ended.status, 0);
  std::vector<std::string> warned;
  for (const std::string& line : splitLines(ended.err))
    if (line.rfind("WARN ", 0) == 0) warned.push_back(line);
  // The log must hold that same warning exactly once, with the WARN prefix and no other warning
  // line.
  EXPECT_EQ(warned, std::vector<std::string>{"WARN " + said}) << ended.err;
}

TEST_F(ServeWebProcess, AWebServiceThatNeverAnswersOrTricklesHoldsNoToolCall) {
  struct Case {
    const char* name;
    ScriptedReply reply;
  };
  ScriptedReply silent = ScriptedReply::json("{}");
  // An hour-long delay stands for a service that never answers while the tool calls run.
  silent.delay = std::chrono::hours(1);
  ScriptedReply trickling = ScriptedReply::json(R"({"meetings":[]})" + std::string(400, ' '));
  // A body padded with 400 spaces and sent with 500 ms trickle pacing, which keeps the request
  // going long past each call's 1 s bound.
  trickling.trickle = std::chrono::milliseconds(500);
  for (const Case& c : {Case{"never answers", silent}, Case{"trickles", trickling}}) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(home_);
    std::filesystem::create_directories(home_);
    writeKeyFile(kValidKey + "\n");
    // One local meeting, and the web meetings of an earlier sync in the cache.
    writeFile(home_ / "recordings/2026-03-01-100000/session.json",
              R"({"title":"Depot review","started_at":"2026-03-01T10:00:00+08:00"})");
    writeFile(home_ / "recordings/2026-03-01-100000/notes.json",
              R"({"lines":[{"id":"L1","t_start":0,"speaker":"Ana","text":"the depot keys"}]})");
    // Grants client c the tools the calls below use, so they answer rather than being refused.
    writeFile(home_ / "agents.json",
              R"({"agents":{"c":{"tools":{"read_transcripts":true,"add_terms":true,)"
              R"("process_recordings":true}}}})");
    web.failWith(std::nullopt);
    web.put(webId(7), "r1");
    {
      // A direct sync while the fake still answers normally fills the cache with one web meeting
      // before the failing reply is installed.
      Cloud earlier = cloud();
      CloudRows rows;
      earlier.syncWebMeetings(rows, JSONObject(), Clock::now());
      ASSERT_EQ(rows.size(), 1u);
      saveCloudCache(rows, cacheFile());
    }
    web.failWith(c.reply);

    ServerProcess server({"--client", "c"}, env());
    ASSERT_TRUE(server.write(kInitialize));
    ASSERT_NE(server.readLine().find(R"("id":1,"result")"), std::string::npos);

    // Ids start at 10 so each answer can be matched to its own call.
    int id = 10;
    // Each call must answer within 1 s and carry its own id, showing that the tool did not wait on
    // the stalled web request.
    auto ask = [&](const std::string& tool, const std::string& arguments) {
      const auto asked = std::chrono::steady_clock::now();
      EXPECT_TRUE(server.write(toolCall(++id, tool, arguments)));
      const std::string line = server.readLine();
      EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1))
          << tool << " waited on the web service";
      EXPECT_NE(line.find("\"id\":" + std::to_string(id) + ","), std::string::npos) << line;
      return line;
    };
    const JSON listed = toolText(ask("list_meetings", "{}"));
    const std::string listedText = writeJSON(listed);
    EXPECT_NE(listedText.find("Depot review"), std::string::npos) << listedText;
    EXPECT_NE(listedText.find("Meeting 007"), std::string::npos)
        << "from the cache: " << listedText;
    const JSON* web_meetings =
        listed.member("index") ? listed.member("index")->member("web_meetings") : nullptr;
    ASSERT_NE(web_meetings, nullptr) << listedText;
    // The cached meeting is served while the stalled sync is reported as running.
    EXPECT_EQ(*web_meetings->member("syncing"), JSON(true)) << listedText;
    EXPECT_NE(
        web_meetings->member("note")->asString()->find("a sync with the web service is running"),
        std::string::npos)
        << listedText;

    std::string localId;
    for (const JSON& row : *listed.member("meetings")->asArray())
      if (*row.member("title")->asString() == "Depot review")
        localId = *row.member("id")->asString();
    ASSERT_FALSE(localId.empty()) << listedText;
    const std::string byId = R"({"id":")" + localId + R"("})";
    ask("search_transcripts", R"({"query":"depot"})");
    ask("get_meeting", byId);
    ask("get_transcript", byId);
    ask("get_person", R"({"name":"Ana"})");
    ask("add_term", R"({"wrong":"蝶沙","right":"碟煞"})");
    ask("get_job", R"({"job_id":"job-20260101-000000-abcdef"})");
    ask("list_meetings", "{}");

    // Closing the input ends the server soon, its sync stopped.
    const auto closed = std::chrono::steady_clock::now();
    EXPECT_EQ(server.finish().status, 0);
    // Finishing within 10 s, although the service holds its reply, shows the sync is stopped when
    // the input closes.
    EXPECT_LT(std::chrono::steady_clock::now() - closed, std::chrono::seconds(10));
  }
}

}  // namespace
}  // namespace velto::testing
