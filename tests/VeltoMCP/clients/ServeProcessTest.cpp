// velto-mcp as a process: exit statuses, hostile input, end of input, shared activity log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "ServerProcess.h"
#include "json/Json.h"

namespace velto {
namespace {

using testing::ProcessResult;
using testing::ServerProcess;
using testing::splitLines;
namespace fs = std::filesystem;

// Gives each test its own data home under the gtest temporary directory, passed to the server only
// through QUILLSTEAD_HOME. The process id and a counter keep several homes in one run apart. The
// constructor deletes any leftover directory, so the path starts out absent, and the destructor
// deletes it again.
struct Home {
  fs::path path;
  Home() {
    // Shared by every Home in the process: the first one built gets suffix "-0", the next "-1",
    // and so on.
    static int n = 0;
    path = fs::path(::testing::TempDir()) /
           ("velto-serve-" + std::to_string(getpid()) + "-" + std::to_string(n++));
    // The home must start absent, because ExitStatusesAndTexts treats its existence as proof that
    // the server started serving.
    fs::remove_all(path);
  }
  ~Home() { fs::remove_all(path); }
  // This is the only variable added; ServerProcess merges it over the inherited environment.
  std::map<std::string, std::string> env() const { return {{"QUILLSTEAD_HOME", path.string()}}; }
};

// Each argument list runs in a fresh process with a fresh home and empty standard input. Serving
// cases therefore end at once on end of input, with status 0.
TEST(ServeProcess, ExitStatusesAndTexts) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    // Compared exactly unless `outPrefix` is set.
    std::string out;  // exact, or a prefix when `outPrefix`
    // Standard error must start with this; an empty prefix accepts any output, since rfind("", 0)
    // is 0.
    std::string errPrefix;
    bool outPrefix = false;
  };
  // The order of arguments matters in these cases: help and -V take effect even next to an unknown
  // argument, while two unknowns are both named in one message.
  for (const Case& c : std::initializer_list<Case>{
           {"unknown",
            {"--bogus", "--other"},
            2,
            "",
            "velto-mcp: unknown argument --bogus --other. Next step: see velto-mcp --help\n"},
           {"lower-case v", {"-v"}, 2, "", "velto-mcp: unknown argument -v. Next step"},
           {"help wins",
            {"--help", "--bogus"},
            0,
            "velto-mcp 0.2.0: Velto's meeting notes",
            "",
            true},
           {"version over unknown", {"-V", "--bogus"}, 0, "velto-mcp 0.2.0\n", ""},
           {"http refused",
            {"--http"},
            2,
            "",
            "velto-mcp: --http (Streamable HTTP for Dify) is not part of the native server; use "
            "stdio, or the Python server in mcp/ for HTTP. Next step: drop --http\n"},
           {"skipped values",
            {"--port", "8080", "--allow-host", "example", "--client", "x", "--no-reindex"},
            0,
            "",
            "quillstead MCP: client=x sees ['private', 'work', 'shared']; tools from "},
           {"lone client",
            {"--no-reindex", "--client"},
            0,
            "",
            "quillstead MCP: client=unknown sees ['shared']; "},
       }) {
    // Names the failing case in gtest's output.
    SCOPED_TRACE(c.name);
    Home home;
    ProcessResult r = ServerProcess(c.args, home.env()).finish();
    EXPECT_EQ(r.status, c.status);
    if (c.outPrefix) {
      // rfind(prefix, 0) == 0 is a starts-with test: it only looks for a match at position 0.
      EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
      EXPECT_EQ(r.out.back(), '\n');
    } else {
      EXPECT_EQ(r.out, c.out);
    }
    EXPECT_EQ(r.err.rfind(c.errPrefix, 0), 0u) << r.err;
    // Only serving touches the data home.
    EXPECT_EQ(fs::exists(home.path), c.status == 0 && c.out.empty());
  }
  // A key command wins over --http.
  Home home;
  // Only checks that the HTTP refusal is absent; the status of the key command is not asserted
  // here.
  ProcessResult r = ServerProcess({"status", "--http"}, home.env()).finish();
  EXPECT_EQ(r.err.find("Streamable HTTP"), std::string::npos) << r.err;
  // Without a terminal, connect reads the key from standard input; none there fails.
  for (const char* input : {"", "not a key\n"}) {
    SCOPED_TRACE(input);
    Home keyHome;
    // ServerProcess starts the server in a new session, so it has no terminal. Both an empty input
    // and a line that is not a key must end with status 1.
    EXPECT_EQ(ServerProcess({"connect"}, keyHome.env()).finish(input).status, 1);
  }
}

