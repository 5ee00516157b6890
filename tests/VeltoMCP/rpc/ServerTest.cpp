/*
 * Drives Server through handleLine, and through run over pipes, with fakes that record every
 * service call. It checks classification of input lines, exact echoing of ids, the line-length
 * limit, version negotiation, tool listing and schemas, argument coercion and messages, permission
 * refusal and the activity log. It also covers index refresh timing and startup order. Harness
 * builds a fresh server per case over a temporary home; its one and call helpers expect a single
 * reply line. Replies are mostly compared as exact text, so the member order of each reply is part
 * of what is checked.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <future>
#include <memory>
#include <thread>

#include "ProtocolFakes.h"
#include "rpc/Server.h"

namespace velto {
namespace {

using testing::FakeAdmin;
using testing::FakeIndex;
using testing::FakeJobs;
using testing::FakeStore;
using testing::FakeTerms;
using testing::TempHome;

// serverInfo inside _meta; these tests expect it in the results of requests whose params name a
// protocol version in _meta.
const std::string kIdentity = R"({"name":"velto","version":"0.2.0"})";
const std::string kMeta = R"("_meta":{"io.modelcontextprotocol/serverInfo":)" + kIdentity + "}";
// tools.listChanged is true, matching the list_changed notification sent when the granted tools
// change.
const std::string kCapabilities =
    R"({"prompts":{"listChanged":false},"resources":{"listChanged":false,"subscribe":false},"tools":{"listChanged":true}})";
// Line breaks appear as \\n because the instructions are compared as they stand inside the JSON
// reply.
const std::string kInstructions =
    "These tools give the notes of meetings from the user's own recordings and past meetings "
    "(Chinese and English): the meetings of this computer and, with a\\n"
    "connection key, the meetings recorded on the web (ids cloud-<uuid>, source cloud). "
    "user_notes are the user's own notes.\\n"
    "Start with list_meetings or search_transcripts, then get_meeting or get_transcript for "
    "evidence.\\n"
    "Every claim you make from a meeting should cite meeting id plus clock time or line id (for "
    "example legacy-2026-09-30-x L42 12:05).\\n"
    "Write tools (process_recording, add_term) change local data: ask the user before calling "
    "them.\\n"
    "會議記錄工具：先用 list_meetings 或 search_transcripts 找場次，再用 get_meeting、"
    "get_transcript 取證據；引用時附場次 id 與時間。";

// Owns shared fakes that the server holds, so a test can inspect them after the calls. Log lines
// are collected in order.
struct Harness {
  TempHome home;
  std::shared_ptr<FakeIndex> index = std::make_shared<FakeIndex>();
  std::shared_ptr<FakeStore> store = std::make_shared<FakeStore>();
  std::shared_ptr<FakeTerms> terms = std::make_shared<FakeTerms>();
  std::shared_ptr<FakeJobs> jobs = std::make_shared<FakeJobs>();
  std::shared_ptr<FakeAdmin> admin = std::make_shared<FakeAdmin>();
  std::vector<std::string> log;
  std::unique_ptr<Server> server;

  explicit Harness(std::optional<std::string> client = "claude-code", bool adminStats = false,
                   const std::string& agentsJSON = "") {
    // Without agents.json text no file is written, and the server falls back to its default tool
    // grants.
    if (!agentsJSON.empty()) home.write("agents.json", agentsJSON);
    ServerServices s{index, store, terms, jobs, admin, {}};
    server = std::make_unique<Server>(home.config(), client, adminStats, s,
                                      [this](const std::string& l) { log.push_back(l); });
  }
  std::vector<std::string> send(const std::string& line) { return server->handleLine(line); }
  // Returns "" when there was no reply, after the expectation has already failed.
  std::string one(const std::string& line) {
    auto out = send(line);
    EXPECT_EQ(out.size(), 1u) << line;
    return out.empty() ? "" : out.back();
  }
  // The arguments are spliced in as raw text, so tests can send arrays or malformed kinds.
  std::string call(const std::string& tool, const std::string& args) {
    return one(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")" + tool +
               R"(","arguments":)" + args + "}}");
  }
  // Parses activity.jsonl one record per line, in the order the server wrote them.
  std::vector<JSON> activity() const {
    std::vector<JSON> records;
    std::string text = home.read("activity.jsonl");
    size_t start = 0;
    while (start < text.size()) {
      size_t nl = text.find('\n', start);
      records.push_back(parseJSON(text.substr(start, nl - start)).value());
      start = nl + 1;
    }
    return records;
  }
};

// Tool failures are results with isError true and a text content item, not JSON-RPC errors. The
// message is escaped as a JSON string.
std::string errorResult(const std::string& text) {
  return R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"text":)" + escapeString(text) +
         R"(,"type":"text"}],"isError":true}})";
}

TEST(ServerLoop, ClassifiesEveryKindOfLine) {
  Harness h;
  // A line that is not a JSON object gets -32700 with a null id, since no id could be read.
  const std::string parseError =
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})";
  const std::string supported =
      R"(["2026-07-28","2025-11-25","2025-06-18","2025-03-26","2024-11-05"])";
  struct Case {
    const char* name;
    std::string line;
    std::vector<std::string> out;
  };
  // In this table blank lines and {} produce no reply. Null ids, notifications and client replies
  // (result or error) are answered with nothing. A non-string or missing method gets -32600, and
  // an unknown method gets -32601 with the method as data. A protocol version in _meta adds
  // resultType and serverInfo, and for a cacheable list also ttlMs and cacheScope. A version that
  // is not a string is ignored, and an unsupported one gets -32022 with the supported list.
  for (
      const Case& c : std::initializer_list<Case>{
          {"empty", "", {}},
          {"blank", " \t \r", {}},
          {"no keys", "{}", {}},
          {"not json", "hello", {parseError}},
          {"batch", R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", {parseError}},
          {"number", "42", {parseError}},
          {"text", R"("ping")", {parseError}},
          {"ping",
           R"({"jsonrpc":"2.0","id":1,"method":"ping"})",
           {R"({"jsonrpc":"2.0","id":1,"result":{}})"}},
          {"ping versioned",
           R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2025-06-18"}}})",
           {R"({"jsonrpc":"2.0","id":1,"result":{"resultType":"complete",)" + kMeta + "}}"}},
          {"null id", R"({"jsonrpc":"2.0","id":null,"method":"ping"})", {}},
          {"notification", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", {}},
          {"numeric method",
           R"({"jsonrpc":"2.0","id":7,"method":3})",
           {R"({"jsonrpc":"2.0","id":7,"error":{"code":-32600,"message":"Invalid Request","data":"missing method"}})"}},
          {"only id",
           R"({"id":"x"})",
           {R"({"jsonrpc":"2.0","id":"x","error":{"code":-32600,"message":"Invalid Request","data":"missing method"}})"}},
          {"client reply", R"({"jsonrpc":"2.0","id":7,"result":{}})", {}},
          {"client error", R"({"jsonrpc":"2.0","id":7,"error":{"code":1}})", {}},
          {"no id no method", R"({"jsonrpc":"2.0"})", {}},
          {"unknown method",
           R"({"jsonrpc":"2.0","id":"a","method":"bogus/x"})",
           {R"({"jsonrpc":"2.0","id":"a","error":{"code":-32601,"message":"Method not found","data":"bogus/x"}})"}},
          {"fraction id",
           R"({"jsonrpc":"2.0","id":2.5,"method":"ping"})",
           {R"({"jsonrpc":"2.0","id":2.5,"result":{}})"}},
          {"unsupported version",
           R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"1999-01-01"}}})",
           {R"({"jsonrpc":"2.0","id":1,"error":{"code":-32022,"message":"Unsupported protocol version","data":{"supported":)" +
            supported + R"(,"requested":"1999-01-01"}}})"}},
          {"meta version not a text",
           R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":5}}})",
           {R"({"jsonrpc":"2.0","id":1,"result":{}})"}},
          {"versioned cacheable",
           R"({"jsonrpc":"2.0","id":1,"method":"prompts/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28"}}})",
           {R"({"jsonrpc":"2.0","id":1,"result":{"prompts":[],"resultType":"complete","ttlMs":60000,"cacheScope":"private",)" +
            kMeta + "}}"}},
          {"resources",
           R"({"jsonrpc":"2.0","id":1,"method":"resources/list"})",
           {R"({"jsonrpc":"2.0","id":1,"result":{"resources":[]}})"}},
          {"templates",
           R"({"jsonrpc":"2.0","id":1,"method":"resources/templates/list"})",
           {R"({"jsonrpc":"2.0","id":1,"result":{"resourceTemplates":[]}})"}},
      }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(h.send(c.line), c.out);
  }
}

// Numeric ids are echoed in the exact text sent, even beyond 64 bits or with exponents and long
// fractions. Objects, arrays and booleans are refused with -32600 and a null id.
TEST(ServerLoop, EchoesAnIdExactlyAndRefusesIdsOfOtherKinds) {
  Harness h;
  const std::string invalidId =
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request","data":"id must be a string, a number or null"}})";
  struct Case {
    const char* name;
    std::string id;
    std::string reply;  // empty: the ping's result with the id as sent
  };
  for (const Case& c : {
           Case{"beyond 64 bits", "123456789012345678901234567890", ""},
           Case{"just beyond int64", "9223372036854775808", ""},
           Case{"negative beyond", "-9223372036854775809", ""},
           Case{"exponent", "1E+2", ""},
           Case{"long fraction", "0.10000000000000000000001", ""},
           Case{"plain", "42", ""},
           Case{"text", R"("x")", ""},
           Case{"object", R"({"a":1})", invalidId},
           Case{"array", "[1]", invalidId},
           Case{"true", "true", invalidId},
           Case{"false", "false", invalidId},
       }) {
    SCOPED_TRACE(c.name);
    // An empty reply means the expected pong carries the id text spliced in unchanged.
    const std::string expected =
        c.reply.empty() ? R"({"jsonrpc":"2.0","id":)" + c.id + R"(,"result":{}})" : c.reply;
    EXPECT_EQ(h.send(R"({"jsonrpc":"2.0","id":)" + c.id + R"(,"method":"ping"})"),
              std::vector<std::string>{expected});
  }
  // An error reply carries the id as sent too.
  EXPECT_EQ(
      h.send(R"({"jsonrpc":"2.0","id":18446744073709551616,"method":"no/such"})"),
      std::vector<std::string>{
          R"({"jsonrpc":"2.0","id":18446744073709551616,"error":{"code":-32601,"message":"Method not found","data":"no/such"}})"});
  // Our reader takes "+1"; no client's would, so it goes back in the standard form.
  EXPECT_EQ(h.send(R"({"jsonrpc":"2.0","id":+1,"method":"ping"})"),
            std::vector<std::string>{R"({"jsonrpc":"2.0","id":1.0,"result":{}})"});
}

// Runs the loop over `input` and returns what it wrote.
std::string serve(Server& server, const std::string& input) {
  // Runs the blocking read loop over two pipes, with the server reading in[0] and writing out[1].
  int in[2], out[2];
  EXPECT_EQ(::pipe(in), 0);
  EXPECT_EQ(::pipe(out), 0);
  // Feeding runs on its own thread because inputs of hundreds of kB exceed a pipe's buffer and
  // would block before run starts reading. Closing in[1] gives run its end of input.
  std::thread feeder([&] {
    size_t done = 0;
    while (done < input.size()) {
      ssize_t n = ::write(in[1], input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::close(in[1]);
  });
  std::string written;
  // Reads until end of file, so it finishes only after out[1] is closed.
  std::thread reader([&] {
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) written.append(buf, n);
  });
  server.run(in[0], out[1]);
  ::close(out[1]);
  // out[1] is closed before joining, or the reader would wait forever for more output.
  feeder.join();
  reader.join();
  ::close(in[0]);
  ::close(out[0]);
  return written;
}

TEST(ServerLoop, ALineOverTheLimitIsRefusedAndServingGoesOn) {
  Harness h;
  // Lowering the limit to 1000 bytes keeps the test inputs small.
  h.server->maxLineBytes = 1000;
  const std::string tooLong =
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request","data":"the request line is longer than 1000 bytes; it was not read"}})"
      "\n";
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  const std::string pong = R"({"jsonrpc":"2.0","id":1,"result":{}})"
                           "\n";
  struct Case {
    const char* name;
    std::string input;
    std::string output;
  };
  // The 45-byte prefix plus the closing quote and brace make 47 bytes, so the filler brings the
  // line to exactly 1000 bytes without its line feed.
  const std::string atLimit =
      R"({"jsonrpc":"2.0","id":1,"method":"ping","x":")" + std::string(1000 - 47, 'x') + "\"}";
  ASSERT_EQ(atLimit.size(), 1000u);
  // In these cases one byte past the limit is refused. A 200 kB line that arrives over many reads
  // is refused once. Two long lines in a row each get a refusal. A final overlong line without a
  // line feed is still refused at end of input. After each refusal, serving goes on to the next
  // ping.
  for (const Case& c : {
           Case{"a line of 1000 bytes is served", atLimit + "\n", pong},
           Case{"one byte more is not", atLimit + " \n" + ping + "\n", tooLong + pong},
           Case{"200 kB over many reads", std::string(200000, 'x') + "\n" + ping + "\n",
                tooLong + pong},
           Case{"two in a row",
                std::string(5000, '[') + "\n" + std::string(5000, '{') + "\n" + ping + "\n",
                tooLong + tooLong + pong},
           Case{"a last line without a line feed", ping + "\n" + std::string(300000, 'x'),
                pong + tooLong},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(serve(*h.server, c.input), c.output);
  }
}

// The initialize result puts its members in alphabetical order. server/discover lists every
// supported version, newest first.
TEST(ServerLoop, InitializeAndDiscoverAnswers) {
  Harness h;
  EXPECT_EQ(
      h.one(
          R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})"),
      R"({"jsonrpc":"2.0","id":0,"result":{"capabilities":)" + kCapabilities +
          R"(,"instructions":")" + kInstructions +
          R"(","protocolVersion":"2024-11-05","serverInfo":)" + kIdentity + "}}");
  EXPECT_EQ(
      h.one(
          R"({"jsonrpc":"2.0","id":3,"method":"server/discover","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2025-11-25"}}})"),
      R"({"jsonrpc":"2.0","id":3,"result":{"resultType":"complete","supportedVersions":["2026-07-28","2025-11-25","2025-06-18","2025-03-26","2024-11-05"],"capabilities":)" +
          kCapabilities + "," + kMeta + R"(,"instructions":")" + kInstructions + "\"}}");

  struct Case {
    std::string params;
    std::string negotiated;
  };
  // A requested version from the list is echoed, except the newest, which initialize does not
  // offer. That one, an unknown text, a number or no version at all each give the second entry of
  // the list.
  for (const Case& c : std::initializer_list<Case>{
           {R"({"protocolVersion":"2025-06-18"})", "2025-06-18"},
           {R"({"protocolVersion":"2026-07-28"})", "2025-11-25"},
           {R"({"protocolVersion":"2099-01-01"})", "2025-11-25"},
           {R"({"protocolVersion":20250618})", "2025-11-25"},
           {R"({})", "2025-11-25"},
       }) {
    SCOPED_TRACE(c.params);
    std::string reply =
        h.one(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":)" + c.params + "}");
    EXPECT_NE(reply.find(R"("protocolVersion":")" + c.negotiated + "\""), std::string::npos);
    // initialize never carries result hints, versioned or not.
    EXPECT_EQ(reply.find("resultType"), std::string::npos);
    // The answer is also kept in negotiated, which later requests and startup read.
    EXPECT_EQ(h.server->negotiated, c.negotiated);
  }
}

// Tool names in the order tools/list returns them.
std::vector<std::string> listedNames(Harness& h) {
  JSON reply = parseJSON(h.one(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})")).value();
  std::vector<std::string> names;
  for (const JSON& t : *reply.member("result")->member("tools")->asArray()) {
    names.push_back(*t.member("name")->asString());
  }
  return names;
}

TEST(ToolListing, VisibleToolsFollowThePolicyAndTheAdminSwitch) {
  const std::string none =
      R"({"agents":{"a":{"tools":{"search_meetings":false,"read_notes":false}}}})";
  const std::string all =
      R"({"agents":{"a":{"tools":{"read_transcripts":true,"process_recordings":true,"add_terms":true}}}})";
  struct Case {
    const char* name;
    std::string agents;
    bool admin;
    std::vector<std::string> listed;
  };
  // From these cases, search_meetings covers list_meetings and search_transcripts, and read_notes
  // covers get_meeting and get_person. read_transcripts adds get_transcript, process_recordings
  // adds process_recording and get_job, and add_terms adds add_term. The admin switch adds
  // velto_admin_stats whatever the grants.
  for (const Case& c : std::initializer_list<Case>{
           {"defaults",
            "",
            false,
            {"list_meetings", "get_meeting", "search_transcripts", "get_person"}},
           {"nothing granted", none, false, {}},
           {"nothing granted, admin", none, true, {"velto_admin_stats"}},
           {"everything granted",
            all,
            false,
            {"list_meetings", "get_meeting", "search_transcripts", "get_transcript", "get_person",
             "process_recording", "get_job", "add_term"}},
       }) {
    SCOPED_TRACE(c.name);
    Harness h("a", c.admin, c.agents);
    EXPECT_EQ(listedNames(h), c.listed);
  }
}

TEST(ToolListing, SchemasGoOutExactlyAsStored) {
  Harness h(
      "a", true,
      R"({"agents":{"a":{"tools":{"search_meetings":false,"read_transcripts":true,"process_recordings":true,"add_terms":true}}}})");
  // Listing with a version in _meta adds resultType, ttlMs, cacheScope and _meta after tools.
  JSON reply =
      parseJSON(
          h.one(
              R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2025-11-25"}}})"))
          .value();
  const JSONObject& result = *reply.member("result")->asObject();
  EXPECT_EQ(result.keys(),
            (std::vector<std::string>{"tools", "resultType", "ttlMs", "cacheScope", "_meta"}));
  std::map<std::string, std::string> tools;
  for (const JSON& t : *result.arrayValue("tools"))
    tools[*t.member("name")->asString()] = writeJSON(t);
  // Seven: the eight granted tools minus the two that search_meetings covers, plus the admin tool.
  EXPECT_EQ(tools.size(), 7u);

  // Annotations of read-only tools, with keys in alphabetical order like the rest of each written
  // schema.
  const std::string readOnly =
      R"({"destructiveHint":false,"idempotentHint":true,"openWorldHint":false,"readOnlyHint":true})";
  EXPECT_EQ(
      tools["get_job"],
      R"({"annotations":)" + readOnly +
          R"(,"description":"Status of a process_recording job: running, done or failed, with the pipeline step. When done, the meeting is indexed and its meeting_id returned (only to clients allowed to see private meetings). 查處理進度。","inputSchema":{"properties":{"id":{"title":"Id","type":"string"}},"required":["id"],"title":"get_jobArguments","type":"object"},"name":"get_job","outputSchema":{"additionalProperties":true,"title":"get_jobDictOutput","type":"object"}})");

  struct Case {
    std::string tool;
    std::string fragment;
  };
  // Optional arguments are written as anyOf string or number with null, and a null default.
  const std::string optText =
      R"({"anyOf":[{"type":"string"},{"type":"null"}],"default":null,"title":)";
  const std::string optNumber =
      R"({"anyOf":[{"type":"number"},{"type":"null"}],"default":null,"title":)";
  for (
      const Case& c : std::initializer_list<Case>{
          {"add_term",
           R"("inputSchema":{"properties":{"right":{"title":"Right","type":"string"},"tier":{"default":"hint","title":"Tier","type":"string"},"wrong":{"title":"Wrong","type":"string"}},"required":["wrong","right"],"title":"add_termArguments","type":"object"})"},
          {"add_term",
           R"({"annotations":{"destructiveHint":true,"idempotentHint":false,"openWorldHint":false,"readOnlyHint":false})"},
          {"get_meeting",
           R"("inputSchema":{"properties":{"id":{"title":"Id","type":"string"},"sections":{"anyOf":[{"items":{"type":"string"},"type":"array"},{"type":"null"}],"default":null,"title":"Sections"}},"required":["id"],"title":"get_meetingArguments","type":"object"})"},
          {"get_transcript",
           R"("inputSchema":{"properties":{"from_sec":)" + optNumber +
               R"("From Sec"},"id":{"title":"Id","type":"string"},"limit":{"default":400,"title":"Limit","type":"integer"},"to_sec":)" +
               optNumber +
               R"("To Sec"}},"required":["id"],"title":"get_transcriptArguments","type":"object"})"},
          {"get_person",
           R"("inputSchema":{"properties":{"date_from":)" + optText + R"("Date From"},"date_to":)" +
               optText +
               R"("Date To"},"name":{"title":"Name","type":"string"}},"required":["name"],"title":"get_personArguments","type":"object"})"},
          {"process_recording",
           R"({"annotations":{"destructiveHint":true,"idempotentHint":false,"openWorldHint":true,"readOnlyHint":false})"},
          {"process_recording",
           R"("inputSchema":{"properties":{"language":)" + optText +
               R"("Language"},"path":{"title":"Path","type":"string"},"title":)" + optText +
               R"("Title"}},"required":["path"],"title":"process_recordingArguments","type":"object"})"},
          {"velto_admin_stats",
           R"({"annotations":{"destructiveHint":false,"idempotentHint":true,"openWorldHint":true,"readOnlyHint":true})"},
          {"velto_admin_stats",
           R"("inputSchema":{"properties":{"days":{"default":30,"title":"Days","type":"integer"}},"title":"velto_admin_statsArguments","type":"object"})"},
          {"velto_admin_stats",
           R"("description":"READ ONLY. Velto's own business numbers from its server, for the owner:)"},
      }) {
    SCOPED_TRACE(c.tool + " " + c.fragment);
    EXPECT_NE(tools[c.tool].find(c.fragment), std::string::npos) << tools[c.tool];
  }

  // With default grants list_meetings comes first, and its schema has no required list because
  // every argument is optional.
  Harness defaults;
  JSON listed =
      parseJSON(defaults.one(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})")).value();
  const JSON& first = (*listed.member("result")->member("tools")->asArray())[0];
  EXPECT_EQ(writeJSON(*first.member("inputSchema")),
            R"({"properties":{"date_from":)" + optText + R"("Date From"},"date_to":)" + optText +
                R"("Date To"},"limit":{"default":20,"title":"Limit","type":"integer"},"person":)" +
                optText + R"("Person"},"query":)" + optText +
                R"("Query"}},"title":"list_meetingsArguments","type":"object"})");
}

TEST(ToolListing, ChangedToolsAreAnnouncedOnceBeforeTheReply) {
  Harness h("a");
  const std::string changed = R"({"jsonrpc":"2.0","method":"notifications/tools/list_changed"})";
  const std::string callLine =
      R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"list_meetings"}})";
  // Before the first listing nothing is announced, whatever changes.
  h.home.write("agents.json", R"({"agents":{"a":{"tools":{"add_terms":true}}}})");
  // agents.json changed, but no listing has been sent yet, so no notification is due.
  EXPECT_EQ(h.send(callLine).size(), 1u);
  listedNames(h);
  EXPECT_EQ(h.send(callLine).size(), 1u);
  h.home.write("agents.json",
               R"({"agents":{"a":{"tools":{"add_terms":true,"read_transcripts":true}}}})");
  // After a listing, a change in grants is announced once, before the reply to the next request.
  std::vector<std::string> out = h.send(callLine);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], changed);
  EXPECT_NE(out[1].find(R"("id":9)"), std::string::npos);
  // Announced only once until the next listing.
  EXPECT_EQ(h.send(callLine).size(), 1u);
  // The next listing stores the new set.
  EXPECT_EQ(listedNames(h).size(), 6u);
  // The listing stored six tools: the four defaults plus add_term and get_transcript, so nothing
  // is announced again.
  EXPECT_EQ(h.send(callLine).size(), 1u);
}

TEST(ToolCalls, ReadersDefaultsAndMessages) {
  const std::string granted =
      R"({"agents":{"claude-code":{"tools":{"read_transcripts":true,"process_recordings":true,"add_terms":true}}}})";
  const std::string prefix = "Error executing tool ";
  struct Case {
    const char* name;
    std::string tool;
    std::string args;
    std::string storeCall;  // empty when an error is expected
    std::string error;
  };
  // Defaults in this table: limit 20 and both search switches on. Integers may come as
  // whole-number JSON or as text with surrounding blanks, but not as the text "25.0" or as 1e15.
  // An array of arguments or a null id counts as a missing id. Booleans take "YES" and 0 but not
  // "y" or 2. Seconds take numeric or hex text but not nan, inf or a leading blank or line break.
  for (const Case& c : std::initializer_list<Case>{
           {"list defaults", "list_meetings", "{}", "list - - - - 20", ""},
           {"list texts", "list_meetings",
            R"({"query":"q","person":"p","date_from":"2026-01-01","date_to":null,"limit":" 25\t"})",
            "list q p 2026-01-01 - 25", ""},
           {"limit as 25.0", "list_meetings", R"({"limit":25.0})", "list - - - - 25", ""},
           {"limit text 25.0", "list_meetings", R"({"limit":"25.0"})", "",
            prefix + R"(list_meetings: argument limit must be an integer, got "25.0")"},
           {"limit 1e15", "list_meetings", R"({"limit":1e15})", "",
            prefix + "list_meetings: argument limit must be an integer, got 1000000000000000.0"},
           {"limit true", "list_meetings", R"({"limit":true})", "",
            prefix + "list_meetings: argument limit must be an integer, got true"},
           {"query number", "list_meetings", R"({"query":3})", "",
            prefix + "list_meetings: argument query must be a string, got 3"},
           {"arguments as a list", "get_meeting", R"([1])", "",
            prefix + "get_meeting: argument id is required"},
           {"id null", "get_meeting", R"({"id":null})", "",
            prefix + "get_meeting: argument id is required"},
           {"sections", "get_meeting", R"({"id":"m1","sections":["verdict"]})",
            R"(meeting m1 ["verdict"])", ""},
           {"sections mixed", "get_meeting", R"({"id":"m1","sections":["a",2]})", "",
            prefix + R"(get_meeting: argument sections must be a list of strings, got ["a",2])"},
           {"search defaults", "search_transcripts", R"({"query":"押金"})",
            "search 押金 - - - 20 digest full", ""},
           {"digest YES", "search_transcripts", R"({"query":"x","include_digest":"YES"})",
            "search x - - - 20 digest full", ""},
           {"digest 0", "search_transcripts", R"({"query":"x","include_digest":0})",
            "search x - - - 20 nodigest full", ""},
           {"digest y", "search_transcripts", R"({"query":"x","include_digest":"y"})", "",
            prefix + R"(search_transcripts: argument include_digest must be a boolean, got "y")"},
           {"digest 2", "search_transcripts", R"({"query":"x","include_digest":2})", "",
            prefix + "search_transcripts: argument include_digest must be a boolean, got 2"},
           {"transcript", "get_transcript", R"({"id":"m","from_sec":"12.5","to_sec":30})",
            "transcript m 12.5 30.0 400", ""},
           {"from_sec true", "get_transcript", R"({"id":"m","from_sec":true})", "",
            prefix + "get_transcript: argument from_sec must be a number, got true"},
           {"from_sec nan", "get_transcript", R"({"id":"m","from_sec":"nan"})", "",
            prefix + R"(get_transcript: argument from_sec must be a number, got "nan")"},
           {"from_sec inf", "get_transcript", R"({"id":"m","from_sec":" inf"})", "",
            prefix + R"(get_transcript: argument from_sec must be a number, got " inf")"},
           {"from_sec leading line break", "get_transcript", R"({"id":"m","from_sec":"\n5"})", "",
            prefix + R"(get_transcript: argument from_sec must be a number, got "\n5")"},
           {"from_sec hex", "get_transcript", R"({"id":"m","from_sec":"0x10"})",
            "transcript m 16.0 - 400", ""},
           {"person", "get_person", R"({"name":"Ada","date_to":"2026-02-01"})",
            "person Ada - 2026-02-01", ""},
           {"unknown", "bogus", "{}", "", "Unknown tool: bogus"},
       }) {
    SCOPED_TRACE(c.name);
    // A fresh harness per case keeps store calls and the activity log from earlier cases out of
    // the checks.
    Harness h("claude-code", false, granted);
    std::string reply = h.call(c.tool, c.args);
    if (c.error.empty()) {
      ASSERT_EQ(h.store->calls.size(), 1u) << reply;
      EXPECT_EQ(h.store->calls[0], c.storeCall);
      JSON r = parseJSON(reply).value();
      const JSON& result = *r.member("result");
      EXPECT_EQ(*result.member("isError"), JSON(false));
      // The text content reads back to exactly the structured content.
      const std::string& text =
          *(*result.member("content")->asArray())[0].member("text")->asString();
      // The text content parses back to exactly the structured content.
      EXPECT_EQ(parseJSON(text).value(), *result.member("structuredContent"));
      EXPECT_EQ(h.activity().back().member("status")->asString()[0], "ok");
    } else {
      EXPECT_EQ(reply, errorResult(c.error));
      EXPECT_TRUE(h.store->calls.empty());
      EXPECT_EQ(*h.activity().back().member("status")->asString(), "error");
    }
  }
}

TEST(ToolCalls, RefusedPermissionIsRecordedAndRefreshesNothing) {
  Harness h("claude-code");
  // The limit given as null is dropped from the recorded args.
  std::string reply = h.call("get_transcript", R"({"id":"m","limit":null})");
  std::string message =
      "get_transcript is turned off for agent 'claude-code': it needs the permission "
      "read_transcripts (Read full transcripts). Next step: ask the user to turn it on for this "
      "agent in Velto settings (agents.json at " +
      (h.home.path() / "agents.json").string() + "); do not retry until they do";
  EXPECT_EQ(reply, errorResult(message));
  // A refused call is stopped before the index is refreshed.
  EXPECT_EQ(h.index->refreshes, 0);
  std::vector<JSON> records = h.activity();
  ASSERT_EQ(records.size(), 1u);
  const JSONObject& r = *records[0].asObject();
  EXPECT_EQ(r.keys(),
            (std::vector<std::string>{"time", "agent", "tool", "args", "status", "detail"}));
  EXPECT_EQ(writeJSON(*r.get("args")), R"({"id":"m"})");
  EXPECT_EQ(*r.stringValue("status"), "denied");
  // The detail keeps the first 80 characters of the message followed by an ellipsis.
  EXPECT_EQ(*r.stringValue("detail"), message.substr(0, 80) + "\u2026");

  // With no client name, the activity record shows agent "unknown". params without a name give an
  // empty tool name and "Unknown tool: ".
  Harness anonymous(std::nullopt);
  EXPECT_EQ(anonymous.one(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{}})"),
            errorResult("Unknown tool: "));
  EXPECT_EQ(*anonymous.activity()[0].member("agent")->asString(), "unknown");
  EXPECT_EQ(*anonymous.activity()[0].member("tool")->asString(), "");
}

TEST(ToolCalls, AccessFollowsThePolicy) {
  Harness h("a", false, R"({"agents":{"a":{"scope":"last_30_days","hide_private":false}}})");
  auto fixed = Clock::from_time_t(1'780'000'000);  // 2026-05-28
  // Fixes today so the since day can be computed here.
  h.server->agents.today = [&] { return fixed; };
  h.call("list_meetings", "{}");
  ASSERT_EQ(h.store->accesses.size(), 1u);
  const Access& a = h.store->accesses[0];
  EXPECT_EQ(a.allowed, (std::vector<std::string>{"private", "work", "shared"}));
  EXPECT_EQ(a.scope, "last_30_days");
  EXPECT_FALSE(a.hidePrivate);
  // 2,592,000 s is 30 days, so since is the local day 30 days before today.
  EXPECT_EQ(a.since, localDay(fixed - std::chrono::seconds(2'592'000)));
  EXPECT_TRUE(a.isAgent);
}

TEST(ToolCalls, JobsTermsAndStatistics) {
  const std::string granted =
      R"({"agents":{"me":{"tools":{"process_recordings":true,"add_terms":true}}}})";
  {
    Harness h("me", false, granted);
    h.index->names = {"Ada", "Bo", "Ada"};
    // The job service receives the agent name "me", and "-" for the absent language.
    h.call("process_recording", R"({"path":"/tmp/a.m4a","title":"Weekly"})");
    h.call("add_term", R"({"wrong":"x","right":"y","tier":null})");
    EXPECT_EQ(h.call("add_term", R"({"wrong":"x","right":"y","tier":1})"),
              errorResult("Error executing tool add_term: argument tier must be a string, got 1"));
    EXPECT_EQ(h.jobs->calls, (std::vector<std::string>{"process /tmp/a.m4a - Weekly me"}));
    // A null tier becomes "hint", and the index's people names go to the terms service unchanged,
    // duplicates included. The tier 1 call was refused before reaching the service.
    EXPECT_EQ(h.terms->calls, (std::vector<std::string>{R"(x y hint me ["Ada","Bo","Ada"])"}));
    // Without --admin-stats the tool is refused before the statistics service is called.
    EXPECT_EQ(h.call("velto_admin_stats", "{}"),
              errorResult("Error executing tool velto_admin_stats: velto_admin_stats is not "
                          "enabled on this server. It exists only when the server starts with "
                          "--admin-stats"));
    EXPECT_TRUE(h.admin->calls.empty());
  }
  Harness withAdmin("me", true, granted);
  withAdmin.call("velto_admin_stats", "{}");
  withAdmin.call("velto_admin_stats", R"({"days":"7"})");
  // No days gives 30, and the text "7" becomes 7.
  EXPECT_EQ(withAdmin.admin->calls, (std::vector<std::optional<int64_t>>{30, 7}));
}

TEST(ToolCalls, JobOfAnInvisibleMeetingShowsStatusOnly) {
  Harness h("me", false, R"({"agents":{"me":{"tools":{"process_recordings":true}}}})");
  h.jobs->job = JSON(makeObject({{"job_id", "job-1"},
                                 {"state", "done"},
                                 {"note", "old"},
                                 {"meeting_id", "rec-x"},
                                 {"detail", "d"},
                                 {"log_tail", "t"},
                                 {"next", "n"},
                                 {"warning", "w"},
                                 {"step", "done"}}));
  JSON visible = parseJSON(h.call("get_job", R"({"id":"job-1"})")).value();
  EXPECT_EQ(*visible.member("result")->member("structuredContent"), h.jobs->job);

  h.store->visible = false;
  // When visibleMeeting throws, the reply keeps job_id, state and step. It replaces note and drops
  // meeting_id, detail, log_tail, next and warning.
  JSON hidden = parseJSON(h.call("get_job", R"({"id":"job-1"})")).value();
  EXPECT_EQ(
      writeJSON(*hidden.member("result")->member("structuredContent")),
      R"({"job_id":"job-1","state":"done","note":"This meeting is private; this client sees job status only, never its content","step":"done"})");
  // The job service receives the client's allowed visibilities.
  EXPECT_EQ(h.jobs->calls.back(), R"(job job-1 ["private","work","shared"])");
}

TEST(ServerIndex, RefreshIfStaleFollowsTheInterval) {
  struct Case {
    const char* name;
    std::string cloud;  // the "cloud" member of mcp-config.json, or empty for defaults
    int secondsLater;
    bool refreshedAgain;
  };
  // In this table the first call always refreshes, and the interval defaults to 120 s. A refresh
  // is due once the full interval has passed, so 30.5 is not due at 30. Zero, text or a cloud
  // member that is not an object fall back to 120, and a negative interval refreshes on every
  // call.
  for (const Case& c : std::initializer_list<Case>{
           {"default 120, early", "", 119, false},
           {"default 120, due", "", 120, true},
           {"zero means 120", R"({"refresh_seconds":0})", 119, false},
           {"thirty", R"({"refresh_seconds":30})", 30, true},
           {"thirty, early", R"({"refresh_seconds":30.5})", 30, false},
           {"text counts as missing", R"({"refresh_seconds":"60"})", 60, false},
           {"negative always", R"({"refresh_seconds":-1})", 0, true},
           {"cloud not an object", R"(3)", 119, false},
       }) {
    SCOPED_TRACE(c.name);
    Harness h;
    if (!c.cloud.empty()) h.home.write("mcp-config.json", R"({"cloud":)" + c.cloud + "}");
    Clock::time_point t = Clock::from_time_t(1'000'000);
    // The lambda reads t by reference, so advancing t moves the server's clock.
    h.server->now = [&] { return t; };
    h.server->refreshIfStale();
    EXPECT_EQ(h.index->refreshes, 1);
    t += std::chrono::seconds(c.secondsLater);
    h.server->refreshIfStale();
    EXPECT_EQ(h.index->refreshes, c.refreshedAgain ? 2 : 1);
  }
}

TEST(ServerStart, WritesTheAccessLineAndIndexSummary) {
  struct Case {
    const char* name;
    std::string cloud;
    std::string web;
  };
  // From these cases, web shows the indexed count when ok (0 if absent), unreachable when not ok
  // but connected, and off when the cloud report is empty.
  for (const Case& c : std::initializer_list<Case>{
           {"indexed", R"({"ok":true,"indexed":12})", "12"},
           {"unreachable", R"({"ok":false,"connected":true})", "unreachable"},
           {"off", R"({})", "off"},
           {"ok without indexed", R"({"ok":true})", "0"},
       }) {
    SCOPED_TRACE(c.name);
    Harness h(
        "claude-code", false,
        R"({"agents":{"claude-code":{"tools":{"add_terms":true},"scope":"tagged","hide_private":false}}})");
    h.index->next.meetings = 5;
    h.index->next.changed = 2;
    h.index->next.errors = {"legacy: unreadable"};
    h.index->next.cloud = *parseJSON(c.cloud).value().asObject();
    h.index->next.cloud.set("warning", "key expired");
    h.server->start(true);
    h.server->awaitIndex();
    // The access line comes first, then after the build the summary, one WARN line per index
    // error, and the cloud warning.
    EXPECT_EQ(h.log, (std::vector<std::string>{
                         "quillstead MCP: client=claude-code sees ['private', 'work', 'shared']; "
                         "tools from agents.json (" +
                             (h.home.path() / "agents.json").string() +
                             "): search_meetings, read_notes, add_terms; scope=tagged "
                             "hide_private=False\n",
                         "index refreshed: meetings=5 changed=2 web=" + c.web + "\n",
                         "WARN could not index legacy: unreadable\n", "WARN key expired\n"}));
    EXPECT_TRUE(h.server->lastSynced.has_value());
  }
  // Started without indexing: only the access line, no refresh and no sync time. With no
  // agents.json an unnamed client sees only shared.
  Harness quiet(std::nullopt);
  quiet.server->start(false);
  ASSERT_EQ(quiet.log.size(), 1u);
  EXPECT_EQ(quiet.log[0].rfind("quillstead MCP: client=unknown sees ['shared']; tools from "
                               "defaults (no agents.json) (",
                               0),
            0u);
  EXPECT_EQ(quiet.index->refreshes, 0);
  EXPECT_FALSE(quiet.server->lastSynced.has_value());
}

TEST(ServerStart, AnswersTheProtocolWhileTheIndexBuildsAndToolsWaitForIt) {
  Harness h;
  h.index->next.meetings = 3;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Blocks the refresh thread on a shared future until the test releases it.
  h.index->hold = [released] { released.wait(); };
  h.store->indexRefreshes = [&] { return h.index->refreshes.load(); };
  h.server->start(true);
  // While the build is held only the access line is logged.
  ASSERT_EQ(h.log.size(), 1u) << "the summary waits for the build";

  // Every protocol method is answered while the build is still held.
  for (const char* method : {"initialize", "ping", "tools/list", "prompts/list", "resources/list",
                             "resources/templates/list"}) {
    SCOPED_TRACE(method);
    const std::string reply =
        h.one(R"({"jsonrpc":"2.0","id":7,"method":")" + std::string(method) + R"(","params":{}})");
    EXPECT_NE(reply.find(R"("result")"), std::string::npos) << reply;
  }
  EXPECT_EQ(h.index->refreshes, 0) << "the build is still held";

  std::string listed;
  // The tool call runs on its own thread because it waits for the held build. The release may
  // happen before or after it starts waiting.
  std::thread client([&] { listed = h.call("list_meetings", "{}"); });
  release.set_value();
  client.join();
  // The store was read after the first refresh had finished, and that fresh build spared the call
  // a second refresh.
  EXPECT_EQ(h.store->refreshesSeen, std::vector<int>{1}) << "read from the finished build";
  EXPECT_EQ(h.index->refreshes, 1) << "the first call found a fresh index";
  EXPECT_NE(listed.find(R"("isError":false)"), std::string::npos) << listed;
  ASSERT_EQ(h.log.size(), 2u);
  EXPECT_EQ(h.log[1], "index refreshed: meetings=3 changed=0 web=off\n");
}

// As the command line serves: the services are wired and the configuration read only once
// `initialize` is answered, or before any other first message is handled.
TEST(ServerStart, AServerStartedAfterInitializeWiresItsServicesAfterThatAnswer) {
  const std::string initialize =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})";
  const std::string list =
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"list_meetings","arguments":{}}})";
  struct Case {
    const char* name;
    std::string input;
    bool answeredFirst;  // initialize was answered when the services were wired
    size_t storeCalls;
  };
  // In these cases wiring happens exactly once. It comes after initialize is answered when
  // initialize comes first, before the first message otherwise, and even when no input arrives. A
  // call waits for the wiring and is served.
  for (const Case& c : std::initializer_list<Case>{
           {"initialize, then a call", initialize + "\n" + list + "\n", true, 1},
           {"a call first", list + "\n" + initialize + "\n", false, 1},
           {"initialize alone", initialize + "\n", true, 0},
           {"nothing", "", false, 0},
       }) {
    SCOPED_TRACE(c.name);
    TempHome home;
    auto index = std::make_shared<FakeIndex>();
    auto store = std::make_shared<FakeStore>();
    std::vector<std::string> log;
    // Set only after construction, so wire dereferences it safely only if the constructor does not
    // call wire.
    Server* serving = nullptr;
    int wired = 0;
    std::optional<bool> answeredFirst;
    auto wire = [&] {
      ++wired;
      answeredFirst = serving->negotiated.has_value();
      // mcp-config.json must not exist yet when wiring runs; the final checks show it exists after
      // serving.
      EXPECT_FALSE(std::filesystem::exists(home.path() / "mcp-config.json"))
          << "read before its services were wired";
      ServerServices s;
      s.index = index;
      s.store = store;
      return s;
    };
    Server server(home.config(), "claude-code", false, std::function<ServerServices()>(wire),
                  [&](const std::string& l) { log.push_back(l); });
    serving = &server;
    server.startAfterInitialize(false);
    const std::string written = serve(server, c.input);

    EXPECT_EQ(wired, 1);
    EXPECT_EQ(answeredFirst, c.answeredFirst);
    EXPECT_EQ(store->calls.size(), c.storeCalls) << written;
    EXPECT_EQ(server.allowed, (std::vector<std::string>{"private", "work", "shared"}));
    EXPECT_TRUE(std::filesystem::exists(home.path() / "mcp-config.json"));
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0].rfind("quillstead MCP: client=claude-code sees", 0), 0u) << log[0];
  }
}

TEST(ServerStart, AnEndedWebSyncIsTakenInAtOnceAndItsWarningLoggedOnce) {
  Harness h;
  // A negative interval makes every tool call refresh the index.
  h.home.write("mcp-config.json", R"({"cloud":{"refresh_seconds":-1}})");
  h.index->next.meetings = 3;
  h.index->next.cloud =
      *parseJSON(R"({"connected":true,"ok":false,"syncing":true})").value().asObject();
  h.server->start(true);
  h.server->awaitIndex();
  ASSERT_EQ(h.log.size(), 2u);
  // The first build reports a sync still running, shown as web=syncing.
  EXPECT_EQ(h.log[1], "index refreshed: meetings=3 changed=0 web=syncing\n");

  const std::string cut =
      "web meetings: the sync stopped at its 60 s time limit. It listed all 3 web meetings and "
      "fetched 1 of 3 new or changed ones. Web meetings are shown as far as it got; the next "
      "sync goes on from there";
  h.index->next.cloud =
      makeObject({{"connected", true}, {"ok", false}, {"kind", "time_limit"}, {"warning", cut}});
  // From here each refresh reports the same ended sync with its warning.
  h.index->syncEnded = true;
  // Every call refreshes here, and each refresh reports the same ended sync.
  for (int call = 0; call < 3; ++call) h.call("list_meetings", "{}");
  // Four refreshes: one at start and one per call.
  EXPECT_EQ(h.index->refreshes, 4);
  // The warning is logged once, although three refreshes reported the same ended sync.
  EXPECT_EQ(h.log, (std::vector<std::string>{h.log[0], h.log[1], "WARN " + cut + "\n"}));
}

}  // namespace
}  // namespace velto
