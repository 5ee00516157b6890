// The serving notes server: one JSON-RPC message a line on standard input, one reply a
// line on standard output, all on one thread.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "json/Config.h"
#include "json/Json.h"
#include "rpc/ToolTable.h"
#include "services/Agents.h"
#include "services/Services.h"

namespace velto {

inline const JSONObject& serverIdentity() {
  static const JSONObject identity = makeObject({{"name", "velto"}, {"version", "0.2.0"}});
  return identity;
}

// Far above any real request; bounds what one line may cost in memory.
inline constexpr size_t kMaxRequestLine = size_t{16} << 20;

class Server {
 public:
  using LogSink = std::function<void(const std::string& line)>;

  // Loads the configuration with write-back (it may create mcp-config.json). Empty members
  // of `services` get stand-ins that refuse honestly.
  Server(Config config, std::optional<std::string> client, bool adminStats, ServerServices services,
         LogSink log = {});
  // As above, but the services are wired and the configuration read in start(), so that an
  // `initialize` answered before it (startAfterInitialize) waits for neither. Until then
  // every service is a stand-in.
  Server(Config config, std::optional<std::string> client, bool adminStats,
         std::function<ServerServices()> wire, LogSink log = {});
  // Waits for the start-up build, which may be writing the web cache.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Writes the access line to standard error and, with `reindex`, starts building the index
  // on a worker; its summary lines follow when it is done. Until then the protocol methods
  // are answered, and a tool that reads the index waits in awaitIndex().
  void start(bool reindex);
  // As start, but only once the first message is answered when that is `initialize`, whose
  // answer needs nothing of the index or the files; any other first message comes after it.
  void startAfterInitialize(bool reindex) { deferredStart_ = reindex; }
  // Returns once the start-up build has finished (at once when none runs).
  void awaitIndex();
  // Serves `inFd` until it ends, replying on `outFd`.
  void run(int inFd = 0, int outFd = 1);

  std::vector<std::string> handleLine(std::string_view line);
  JSONObject handleRequest(const std::string& method, const JSONObject& params, const JSON& id,
                           std::vector<std::string>& notifications);

  std::vector<JSON> listTools();
  std::set<std::string> visibleToolNames();
  static JSON toolJSON(const ToolRow& tool);

  JSONObject handleToolsCall(const JSONObject& params, std::vector<std::string>& notifications);
  JSON runTool(const ToolRow& tool, const JSONObject& args);

  // The tools' handlers, one per row of the tool table; each throws what its service throws.
  JSON listMeetings(const ToolCallArguments& arguments);
  JSON getMeeting(const ToolCallArguments& arguments);
  JSON searchTranscripts(const ToolCallArguments& arguments);
  JSON getTranscript(const ToolCallArguments& arguments);
  JSON getPerson(const ToolCallArguments& arguments);
  JSON processRecording(const ToolCallArguments& arguments);
  JSON getJob(const ToolCallArguments& arguments);
  JSON addTerm(const ToolCallArguments& arguments);
  JSON veltoAdminStats(const ToolCallArguments& arguments);
  static JSONObject toolResult(const JSON& value);
  static JSONObject toolError(const std::string& message);

  void refreshIfStale();
  int64_t rebuildIndex();
  bool hasMeeting(const std::string& id);

  static JSONObject capabilitiesJSON();
  static const std::string& instructions();

  Config config;
  ServerServices services;
  Agents agents;
  std::optional<std::string> client;
  std::vector<std::string> allowed;
  bool adminStats;
  // Read on the protocol thread and, once, on the start-up build's worker.
  std::function<Clock::time_point()> now = Clock::now;
  std::optional<Clock::time_point> lastSynced;
  std::optional<std::set<std::string>> listed;
  std::optional<std::string> negotiated;
  // A longer request line is refused unread and the next line is served.
  size_t maxLineBytes = kMaxRequestLine;

 private:
  using Method = JSONObject (Server::*)(const JSONObject& params,
                                        std::vector<std::string>& notifications);
  struct MethodRow {
    Method run;
    bool cacheable;
  };

  JSONObject respond(JSONObject result, bool cacheable, bool versioned, const JSON& id) const;
  static JSONObject resultEnvelope(const JSON& id, JSONObject result);
  static JSONObject errorReply(const JSON& id, int code, const std::string& message,
                               std::optional<JSON> data);
  static JSONObject lineTooLong(size_t limit);

  JSONObject ping(const JSONObject&, std::vector<std::string>&);
  JSONObject toolsList(const JSONObject&, std::vector<std::string>&);
  JSONObject toolsCall(const JSONObject&, std::vector<std::string>&);
  JSONObject promptsList(const JSONObject&, std::vector<std::string>&);
  JSONObject resourcesList(const JSONObject&, std::vector<std::string>&);
  JSONObject resourceTemplatesList(const JSONObject&, std::vector<std::string>&);
  JSONObject initialize(const JSONObject& params);
  JSONObject discover() const;

  Access accessFor(const AgentPolicy& policy);
  // Refreshes a stale index, then gives the calling agent's access.
  Access readAccess();
  // Wires the services and reads the configuration (which it may create); returns it.
  JSONObject wireServices();
  void logBuild(const BuildResult& result);
  // The refresh's warnings that the log does not hold yet: a file that could not be indexed
  // once while it stays so, a web warning once.
  void logWarnings(const BuildResult& result);

  std::map<std::string, MethodRow> methods_;
  LogSink log_;
  // The start-up build; it alone touches services.index until awaitIndex() joins it.
  std::thread startBuild_;
  std::optional<Clock::time_point> startBuiltAt_;
  std::set<std::string> loggedWarnings_;
  std::set<std::string> lastErrors_;  // the errors of the last refresh, all logged
  std::optional<bool> deferredStart_;
  // Set until start() has wired the services.
  std::function<ServerServices()> wire_;
};

}  // namespace velto