// A ping is answered before stdin closes, which proves the server reached its read loop before end
// of input arrived.
TEST(ServeProcess, ExitsWhenInputEnds) {
  Home home;
  ServerProcess server({"--client", "c", "--no-reindex"}, home.env());
  ASSERT_TRUE(server.write(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                           "\n"));
  // The reply is compact JSON: no spaces, the same id, and an empty result object.
  EXPECT_EQ(server.readLine(), R"({"jsonrpc":"2.0","id":1,"result":{}})");
  // The server is now idle on a read; closing stdin must end it with status 0.
  ProcessResult r = server.finish();
  EXPECT_EQ(r.status, 0);
  // readLine already took the ping reply out of the buffer that finish starts from. An empty `out`
  // therefore means nothing was written after end of input.
  EXPECT_EQ(r.out, "");
}

// A home large enough that its start-up build is still running when initialize arrives:
// the reply does not wait for it, and the first search still sees every meeting.
TEST(ServeProcess, FirstToolCallIsAnsweredFromTheFullStartUpIndex) {
  // Without --no-reindex, the server builds its index from this home at start-up.
  Home home;
  // 400 folders of 200 lines each make the start-up build long enough to overlap the first
  // requests.
  constexpr int kMeetings = 400;
  for (int m = 0; m < kMeetings; ++m) {
    const fs::path folder = home.path / "recordings" / ("2026-01-01-m" + std::to_string(m));
    fs::create_directories(folder);
    std::string notes = R"({"speakers":{"S0":"Ann"},"lines":[)";
    for (int l = 0; l < 200; ++l) {
      // Only the last line of meetings 99, 199, 299 and 399 holds the rare word, so the search
      // below must count exactly 4.
      const bool rare = l == 199 && m % 100 == 99;
      notes += (l ? "," : "") + std::string(R"({"id":"L)") + std::to_string(l + 1) +
               R"(","t_start":)" + std::to_string(l * 3) + R"(,"speaker":"S0","text":"line )" +
               std::to_string(l) + (rare ? " zyxquorum" : "") + "\"}";
    }
    // Closes the lines array and the object opened in `notes`.
    std::ofstream(folder / "notes.json") << notes << "]}";
  }
  // Grants client "c" read_transcripts over all meetings with private ones shown, so every match
  // can be found.
  std::ofstream(home.path / "agents.json")
      << R"({"agents":{"c":{"tools":{"read_transcripts":true},"scope":"all","hide_private":false}}})";
  ServerProcess server({"--client", "c"}, home.env());
  // Both requests go out in one write, without waiting for the initialize reply, so the search
  // arrives while the build may still run.
  ASSERT_TRUE(server.write(
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"search_transcripts",)"
      R"("arguments":{"query":"zyxquorum","limit":50}}})"
      "\n"));
  // Replies come in request order: first initialize, found by its id and capabilities.
  EXPECT_NE(server.readLine().find(R"("id":1,"result":{"capabilities")"), std::string::npos);
  JSONParseResult search = parseJSON(server.readLine());
  ASSERT_TRUE(search.ok());
  // The count is read from the tool result's structured content, not from its text.
  const JSON* found = search.value().member("result")->member("structuredContent");
  ASSERT_NE(found, nullptr);
  // Four matches shows the search saw all 400 meetings and did not read a partial index.
  EXPECT_EQ(found->member("count")->intValue(), 4);
  ProcessResult r = server.finish();
  EXPECT_EQ(r.status, 0);
  // changed=400 shows the start-up build indexed every folder, not only some of them.
  EXPECT_NE(r.err.find("index refreshed: meetings=400 changed=400 web=off\n"), std::string::npos)
      << r.err;
}

