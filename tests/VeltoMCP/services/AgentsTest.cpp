/*
 * Tests Agents in two areas: per-agent policies read from agents.json, and the JSONL activity log.
 * Policies fall back to defaults when the file or an entry is missing or broken. Each warning is
 * written once per process, though every lookup reads the file again. The log tests check value
 * clipping, one appended line per call, and cutting back a record torn by a short write. They also
 * check that concurrent processes lose nothing, that a FIFO is refused without blocking, and that
 * a held lock delays a call only by its bound while records are kept.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <future>
#include <regex>

#include "../LockHolder.h"
#include "../TempHome.h"
#include "services/Agents.h"

namespace velto {
namespace {

using testing::LockHolder;
using testing::TempHome;
namespace fs = std::filesystem;

// Members are built in declaration order, so agents, which reads home.config() and pushes into
// warnings, must come after both.
struct AgentsHarness {
  TempHome home;
  std::vector<std::string> warnings;
  Agents agents{home.config(), Clock::now, [this](const std::string& w) { warnings.push_back(w); }};
};

// One digit per permission, in permissionNames() order; at() throws if a policy lacks any name.
// With that order "11000" means search and read notes only.
std::string permissionsText(const AgentPolicy& p) {
  std::string out;
  for (const std::string& name : permissionNames()) out += p.permissions.at(name) ? '1' : '0';
  return out;
}

// Each case gives the file text, the expected permissions, scope, hide_private, source text and
// warnings. Broken top levels add one path-naming warning.
TEST(AgentPolicies, ReadEachEntryWithItsWarnings) {
  const std::string valid =
      "search_meetings, read_notes, read_transcripts, process_recordings, add_terms";
  struct Case {
    const char* name;
    std::string file;  // empty: no file
    std::string permissions;
    std::string scope;
    bool hidePrivate;
    std::string source;
    std::vector<std::string> warnings;  // without the path-specific broken-file warning
    bool brokenWarning = false;
  };
  // In "only true turns on", only JSON true enables a permission and false disables one; 1 and
  // "true" do not. Unlisted tools keep their defaults, giving "01010". An unrecognised scope, such
  // as 7, falls back to "tagged".
  for (
      const Case& c : std::initializer_list<Case>{
          {"no file", "", "11000", "all", true, "defaults (no agents.json)", {}},
          {"empty agents",
           R"({"agents":{}})",
           "11000",
           "all",
           true,
           "defaults (agent not in agents.json)",
           {}},
          {"empty top", "{}", "11000", "all", true, "defaults (agent not in agents.json)", {}},
          {"empty entry", R"({"agents":{"a":{}}})", "11000", "all", true, "agents.json", {}},
          {"top array", "[]", "11000", "all", true, "defaults (agents.json broken)", {}, true},
          {"agents text",
           R"({"agents":"x"})",
           "11000",
           "all",
           true,
           "defaults (agents.json broken)",
           {},
           true},
          {"not json", "{", "11000", "all", true, "defaults (agents.json broken)", {}, true},
          {"entry not object",
           R"({"agents":{"a":3}})",
           "11000",
           "all",
           true,
           "defaults (entry broken)",
           {"quillstead MCP: agents.json: entry for 'a' is not an object; using the defaults\n"}},
          {"only true turns on",
           R"({"agents":{"a":{"tools":{"read_transcripts":1,"add_terms":"true","process_recordings":true,"search_meetings":false}}}})",
           "01010",
           "all",
           true,
           "agents.json",
           {}},
          {"tools falsy",
           R"({"agents":{"a":{"tools":[]}}})",
           "11000",
           "all",
           true,
           "agents.json",
           {}},
          {"tools null",
           R"({"agents":{"a":{"tools":null}}})",
           "11000",
           "all",
           true,
           "agents.json",
           {}},
          {"tools list",
           R"({"agents":{"a":{"tools":["add_terms"]}}})",
           "11000",
           "all",
           true,
           "agents.json",
           {"quillstead MCP: agents.json: tools for 'a' is not an object; using the default "
            "tools\n"}},
          {"unknown permission and bad scope",
           R"({"agents":{"a":{"tools":{"fly":true,"add_terms":true,"swim":1},"scope":7}}})",
           "11001",
           "tagged",
           true,
           "agents.json",
           {"quillstead MCP: agents.json: unknown permission 'fly' for 'a' ignored; valid: " +
                valid + "\n",
            "quillstead MCP: agents.json: unknown permission 'swim' for 'a' ignored; valid: " +
                valid + "\n",
            "quillstead MCP: agents.json: scope '' for 'a' is not one of all, tagged, "
            "last_30_days; "
            "using 'tagged', the narrowest\n"}},
          {"scope and hide_private",
           R"({"agents":{"a":{"scope":"last_30_days","hide_private":false}}})",
           "11000",
           "last_30_days",
           false,
           "agents.json",
           {}},
          {"hide_private text",
           R"({"agents":{"a":{"hide_private":"false"}}})",
           "11000",
           "all",
           true,
           "agents.json",
           {}},
      }) {
    SCOPED_TRACE(c.name);
    AgentsHarness h;
    // An empty file string means no agents.json is written.
    if (!c.file.empty()) h.home.write("agents.json", c.file);
    AgentPolicy p = h.agents.agentPolicy("a");
    EXPECT_EQ(permissionsText(p), c.permissions);
    EXPECT_EQ(p.scope, c.scope);
    EXPECT_EQ(p.hidePrivate, c.hidePrivate);
    EXPECT_EQ(p.source, c.source);
    std::vector<std::string> expected = c.warnings;
    // This warning names the file's path, so it is built per harness.
    if (c.brokenWarning) {
      expected.push_back("quillstead MCP: " + (h.home.path() / "agents.json").string() +
                         " is broken (top level must be {\"agents\": {\"<agent id>\": {...}}}); "
                         "every agent gets the default permissions (search and read notes only). "
                         "Next step: fix the file in Velto settings or delete it\n");
    }
    EXPECT_EQ(h.warnings, expected);
    // Every lookup reads the file again, but a warning is written once per process.
    h.agents.agentPolicy("a");
    // A second lookup adds no warnings.
    EXPECT_EQ(h.warnings.size(), expected.size());
  }
}

// An absent agent id is looked up as the "" entry, giving add_terms on. Ids are case-sensitive, so
// "a" does not match "A".
TEST(AgentPolicies, AgentIdsMatchExactly) {
  AgentsHarness h;
  h.home.write("agents.json", R"({"agents":{"":{"tools":{"add_terms":true}},"A":{}}})");
  EXPECT_EQ(permissionsText(h.agents.agentPolicy(std::nullopt)), "11001");
  EXPECT_EQ(h.agents.agentPolicy("a").source, "defaults (agent not in agents.json)");
}

// Strings longer than 80 grapheme clusters keep 80 plus an ellipsis. Arrays keep their first 10
// items, objects become their JSON text, and numbers pass unchanged.
TEST(ActivityLog, ClipsValues) {
  std::string eighty;
  // Each character takes more than one byte, so this checks that clipping counts characters, not
  // bytes.
  for (int i = 0; i < 80; ++i) eighty += "é";
  JSONArray twelve;
  for (int i = 0; i < 12; ++i) twelve.emplace_back(i);
  struct Case {
    const char* name;
    JSON value;
    std::string written;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"80 characters", JSON(eighty), "\"" + eighty + "\""},
           {"81 characters", JSON(eighty + "x"), "\"" + eighty + "\u2026\""},
           {"grapheme clusters count once", JSON(std::string(79, 'a') + "e\u0301e\u0301"),
            "\"" + std::string(79, 'a') + "e\u0301\u2026\""},
           {"twelve items", JSON(twelve), "[0,1,2,3,4,5,6,7,8,9]"},
           {"object as text", JSON(makeObject({{"a", 1}})), R"("{\"a\":1}")"},
           {"number", JSON(2.5), "2.5"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(writeJSON(clipForLog(c.value)), c.written);
  }
}

// The log is placed beside the agents file named in MEETING_MCP_AGENTS, and missing folders are
// created. A null argument is dropped, absent args are written as {}, and an absent agent is
// written as "unknown". "detail" appears only when given.
TEST(ActivityLog, AppendsOneLineAndNeverReplacesTheFile) {
  TempHome home;
  fs::path agentsFile = home.path() / "new/folder/agents.json";
  Config config = home.config({{"MEETING_MCP_AGENTS", agentsFile.string()}});
  std::vector<std::string> warnings;
  Agents agents(config, Clock::now, [&](const std::string& w) { warnings.push_back(w); });
  JSONObject args =
      makeObject({{"query", "q"}, {"skip", nullptr}, {"ids", JSON(JSONArray{JSON(1)})}});
  agents.recordActivity(std::nullopt, "list_meetings", &args, "ok", std::nullopt);
  agents.recordActivity("a", "x", nullptr, "error", "Unknown tool: x");
  std::string log = home.read("new/folder/activity.jsonl");
  size_t nl = log.find('\n');
  std::string first = log.substr(0, nl);
  std::string second = log.substr(nl + 1);
  EXPECT_EQ(first.substr(0, 9), R"({"time":")");
  // The timestamp is 25 characters at offset 9, in UTC with a +00:00 offset.
  EXPECT_TRUE(std::regex_match(first.substr(9, 25),
                               std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\+00:00)")));
  // 35 skips `{"time":"` (9), the timestamp (25) and its closing quote (1).
  EXPECT_EQ(
      first.substr(35),
      R"(,"agent":"unknown","tool":"list_meetings","args":{"query":"q","ids":[1]},"status":"ok"})");
  EXPECT_EQ(second.substr(35),
            R"(,"agent":"a","tool":"x","args":{},"status":"error","detail":"Unknown tool: x"})"
            "\n");
  EXPECT_TRUE(warnings.empty());

  // A log that cannot be opened is reported, never replaced.
  TempHome blocked;
  // A folder at the log path makes opening fail. Two calls give one warning, and the folder must
  // survive.
  fs::create_directories(blocked.path() / "activity.jsonl");
  Agents stuck(blocked.config(), Clock::now, [&](const std::string& w) { warnings.push_back(w); });
  stuck.recordActivity("a", "x", nullptr, "ok", std::nullopt);
  stuck.recordActivity("a", "x", nullptr, "ok", std::nullopt);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "quillstead MCP: could not write the activity log " +
                             (blocked.path() / "activity.jsonl").string() +
                             " (Is a directory); calls still run but the Velto activity list will "
                             "miss them\n");
  EXPECT_TRUE(fs::is_directory(blocked.path() / "activity.jsonl"));
}

TEST(ActivityLog, AShortWriteLeavesNoTornRecord) {
  TempHome home;
  const std::string kept = "{\"kept\":true}\n";
  home.write("activity.jsonl", kept);
  // A file size limit stands in for a full disk: the record's write stops part way.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // The limit leaves room for only 40 bytes past the kept content, so the record is cut part
    // way.
    const rlimit limit{kept.size() + 40, kept.size() + 40};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
    std::vector<std::string> warnings;
    Agents agents(home.config(), Clock::now, [&](const std::string& w) { warnings.push_back(w); });
    agents.recordActivity("agent", "list_meetings", nullptr, "ok", std::nullopt);
    const bool warned =
        warnings.size() == 1 &&
        warnings[0].find("(short write; the partial record was removed)") != std::string::npos;
    _exit(warned ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no limit, 3: no warning of the short write";
  // The file must be cut back to exactly the kept content.
  EXPECT_EQ(home.read("activity.jsonl"), kept) << "the torn record was cut off";

  // The next record, with room again, starts on its own line.
  Agents agents(home.config(), Clock::now, [](const std::string&) {});
  // With no limit, the next record must start right after the kept line and parse alone.
  agents.recordActivity("agent", "list_meetings", nullptr, "ok", std::nullopt);
  const std::string log = home.read("activity.jsonl");
  ASSERT_EQ(log.rfind(kept, 0), 0u);
  JSONParseResult next = parseJSON(std::string_view(log).substr(kept.size()));
  ASSERT_TRUE(next.ok()) << log;
  EXPECT_EQ(*next.value().member("tool")->asString(), "list_meetings");
}

// Eight processes each append 250 records carrying 15000 bytes of padding. Every line must parse,
// and each (p, i) pair must appear exactly once.
TEST(ActivityLog, SeveralProcessesLoseNoRecord) {
  TempHome home;
  home.write("activity.jsonl", "{\"kept\":true}\n");
  constexpr int kProcesses = 8;
  constexpr int kRecords = 250;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      Agents agents(home.config(), Clock::now, [](const std::string&) {});
      std::string big(3000, 'x');  // long records make torn writes visible
      for (int i = 0; i < kRecords; ++i) {
        JSONObject args = makeObject({{"p", p}, {"i", i}, {"pad", JSON(JSONArray(5, JSON(big)))}});
        agents.recordActivity("agent-" + std::to_string(p), "list_meetings", &args, "ok",
                              std::nullopt);
      }
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::string log = home.read("activity.jsonl");
  std::set<std::pair<int64_t, int64_t>> seen;
  size_t start = 0, lines = 0;
  while (start < log.size()) {
    size_t nl = log.find('\n', start);
    ASSERT_NE(nl, std::string::npos);
    JSONParseResult r = parseJSON(log.substr(start, nl - start));
    ASSERT_TRUE(r.ok()) << r.error().message;
    // The first line is the kept record, which has no args.
    if (lines++ > 0) {
      const JSON* args = r.value().member("args");
      seen.insert({*args->member("p")->asInt(), *args->member("i")->asInt()});
    }
    start = nl + 1;
  }
  EXPECT_EQ(log.rfind("{\"kept\":true}\n", 0), 0u);
  EXPECT_EQ(lines, 1u + kProcesses * kRecords);
  // The set size equals the count, so no record was lost or duplicated.
  EXPECT_EQ(seen.size(), static_cast<size_t>(kProcesses * kRecords));
}

}  // namespace
}  // namespace velto

namespace velto {
namespace {

// Runs `call` on a thread; true when it returned within the generous bound. On false the
// caller must free what holds it before the future goes out of scope.
bool returnsInTime(std::future<void>& call) {
  // Ten seconds is far above any expected wait.
  return call.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

// With no reader, a blocking open for writing on a FIFO waits for one; with a reader, a write
// would succeed. The call must return in both cases, write nothing and warn once, naming the FIFO.
TEST(ActivityLog, AFifoInPlaceOfTheLogIsRefusedWithAWarningNamingIt) {
  for (const bool withReader : {false, true}) {
    SCOPED_TRACE(withReader ? "a reader holds the FIFO open" : "no reader");
    AgentsHarness h;
    const fs::path log = h.home.path() / "activity.jsonl";
    ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
    // Opened non-blocking so the test itself does not wait for a writer.
    const int reader = withReader ? ::open(log.c_str(), O_RDONLY | O_NONBLOCK) : -1;
    std::future<void> call = std::async(std::launch::async, [&] {
      h.agents.recordActivity("a", "list_meetings", nullptr, "ok", std::nullopt);
    });
    if (!returnsInTime(call)) {
      // Opening a reader releases a writer blocked in open, so the thread can end before the
      // future's destructor waits on it.
      const int unblock = ::open(log.c_str(), O_RDONLY | O_NONBLOCK);
      call.wait();
      ::close(unblock);
      FAIL() << "the call waited on the FIFO";
    }
    if (reader >= 0) {
      char byte;
      // 0 or -1 means no byte arrived.
      EXPECT_LE(::read(reader, &byte, 1), 0) << "nothing was written into the FIFO";
      ::close(reader);
    }
    ASSERT_EQ(h.warnings.size(), 1u);
    EXPECT_EQ(h.warnings[0], "quillstead MCP: could not write the activity log " + log.string() +
                                 " (it is a FIFO, not a regular file); calls still run but the "
                                 "Velto activity list will miss them\n");
  }
}

// Each call waits at most 200ms, retrying every 20ms, then keeps its record and moves on. One
// warning covers all such calls. Once the lock is free, the next call writes the held records
// before its own.
TEST(ActivityLog, ALockHeldElsewhereDelaysACallByItsBoundAndKeepsTheRecords) {
  AgentsHarness h;
  const fs::path log = h.home.path() / "activity.jsonl";
  h.agents.activityLockWait = std::chrono::milliseconds(200);
  h.agents.activityLockRetry = std::chrono::milliseconds(20);
  LockHolder holder(log);
  for (const char* tool : {"list_meetings", "get_meeting"}) {
    std::future<void> call = std::async(std::launch::async, [&] {
      h.agents.recordActivity("a", tool, nullptr, "ok", std::nullopt);
    });
    if (!returnsInTime(call)) {
      holder.release();
      call.wait();
      FAIL() << "the call waited on the lock without bound";
    }
  }
  // The file stays empty while another process holds the lock.
  EXPECT_EQ(h.home.read("activity.jsonl"), "") << "nothing written under another's lock";
  ASSERT_EQ(h.warnings.size(), 1u) << "one warning, not one per call";
  EXPECT_EQ(h.warnings[0], "quillstead MCP: the activity log " + log.string() +
                               " is locked by another process; records are kept and written "
                               "once it is free\n");

  holder.release();
  // This call writes the two held records first, so the order below must be kept.
  h.agents.recordActivity("a", "search_transcripts", nullptr, "ok", std::nullopt);
  std::vector<std::string> tools;
  const std::string text = h.home.read("activity.jsonl");
  for (size_t start = 0; start < text.size();) {
    const size_t nl = text.find('\n', start);
    ASSERT_NE(nl, std::string::npos);
    JSONParseResult record = parseJSON(text.substr(start, nl - start));
    ASSERT_TRUE(record.ok()) << text;
    tools.push_back(*record.value().member("tool")->asString());
    start = nl + 1;
  }
  EXPECT_EQ(tools,
            (std::vector<std::string>{"list_meetings", "get_meeting", "search_transcripts"}));
}

}  // namespace
}  // namespace velto