// One input line and the reply it must get: an id (compact JSON) for a reply, "parse" for
// the -32700 reply, or empty for no output.
struct Expected {
  std::string line;
  // Besides an id, "parse" or empty, the value "?" marks a mutated line whose reply may or may not
  // exist.
  std::string answer;
};

// The order of the list matters: the checking test walks the replies in the same order, one
// expectation at a time.
std::vector<Expected> hostileLines() {
  // A fixed seed gives the same random lines on every run.
  std::mt19937 rng(20261212);
  std::vector<Expected> lines;
  // This request is the base for both the truncations and the random mutations below.
  const std::string valid =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_meetings","arguments":{"query":"x"}}})";
  // Every truncation of a valid request.
  for (size_t n = 1; n < valid.size(); n += 3) lines.push_back({valid.substr(0, n), "parse"});
  // Batches, scalars and non-objects.
  for (const char* s : {"[]", "[{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}]", "1", "\"x\"",
                        "null", "true"}) {
    // A batch, even one holding a valid ping, gets the same single parse-error reply as a bare
    // scalar.
    lines.push_back({s, "parse"});
  }
  // Huge and odd numbers.
  lines.push_back({R"({"jsonrpc":"2.0","id":1e400,"method":"ping"})", "parse"});
  // The 30-digit id must come back with every digit, as text, not rounded.
  lines.push_back({R"({"jsonrpc":"2.0","id":123456789012345678901234567890,"method":"ping"})",
                   "123456789012345678901234567890"});
  // The id must be echoed as "-0.0", not rewritten as 0.
  lines.push_back({R"({"jsonrpc":"2.0","id":-0.0,"method":"ping"})", "-0.0"});
  // This request has no jsonrpc member, and its id of 5000 nines is expected to fail as a parse
  // error.
  lines.push_back({"{\"id\":" + std::string(5000, '9') + ",\"method\":\"ping\"}", "parse"});
  // Deep nesting, inside and outside the limit.
  lines.push_back({std::string(100000, '[') + std::string(100000, ']'), "parse"});
  // 400 levels of nesting in params are still accepted, so the ping is answered.
  lines.push_back({R"({"jsonrpc":"2.0","id":"deep","method":"ping","params":{"x":)" +
                       std::string(400, '[') + std::string(400, ']') + "}}",
                   "\"deep\""});
  // 600 levels are refused as a parse error, so the depth limit lies between these two.
  lines.push_back({R"({"jsonrpc":"2.0","id":"deeper","method":"ping","params":{"x":)" +
                       std::string(600, '[') + std::string(600, ']') + "}}",
                   "parse"});
  // Invalid UTF-8 and NUL bytes.
  lines.push_back({"\xFF\xFE{}", "parse"});
  // The invalid byte pair C3 28 must come back as U+FFFD followed by "(".
  lines.push_back({"{\"jsonrpc\":\"2.0\",\"id\":\"\xC3\x28\",\"method\":\"ping\"}", "\"\uFFFD(\""});
  lines.push_back({std::string("{\"jsonrpc\":\"2.0\",\"id\":\"a\0b\",\"method\":\"ping\"}", 44),
                   "\"a\\u0000b\""});
  // The length 25 keeps a NUL between members, outside any string, which is a parse error.
  lines.push_back({std::string("{\"id\":1,\0\"method\":\"ping\"}", 25), "parse"});
  // A line holding a single NUL byte.
  lines.push_back({std::string(1, '\0'), "parse"});
  // A very long line: a 2 MB string argument to a refused tool.
  lines.push_back(
      {R"({"jsonrpc":"2.0","id":"long","method":"tools/call","params":{"name":"get_transcript","arguments":{"id":")" +
           std::string(2'000'000, 'x') + "\"}}}",
       "\"long\""});
  // One megabyte of x with no JSON at all.
  lines.push_back({std::string(1'000'000, 'x'), "parse"});
  // Requests without an answer, and invalid requests with one.
  lines.push_back({R"({"jsonrpc":"2.0","method":"ping"})", ""});
  // A null id is treated like a missing one here: no output.
  lines.push_back({R"({"jsonrpc":"2.0","id":null,"method":"ping"})", ""});
  // An array id and a number method make an invalid request. It is answered with a null id.
  lines.push_back({R"({"jsonrpc":"2.0","id":[1],"method":7})", "null"});
  // A blank line produces no reply.
  lines.push_back({"   ", ""});
  // An empty object produces no reply either.
  lines.push_back({"{}", ""});
  // Random bytes behind a byte no JSON value starts with.
  for (int i = 0; i < 300; ++i) {
    // No JSON value starts with '#', so every line of this kind must be a parse error.
    std::string s = "#";
    // Each tail is between 0 and 300 random bytes long.
    size_t len = std::uniform_int_distribution<size_t>(0, 300)(rng);
    for (size_t k = 0; k < len; ++k) {
      char c = static_cast<char>(std::uniform_int_distribution<int>(0, 255)(rng));
      // Dropping line feeds keeps each case on one input line.
      if (c != '\n') s.push_back(c);
    }
    lines.push_back({s, "parse"});
  }
  // Random mutations of a valid request: either it still reads as a request or it is garbage.
  for (int i = 0; i < 200; ++i) {
    std::string s = valid;
    // Picks one byte position in the valid request to overwrite.
    size_t at = std::uniform_int_distribution<size_t>(0, s.size() - 1)(rng);
    // The index runs from 0 to 10, and the literal holds 10 characters, so index 10 picks its
    // terminating NUL.
    s[at] = "{}[]\",:\\\x01\xFF"[std::uniform_int_distribution<int>(0, 10)(rng)];
    if (s[at] == '\n') continue;
    // At most one reply, then the sentinel's.
    lines.push_back({s, "?"});
    lines.push_back({R"({"jsonrpc":"2.0","id":"s)" + std::to_string(i) + R"(","method":"ping"})",
                     "\"s" + std::to_string(i) + "\""});
  }
  // A well-formed ping after all of it proves the loop is still serving.
  lines.push_back({R"({"jsonrpc":"2.0","id":"last","method":"ping"})", "\"last\""});
  // The final "last" ping lets the checker confirm the loop answered through to the end.
  return lines;
}

// All lines are sent in one input, and replies are matched in order against the expectations.
TEST(ServeProcess, SurvivesHostileInputAndAnswersEachLine) {
  Home home;
  std::vector<Expected> lines = hostileLines();
  // Guards against an empty or truncated list letting the test pass trivially.
  ASSERT_GT(lines.size(), 500u);
  std::string input;
  // Each case is terminated by its own line feed, so one line is one request.
  for (const Expected& e : lines) input += e.line + "\n";
  // A client no agents file names; only the reply for each line is under test.
  ProcessResult r = ServerProcess({"--client", "fuzz", "--no-reindex"}, home.env()).finish(input);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> out = splitLines(r.out);
  // Even the replies to garbage must each be complete JSON.
  for (const std::string& line : out) ASSERT_TRUE(parseJSON(line).ok()) << line.substr(0, 200);
  // Index of the next reply not yet matched in `out`.
  size_t next = 0;
  bool mutated = false;
  for (const Expected& e : lines) {
    // No reply is expected for this line, so `next` does not move.
    if (e.answer.empty()) continue;
    if (e.answer == "?") {
      mutated = true;
      continue;
    }
    // Reached only at the sentinel that follows a mutated line.
    if (mutated) {
      // The mutated line before this sentinel got no reply or exactly one.
      mutated = false;
      // If the reply at `next` is not the sentinel's, it belongs to the mutated line and is
      // skipped. For example, a mutation that stays valid answers id 1, while the sentinel is
      // "s3".
      if (next < out.size() && writeJSON(*parseJSON(out[next]).value().member("id")) != e.answer) {
        ++next;
      }
    }
    SCOPED_TRACE(e.line.substr(0, 120));
    // Running out of replies means a line that needed an answer got none.
    ASSERT_LT(next, out.size());
    JSONParseResult reply = parseJSON(out[next]);
    ASSERT_TRUE(reply.ok()) << out[next].substr(0, 200);
    const JSON* id = reply.value().member("id");
    ASSERT_NE(id, nullptr);
    // Every parse failure must get this exact reply, with a null id.
    if (e.answer == "parse") {
      EXPECT_EQ(out[next],
                R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})");
    } else {
      // The id is compared as text, so forms such as -0.0 and long digit strings must survive
      // unchanged.
      EXPECT_EQ(memberText(out[next], "id").value_or(""), e.answer) << "the id as sent";
    }
    ++next;
  }
  // No extra replies beyond those expected.
  EXPECT_EQ(next, out.size());
  EXPECT_EQ(out.back(), R"({"jsonrpc":"2.0","id":"last","result":{}})");
}

// No agents file is written, and the activity log is asserted to hold only denied records. Four
// servers write to the one log at the same time, and all 600 records must arrive intact.
TEST(ServeProcess, ServersSharingOneActivityLogLoseNoRecord) {
  Home home;
  constexpr int kServers = 4;
  constexpr int kCalls = 150;
  std::vector<std::unique_ptr<ServerProcess>> servers;
  std::vector<std::thread> runs;
  std::vector<ProcessResult> results(kServers);
  for (int s = 0; s < kServers; ++s) {
    servers.push_back(std::make_unique<ServerProcess>(
        std::vector<std::string>{"--client", "agent-" + std::to_string(s), "--no-reindex"},
        home.env()));
  }
  for (int s = 0; s < kServers; ++s) {
    // `s` is captured by value; each thread writes only its own slot of `results`.
    runs.emplace_back([&, s] {
      std::string input;
      for (int i = 0; i < kCalls; ++i) {
        input += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
                 R"(,"method":"tools/call","params":{"name":"add_term","arguments":{"wrong":")" +
                 std::to_string(i) + "\"}}}\n";
      }
      // finish feeds all 150 calls, then closes stdin and waits, so the log is complete once every
      // thread has been joined.
      results[s] = servers[s]->finish(input);
    });
  }
  for (auto& t : runs) t.join();
  for (const ProcessResult& r : results) EXPECT_EQ(r.status, 0);
  // A record that lines from two servers mixed together would fail to parse below.
  std::ifstream in(home.path / "activity.jsonl");
  std::string line;
  std::set<std::string> seen;
  while (std::getline(in, line)) {
    JSONParseResult record = parseJSON(line);
    ASSERT_TRUE(record.ok()) << line;
    // Every call must have been logged as denied.
    EXPECT_EQ(*record.value().member("status")->asString(), "denied");
    // The agent and argument key every call uniquely, for example "agent-2/17". A lost record
    // leaves the set smaller than 600.
    seen.insert(*record.value().member("agent")->asString() + "/" +
                *record.value().member("args")->member("wrong")->asString());
  }
  // 4 servers times 150 calls gives 600 distinct records.
  EXPECT_EQ(seen.size(), static_cast<size_t>(kServers * kCalls));
}

// Four servers with add_terms granted all add words to one dictionary at once. Every word reported
// as saved must be present afterwards.
TEST(ServeProcess, ServersAddingWordsAtOnceLoseNone) {
  Home home;
  constexpr int kServers = 4;
  constexpr int kWords = 50;
  JSONObject agents;
  // Each agent is allowed the add_terms tool.
  for (int s = 0; s < kServers; ++s) {
    agents.set("agent-" + std::to_string(s),
               JSON(makeObject({{"tools", JSON(makeObject({{"add_terms", true}}))}})));
  }
  fs::create_directories(home.path);
  // The agents file is written before any server starts.
  std::ofstream(home.path / "agents.json") << writeJSON(makeObject({{"agents", JSON(agents)}}));
  // For example, s = 2 and i = 7 give "Word2x7", unique across servers.
  auto wordOf = [](int s, int i) { return "Word" + std::to_string(s) + "x" + std::to_string(i); };
  // Request ids are the positions in `words`. The "wrong" term is "w" plus the word, and the
  // "right" term is the word itself.
  auto addAll = [](const std::vector<std::string>& words) {
    std::string input;
    for (std::size_t i = 0; i < words.size(); ++i) {
      input += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
               R"(,"method":"tools/call","params":{"name":"add_term","arguments":{"wrong":"w)" +
               words[i] + R"(","right":")" + words[i] + "\"}}}\n";
    }
    return input;
  };
  std::vector<std::unique_ptr<ServerProcess>> servers;
  for (int s = 0; s < kServers; ++s) {
    servers.push_back(std::make_unique<ServerProcess>(
        std::vector<std::string>{"--client", "agent-" + std::to_string(s), "--no-reindex"},
        home.env()));
  }
  std::vector<ProcessResult> results(kServers);
  std::vector<std::thread> runs;
  for (int s = 0; s < kServers; ++s) {
    runs.emplace_back([&, s] {
      std::vector<std::string> words;
      for (int i = 0; i < kWords; ++i) words.push_back(wordOf(s, i));
      // Each server adds only its own 50 words.
      results[s] = servers[s]->finish(addAll(words));
    });
  }
  for (auto& t : runs) t.join();
  // A server that waited its 2 s for the lock says the word was not saved and asks to be called
  // again, which a loaded machine may well bring about; what must never happen is a word that was
  // answered as saved going missing, or a wait that ends in anything else.
  std::vector<std::string> unsaved;
  int saved = 0;
  for (int s = 0; s < kServers; ++s) {
    const ProcessResult& r = results[s];
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> replies = splitLines(r.out);
    // Each call must get exactly one reply, in order, so reply i belongs to word i.
    ASSERT_EQ(replies.size(), static_cast<size_t>(kWords));
    for (int i = 0; i < kWords; ++i) {
      const std::string& reply = replies[i];
      // The pattern has escaped quotes because "saved": true appears inside the JSON text of the
      // tool result.
      if (reply.find(R"(\"saved\": true)") != std::string::npos) {
        ++saved;
      } else {
        // Any reply that does not say saved must be the lock-busy message, nothing else.
        EXPECT_NE(reply.find("is held by another program"), std::string::npos) << reply;
        unsaved.push_back(wordOf(s, i));
      }
    }
  }
  // Under contention, at least one save must still go through.
  EXPECT_GT(saved, 0);
  if (!unsaved.empty()) {
    // All four servers have exited by now, so this single server retries the unsaved words without
    // contention, and each retry must save.
    ServerProcess again({"--client", "agent-0", "--no-reindex"}, home.env());
    const ProcessResult r = again.finish(addAll(unsaved));
    for (const std::string& reply : splitLines(r.out))
      EXPECT_NE(reply.find(R"(\"saved\": true)"), std::string::npos) << reply;
  }
  // The dictionary must still be one valid JSON document after the concurrent writes.
  std::ifstream in(home.path / "dictionary.json");
  std::stringstream text;
  text << in.rdbuf();
  JSONParseResult dictionary = parseJSON(text.str());
  ASSERT_TRUE(dictionary.ok()) << text.str();
  std::set<std::string> words;
  // The "right" values are the words exactly as added.
  for (const JSON& term : *dictionary.value().member("terms")->asArray())
    words.insert(*term.member("right")->asString());
  // 4 servers times 50 words gives 200 distinct words.
  EXPECT_EQ(words.size(), static_cast<size_t>(kServers * kWords));
}

// A FIFO, an endless device and a sparse 2 GiB file sit in the data home. The server must still
// answer, and must name each refusal on stderr.
TEST(ServeProcess, FifosDevicesAndHugeFilesInTheDataHomeStopNothing) {
  Home home;
  fs::create_directories(home.path / "recordings/a");
  fs::create_directories(home.path / "recordings/b");
  fs::create_directories(home.path / "recordings/c");
  // FIFOs stand in for the config file, the agents file and one meeting's notes.
  for (const char* fifo : {"mcp-config.json", "agents.json", "recordings/a/notes.json"})
    ASSERT_EQ(::mkfifo((home.path / fifo).c_str(), 0600), 0) << fifo;
  // The notes file of meeting b reads /dev/zero, which never ends.
  fs::create_symlink("/dev/zero", home.path / "recordings/b/notes.json");
  const fs::path sparse = home.path / "recordings/c/notes.json";
  std::ofstream(sparse).close();
  // 2 << 30 is 2147483648 bytes, the number the warning below must quote. The file is sparse, so
  // it takes almost no disk space.
  fs::resize_file(sparse, std::uintmax_t{2} << 30);

  // Started with its index build; a blocking read of any of them would hold it forever.
  ProcessResult r =
      ServerProcess({"--client", "cli"}, home.env())
          .finish(
              R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})"
              "\n"
              R"({"jsonrpc":"2.0","id":2,"method":"ping"})"
              "\n");
  // The process must still exit normally once its input ends.
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> replies = splitLines(r.out);
  // Exactly one reply for initialize and one for ping.
  ASSERT_EQ(replies.size(), 2u) << r.out;
  EXPECT_NE(replies[0].find(R"("protocolVersion":"2025-06-18")"), std::string::npos);
  EXPECT_EQ(replies[1], R"({"jsonrpc":"2.0","id":2,"result":{}})");
  // The oversized meeting is refused by its size, before any read.
  EXPECT_NE(r.err.find("WARN could not index " + sparse.string() + ": " + sparse.string() +
                       " is not read: it holds 2147483648 bytes, more than the 256 MB"),
            std::string::npos)
      << r.err;
  // The FIFO in place of agents.json is refused as a non-regular file.
  EXPECT_NE(r.err.find("WARN " + (home.path / "agents.json").string() +
                       " is not read: it is a FIFO, not a regular file"),
            std::string::npos)
      << r.err;
}

// Three list calls each refresh the index, yet each unreadable file must be warned about exactly
// once.
TEST(ServeProcess, AMeetingFileThatCannotBeReadIsWarnedOnceWhileItStaysSo) {
  Home home;
  const fs::path recordings = home.path / "recordings";
  const fs::path legacy = home.path / "legacy/records";
  for (const char* folder : {"fifo", "device", "huge", "broken", "good"})
    fs::create_directories(recordings / folder);
  fs::create_directories(legacy / "fifo");
  fs::create_directories(legacy / "transcript");
  ASSERT_EQ(::mkfifo((recordings / "fifo/notes.json").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", recordings / "device/notes.json");
  std::ofstream(recordings / "huge/notes.json").close();
  // 300 << 20 is 314572800 bytes, the figure the size warning must quote.
  fs::resize_file(recordings / "huge/notes.json", std::uintmax_t{300} << 20);
  // A readable file that is not a JSON object.
  std::ofstream(recordings / "broken/notes.json") << "{broken";
  // The only meeting that can be indexed.
  std::ofstream(recordings / "good/notes.json")
      << R"({"lines":[{"id":"L1","t_start":0,"speaker":"Ana","text":"hello"}]})";
  // A legacy meeting folder whose meeting.json is a FIFO.
  ASSERT_EQ(::mkfifo((legacy / "fifo/meeting.json").c_str(), 0600), 0);
  std::ofstream(legacy / "transcript/meeting.json") << R"({"title":"Legacy"})";
  // Here meeting.json is regular, but its transcript.md is a FIFO.
  ASSERT_EQ(::mkfifo((legacy / "transcript/transcript.md").c_str(), 0600), 0);
  // Every call refreshes the index, and every refresh finds the same files unreadable.
  std::ofstream(home.path / "mcp-config.json") << writeJSON(makeObject(
      {{"sources",
        JSONArray{
            makeObject({{"type", "recordings"}, {"glob", (recordings / "*/notes.json").string()}}),
            makeObject({{"type", "legacy"}, {"path", (home.path / "legacy").string()}})}},
       {"cloud", makeObject({{"enabled", false}, {"refresh_seconds", -1}})}}));

  // Initialize first, then three list_meetings calls with ids 2 to 4.
  std::string input =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})"
      "\n";
  for (int id = 2; id <= 4; ++id)
    input += R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
             R"(,"method":"tools/call","params":{"name":"list_meetings","arguments":{}}})"
             "\n";
  ProcessResult r = ServerProcess({"--client", "cli"}, home.env()).finish(input);
  EXPECT_EQ(r.status, 0) << r.err;
  // One reply per request.
  ASSERT_EQ(splitLines(r.out).size(), 4u) << r.out;
  // Only the good meeting is listed.
  EXPECT_NE(r.out.find("\"count\":1"), std::string::npos)
      << "the good meeting is served: " << r.out;

  struct Case {
    const char* name;
    fs::path file;
    std::string warning;
  };
  // Builds the common prefix: the file that failed, then the reason it was not read.
  auto refused = [](const fs::path& file, const std::string& why) {
    return "WARN could not index " + file.string() + ": " + file.string() + " is not read: " + why;
  };
  for (const Case& c : {
           Case{"FIFO", recordings / "fifo/notes.json",
                refused(recordings / "fifo/notes.json", "it is a FIFO, not a regular file")},
           Case{"device", recordings / "device/notes.json",
                refused(recordings / "device/notes.json",
                        "it is a character device, not a regular file")},
           Case{"over the size limit", recordings / "huge/notes.json",
                refused(recordings / "huge/notes.json",
                        "it holds 314572800 bytes, more than the 256 MB a data file may have. "
                        "Next step: move it out of the data home")},
           Case{"not JSON", recordings / "broken/notes.json",
                "WARN could not index " + (recordings / "broken/notes.json").string() + ": " +
                    (recordings / "broken/notes.json").string() + " is not a JSON object"},
           Case{"legacy meeting.json FIFO", legacy / "fifo/meeting.json",
                refused(legacy / "fifo/meeting.json", "it is a FIFO, not a regular file")},
           Case{"legacy transcript FIFO", legacy / "transcript/transcript.md",
                "WARN could not index " + (legacy / "transcript/meeting.json").string() + ": " +
                    (legacy / "transcript/transcript.md").string() +
                    " is not read: it is a FIFO, not a regular file"},
       }) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines;
    // Collects every stderr line that mentions this case's file.
    for (const std::string& line : splitLines(r.err))
      if (line.find(c.file.string()) != std::string::npos) lines.push_back(line);
    // Exactly one line over all three refreshes.
    ASSERT_EQ(lines.size(), 1u) << r.err;
    // The line must start with the expected warning; text after it is not checked.
    EXPECT_EQ(lines[0].rfind(c.warning, 0), 0u) << lines[0];
  }
}

// Peak resident memory of a running process, in kB.
long peakKilobytes(pid_t pid) {
  // Reads the Linux /proc status file of the given process.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // std::stol skips the spaces after "VmHWM:" and stops at " kB".
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  // -1 if the file cannot be read or has no VmHWM line.
  return -1;
}

// A line over the limit must be refused without being held in memory. The server must keep serving
// afterwards.
TEST(ServeProcess, AHugeRequestLineCostsNoMoreThanTheLimit) {
  Home home;
  // Started without --client, and only ping is sent.
  ServerProcess server({"--no-reindex"}, home.env());
  // A feeder thread writes, so the main thread can read the replies while the 256 MB are still
  // going in.
  std::thread feeder([&] {
    const std::string chunk(1 << 20, 'x');
    // 256 chunks of 1 MiB each, with no line feed between them, form one 256 MB line.
    for (int i = 0; i < 256; ++i) ASSERT_TRUE(server.write(chunk));  // 256 MB, one line
    ASSERT_TRUE(
        server.write("\n"
                     R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                     "\n"));
  });
  // The oversized line gets an Invalid Request reply with a null id, and it names the
  // 16777216-byte limit.
  EXPECT_EQ(
      server.readLine(),
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request","data":"the request line is longer than 16777216 bytes; it was not read"}})");
  // The ping after the huge line is still answered.
  EXPECT_EQ(server.readLine(), R"({"jsonrpc":"2.0","id":1,"result":{}})");
  feeder.join();
  // Measured before finish, while the process still exists and its /proc entry is readable.
  const long peak = peakKilobytes(server.pid());
  EXPECT_GT(peak, 0);
  // A peak under 96 MiB for a 256 MiB line shows the line was never stored whole.
  EXPECT_LT(peak, 96 * 1024) << "kB at most, for a line of 256 MB";
  EXPECT_EQ(server.finish().status, 0);
}

}  // namespace
}  // namespace velto
