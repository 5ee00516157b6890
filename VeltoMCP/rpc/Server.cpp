/*
 * Serves newline-delimited JSON-RPC read from a descriptor, one reply line per request, on the
 * calling thread. run() cuts the incoming bytes into lines and enforces the length limit. Each
 * line goes to handleLine(), which validates the envelope, and then to handleRequest(), which
 * checks any protocol version in _meta and dispatches to initialize, discover or the methods_
 * table. respond() wraps each table result and adds the version fields. start() logs the access
 * line and builds the index on a worker thread that alone owns services.index until awaitIndex()
 * joins it, so every index reader calls awaitIndex() first.
 */
#include "rpc/Server.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <utility>

#include "base/Descriptors.h"
#include "base/TextNorm.h"

namespace velto {

namespace {

// The versions initialize can negotiate. The meta-only version is accepted in a request's _meta
// but is never negotiated by initialize.
const std::vector<std::string>& datedVersions() {
  static const std::vector<std::string> v = {"2024-11-05", "2025-03-26", "2025-06-18",
                                             "2025-11-25"};
  return v;
}
const char* const kFallbackVersion = "2025-11-25";
const char* const kMetaOnlyVersion = "2026-07-28";
const char* const kVersionKey = "io.modelcontextprotocol/protocolVersion";
const char* const kServerInfoKey = "io.modelcontextprotocol/serverInfo";

// Lists every accepted version, newest first, including the meta-only one. This list goes to
// clients in discover and in the unsupported-version error.
JSON supportedVersions() {
  return stringArray({"2026-07-28", "2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"});
}

bool isDated(const std::string& v) {
  const auto& d = datedVersions();
  return std::find(d.begin(), d.end(), v) != d.end();
}

// The strict JSON number form, which every client's reader takes: no "+", no bare ".5".
bool isJSONNumberText(std::string_view t) {
  // For example, "-0.5e+3" passes, while "01", "1." and "" fail.
  size_t i = 0;
  auto digits = [&] {
    const size_t from = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    return i > from;
  };
  if (i < t.size() && t[i] == '-') ++i;
  // A leading zero stands alone, so in "012" the scan stops at the '1' and the final length check
  // fails.
  if (i < t.size() && t[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == t.size();
}

// Only called for the first line while a start is deferred, so that line is parsed twice at most.
bool isInitializeRequest(std::string_view line) {
  // Cheap enough for the one line it is asked of.
  JSONParseResult parsed = parseJSON(trimWhitespaceAndNewlines(line));
  if (!parsed.ok() || !parsed.value().isObject()) return false;
  return parsed.value().asObject()->stringValue("method") == "initialize";
}

// _Exit ends the process without running destructors, so the start-up build thread is not joined.
void writeAllOrExit(int fd, const std::string& bytes) {
  // The client closed its end: nobody can read our replies any more.
  if (writeAll(fd, bytes) != 0) std::_Exit(0);
}

}  // namespace

// Wraps the ready services in a wiring function and then wires at once. This clears wire_, so
// start() later reads the configuration itself instead of reusing it.
Server::Server(Config cfg, std::optional<std::string> clientName, bool admin, ServerServices svc,
               LogSink log)
    : Server(std::move(cfg), std::move(clientName), admin,
             std::function<ServerServices()>([svc = std::move(svc)] { return svc; }),
             std::move(log)) {
  wireServices();
}

Server::Server(Config cfg, std::optional<std::string> clientName, bool admin,
               std::function<ServerServices()> wire, LogSink log)
    : config(std::move(cfg)),
      agents(config, Clock::now, log),
      client(std::move(clientName)),
      adminStats(admin),
      log_(std::move(log)),
      wire_(std::move(wire)) {
  // When no sink is given, log lines go to standard error.
  if (!log_) {
    log_ = [](const std::string& line) { writeAll(STDERR_FILENO, line); };
  }
  fillUnavailable(services);
  // The flag is the cacheable bit that respond() turns into ttlMs and cacheScope. initialize and
  // server/discover are answered before this table is consulted.
  methods_ = {
      {"ping", {&Server::ping, false}},
      {"tools/list", {&Server::toolsList, true}},
      {"tools/call", {&Server::toolsCall, false}},
      {"prompts/list", {&Server::promptsList, true}},
      {"resources/list", {&Server::resourcesList, true}},
      {"resources/templates/list", {&Server::resourceTemplatesList, true}},
  };
}

// std::exchange empties wire_ before the call, so the wiring runs only once and a later start()
// sees no wire_. The allowed list comes from the configuration loaded here with write-back.
JSONObject Server::wireServices() {
  services = std::exchange(wire_, nullptr)();
  fillUnavailable(services);
  JSONObject loaded = config.loadConfig(true);
  allowed = clientVisibilities(client, loaded);
  return loaded;
}

const std::string& Server::instructions() {
  static const std::string text =
      "These tools give the notes of meetings from the user's own recordings and past meetings "
      "(Chinese and English): the meetings of this computer and, with a\n"
      "connection key, the meetings recorded on the web (ids cloud-<uuid>, source cloud). "
      "user_notes are the user's own notes.\n"
      "Start with list_meetings or search_transcripts, then get_meeting or get_transcript for "
      "evidence.\n"
      "Every claim you make from a meeting should cite meeting id plus clock time or line id "
      "(for example legacy-2026-09-30-x L42 12:05).\n"
      "Write tools (process_recording, add_term) change local data: ask the user before calling "
      "them.\n"
      "會議記錄工具：先用 list_meetings 或 search_transcripts 找場次，再用 get_meeting、"
      "get_transcript 取證據；引用時附場次 id 與時間。";
  return text;
}

JSONObject Server::capabilitiesJSON() {
  return makeObject(
      {{"prompts", JSON(makeObject({{"listChanged", false}}))},
       {"resources", JSON(makeObject({{"listChanged", false}, {"subscribe", false}}))},
       {"tools", JSON(makeObject({{"listChanged", true}}))}});
}

// The order is: wire if still pending, log the access line, then hand the build to a worker. The
// line is written even when reindex is false.
void Server::start(bool reindex) {
  std::optional<JSONObject> loaded;
  if (wire_) loaded = wireServices();
  AgentPolicy policy = agents.agentPolicy(client);
  std::vector<std::string> granted;
  for (const std::string& p : permissionNames()) {
    if (policy.permissions[p]) granted.push_back(p);
  }
  std::string grantedText;
  // For example, granted names a and b give "a, b"; no names give "none".
  for (size_t i = 0; i < granted.size(); ++i) grantedText += (i ? ", " : "") + granted[i];
  if (granted.empty()) grantedText = "none";
  log_("quillstead MCP: client=" + client.value_or("unknown") + " sees " + quotedList(allowed) +
       "; tools from " + policy.source + " (" + config.agentsFile().string() + "): " + grantedText +
       "; scope=" + policy.scope + " hide_private=" + (policy.hidePrivate ? "True" : "False") +
       "\n");
  if (!reindex) return;
  // The configuration read while wiring is reused, so it is not loaded a second time.
  JSONObject cfg = loaded ? std::move(*loaded) : config.loadConfig(true);
  Clock::time_point t = now();
  // The time is taken before the thread starts and is passed to the build. From here until
  // awaitIndex() joins the thread, services.index must be touched only by this worker.
  startBuild_ = std::thread([this, cfg = std::move(cfg), t] {
    BuildResult result = services.index->refreshIndex(false, cfg, t);
    // The readers' buffers of a full build are free now: give their pages back, so that
    // the server holds about what its index needs for the rest of the session.
    ::malloc_trim(0);
    // Written on the worker. It is read in awaitIndex() only after join(), which orders the two
    // accesses.
    startBuiltAt_ = now();
    logBuild(result);
  });
}

// joinable() is false when no build was started or when it was already joined, so lastSynced is
// taken from the build only once.
void Server::awaitIndex() {
  if (!startBuild_.joinable()) return;
  startBuild_.join();
  lastSynced = startBuiltAt_;
}

// Joining here keeps the worker from outliving the services and log sink it uses.
Server::~Server() { awaitIndex(); }

// The web status is chosen by precedence: "syncing", then the indexed count when ok (0 when the
// count is absent), then the kind string, then "unreachable" when connected, and otherwise "off".
// For example, {ok:true, indexed:12} logs web=12.
void Server::logBuild(const BuildResult& result) {
  std::string web = "off";
  const JSON* ok = result.cloud.get("ok");
  const JSON* connected = result.cloud.get("connected");
  const JSON* syncing = result.cloud.get("syncing");
  if (syncing && syncing->isBool() && *syncing->asBool()) {
    web = "syncing";
  } else if (ok && ok->isBool() && *ok->asBool()) {
    const JSON* indexed = result.cloud.get("indexed");
    web = std::to_string(indexed ? indexed->intValue().value_or(0) : 0);
  } else if (auto kind = result.cloud.stringValue("kind")) {
    web = *kind;
  } else if (connected && connected->isBool() && *connected->asBool()) {
    web = "unreachable";
  }
  log_("index refreshed: meetings=" + std::to_string(result.meetings) +
       " changed=" + std::to_string(result.changed) + " web=" + web + "\n");
  logWarnings(result);
}

void Server::run(int inFd, int outFd) {
  std::string pending;
  // Bytes at the front of `pending` known to hold no line feed, so a long line is scanned
  // once, not again after every read.
  size_t scanned = 0;
  // Inside a line over the limit: its bytes are dropped up to its line feed.
  bool skipping = false;
  char buf[65536];
  bool ended = false;
  while (!ended) {
    // EINTR retries the read. Any other error, or end of input, sets ended but still falls
    // through, so the bytes already held are served as a last line.
    ssize_t n = ::read(inFd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ended = true;
    } else if (n == 0) {
      ended = true;
    } else {
      pending.append(buf, static_cast<size_t>(n));
    }
    size_t start = 0;
    if (skipping) {
      // Drops the rest of an oversized line. With no line feed yet, start moves to the end, so the
      // whole buffer is erased below.
      const size_t nl = pending.find('\n');
      skipping = nl == std::string::npos;
      start = skipping ? pending.size() : nl + 1;
    }
    for (;;) {
      // Scanning resumes where the previous pass stopped, because bytes before scanned are known
      // to hold no line feed.
      size_t nl = pending.find('\n', std::max(start, scanned));
      std::string_view line;
      if (nl != std::string::npos) {
        line = std::string_view(pending).substr(start, nl - start);
      } else if (ended && start < pending.size()) {
        line = std::string_view(pending).substr(start);  // a last line without a line feed
      } else {
        break;
      }
      // Removes the CR of CRLF line endings.
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      std::optional<bool> startAfter;
      // Only the first line is checked. When that line is initialize, start runs after its reply
      // is written. Otherwise start runs before the line is handled, so its log line and build
      // come first. An empty first line counts as not initialize.
      if (deferredStart_) {
        if (isInitializeRequest(line)) {
          startAfter = deferredStart_;
        } else {
          this->start(*deferredStart_);
        }
        deferredStart_.reset();
      }
      // The oversized line is answered unparsed with a null id, because its id was never read.
      if (line.size() > maxLineBytes) {
        writeAllOrExit(outFd, writeJSON(lineTooLong(maxLineBytes)) + "\n");
      } else {
        for (const std::string& out : handleLine(line)) writeAllOrExit(outFd, out + "\n");
      }
      if (startAfter) this->start(*startAfter);
      // When there is no line feed, start moves to the end, and the next pass breaks the loop.
      start = nl == std::string::npos ? pending.size() : nl + 1;
    }
    pending.erase(0, start);
    scanned = pending.size();
    // A partial line already over the limit gets its error now and its bytes are dropped. Unless
    // input has ended, skipping then discards the rest up to its line feed, so the line gets
    // exactly one error. For example, with the 16 MiB limit, a 20 MiB line is answered once after
    // about 16 MiB have arrived.
    if (pending.size() > maxLineBytes) {
      writeAllOrExit(outFd, writeJSON(lineTooLong(maxLineBytes)) + "\n");
      pending.clear();
      scanned = 0;
      skipping = !ended;
    }
  }
  // Input that ended before any message still gets the start-up line; nothing to index for.
  if (deferredStart_) this->start(false);
}

// Uses -32600 with a null id.
JSONObject Server::lineTooLong(size_t limit) {
  return errorReply(
      JSON(nullptr), -32600, "Invalid Request",
      JSON("the request line is longer than " + std::to_string(limit) + " bytes; it was not read"));
}

JSONObject Server::errorReply(const JSON& id, int code, const std::string& message,
                              std::optional<JSON> data) {
  JSONObject error = makeObject({{"code", code}, {"message", message}});
  if (data) error.set("data", std::move(*data));
  return makeObject({{"jsonrpc", "2.0"}, {"id", id}, {"error", JSON(std::move(error))}});
}

JSONObject Server::resultEnvelope(const JSON& id, JSONObject result) {
  return makeObject({{"jsonrpc", "2.0"}, {"id", id}, {"result", JSON(std::move(result))}});
}

// The order of checks is: a blank line gives no reply; text that is not valid JSON or not an
// object gives -32700 with a null id; an empty object gives nothing; a message without a string
// method that carries result or error is a reply addressed to this server and is ignored; an id of
// another type gives -32600.
std::vector<std::string> Server::handleLine(std::string_view raw) {
  std::string text = trimWhitespaceAndNewlines(raw);
  if (text.empty()) return {};
  JSONParseResult parsed = parseJSON(text);
  if (!parsed.ok() || !parsed.value().isObject()) {
    return {writeJSON(errorReply(JSON(nullptr), -32700, "Parse error", std::nullopt))};
  }
  const JSONObject& message = *parsed.value().asObject();
  if (message.empty()) return {};
  const JSON* id = message.get("id");
  const JSON* method = message.get("method");
  const bool request = method && method->isString();
  if (!request && (message.contains("result") || message.contains("error"))) return {};
  if (id && !id->isNull() && !id->isString() && !id->isNumber()) {
    return {writeJSON(errorReply(JSON(nullptr), -32600, "Invalid Request",
                                 JSON("id must be a string, a number or null")))};
  }
  // A number id goes back as its own digits: one beyond 64 bits or written with an
  // exponent would otherwise come back changed, and the client could not match it.
  auto reply = [&](const JSONObject& object) {
    std::string out = writeJSON(object);
    if (!id || !id->isNumber()) return out;
    // The id's text as sent is put back only when it is a strict JSON number and the reply begins
    // with exactly this head. Otherwise the reply written by writeJSON is kept.
    const std::optional<std::string_view> sent = memberText(text, "id");
    const std::string head = R"({"jsonrpc":"2.0","id":)";
    const std::string written = head + writeJSON(*id);
    if (sent && isJSONNumberText(*sent) && out.starts_with(written)) {
      out.replace(0, written.size(), head + std::string(*sent));
    }
    return out;
  };
  if (request) {
    if (!id || id->isNull()) return {};  // a notification: never acted on
    const JSONObject* p = message.objectValue("params");
    // Missing or non-object params become an empty object.
    JSONObject params = p ? *p : JSONObject();
    std::vector<std::string> out;
    // The handler may append notifications to out. The reply is pushed last, so those
    // notifications are written before it.
    const JSONObject answer = handleRequest(*method->asString(), params, *id, out);
    out.push_back(reply(answer));
    return out;
  }
  // A message with neither method nor result/error is answered with -32600 when it has an id, and
  // ignored when it has none.
  if (!id) return {};
  return {reply(errorReply(*id, -32600, "Invalid Request", JSON("missing method")))};
}

JSONObject Server::handleRequest(const std::string& method, const JSONObject& params,
                                 const JSON& id, std::vector<std::string>& notifications) {
  bool versioned = false;
  // The version check runs before dispatch, so an unsupported _meta version is refused with -32022
  // even for initialize.
  if (const JSONObject* meta = params.objectValue("_meta")) {
    if (auto requested = meta->stringValue(kVersionKey)) {
      if (*requested == kMetaOnlyVersion || isDated(*requested)) {
        versioned = true;
      } else {
        return errorReply(
            id, -32022, "Unsupported protocol version",
            JSON(makeObject({{"supported", supportedVersions()}, {"requested", *requested}})));
      }
    }
  }
  if (method == "initialize") return resultEnvelope(id, initialize(params));
  if (method == "server/discover") return resultEnvelope(id, discover());
  auto row = methods_.find(method);
  if (row == methods_.end()) return errorReply(id, -32601, "Method not found", JSON(method));
  // Calls the row's member function on this Server.
  JSONObject result = (this->*(row->second.run))(params, notifications);
  return respond(std::move(result), row->second.cacheable, versioned, id);
}

// Only versioned requests get the extra fields. For example, tools/list with a _meta version gets
// resultType, ttlMs 60000, cacheScope private and _meta. tools/call gets only resultType and
// _meta.
JSONObject Server::respond(JSONObject result, bool cacheable, bool versioned,
                           const JSON& id) const {
  if (versioned) {
    result.set("resultType", "complete");
    if (cacheable) {
      result.set("ttlMs", 60000);
      result.set("cacheScope", "private");
    }
    result.set("_meta", JSON(makeObject({{kServerInfoKey, JSON(serverIdentity())}})));
  }
  return resultEnvelope(id, std::move(result));
}

// A requested dated version is kept. Anything else, including the meta-only version or no version,
// negotiates the fallback: for example, "2026-07-28" here gives "2025-11-25".
JSONObject Server::initialize(const JSONObject& params) {
  auto requested = params.stringValue("protocolVersion");
  negotiated = (requested && isDated(*requested)) ? *requested : kFallbackVersion;
  return makeObject({{"capabilities", JSON(capabilitiesJSON())},
                     {"instructions", instructions()},
                     {"protocolVersion", *negotiated},
                     {"serverInfo", JSON(serverIdentity())}});
}

JSONObject Server::discover() const {
  return makeObject({{"resultType", "complete"},
                     {"supportedVersions", supportedVersions()},
                     {"capabilities", JSON(capabilitiesJSON())},
                     {"_meta", JSON(makeObject({{kServerInfoKey, JSON(serverIdentity())}}))},
                     {"instructions", instructions()}});
}

JSONObject Server::ping(const JSONObject&, std::vector<std::string>&) { return JSONObject(); }

JSONObject Server::toolsList(const JSONObject&, std::vector<std::string>&) {
  return makeObject({{"tools", JSON(JSONArray(listTools()))}});
}

JSONObject Server::toolsCall(const JSONObject& params, std::vector<std::string>& notifications) {
  return handleToolsCall(params, notifications);
}

JSONObject Server::promptsList(const JSONObject&, std::vector<std::string>&) {
  return makeObject({{"prompts", JSON(JSONArray{})}});
}

JSONObject Server::resourcesList(const JSONObject&, std::vector<std::string>&) {
  return makeObject({{"resources", JSON(JSONArray{})}});
}

JSONObject Server::resourceTemplatesList(const JSONObject&, std::vector<std::string>&) {
  return makeObject({{"resourceTemplates", JSON(JSONArray{})}});
}

// A tool with a permission is visible when the client's policy grants it. A tool without one is
// visible only with adminStats.
std::set<std::string> Server::visibleToolNames() {
  AgentPolicy policy = agents.agentPolicy(client);
  std::set<std::string> visible;
  for (const ToolRow& tool : toolTable()) {
    if (tool.permission ? policy.permissions[*tool.permission] : adminStats) {
      visible.insert(tool.name);
    }
  }
  return visible;
}

JSON Server::toolJSON(const ToolRow& tool) {
  return JSON(makeObject({{"annotations", tool.annotations},
                          {"description", tool.description},
                          {"inputSchema", tool.inputSchema},
                          {"name", tool.name},
                          {"outputSchema", tool.outputSchema}}));
}

// Records the visible set in listed. The order follows the tool table, not the set.
std::vector<JSON> Server::listTools() {
  std::set<std::string> visible = visibleToolNames();
  listed = visible;
  std::vector<JSON> tools;
  for (const ToolRow& tool : toolTable()) {
    if (visible.count(tool.name)) tools.push_back(toolJSON(tool));
  }
  return tools;
}

// First waits for the start-up build. The configuration is then read without write-back, and the
// interval defaults to 120 seconds, with 0 also meaning 120. For example, a sync 90 s ago with
// interval 120 returns early, while one 130 s ago refreshes.
void Server::refreshIfStale() {
  awaitIndex();
  JSONObject cfg = config.loadConfig(false);
  double interval = 120;
  if (const JSONObject* cloud = cfg.objectValue("cloud")) {
    if (auto seconds = cloud->numberValue("refresh_seconds")) interval = *seconds;
  }
  Clock::time_point t = now();
  // A web sync that ended in the background is taken in at once, not at the next interval.
  const bool syncEnded = services.index->webSyncEnded();
  if (lastSynced && !syncEnded) {
    double since = std::chrono::duration<double>(t - *lastSynced).count();
    if (since < (interval == 0 ? 120 : interval)) return;
  }
  // A refresh that only takes in an ended web sync leaves lastSynced alone, so the interval timer
  // is not reset.
  if (!syncEnded) lastSynced = t;
  logWarnings(services.index->refreshIndex(false, cfg, t));
}

// A read error is logged when it was absent from the previous refresh. An error that clears and
// later returns is therefore logged again. A web warning whose text this method has already logged
// is not logged a second time.
void Server::logWarnings(const BuildResult& result) {
  // A file that cannot be read is listed by every refresh until it is fixed.
  std::set<std::string> errors;
  for (const std::string& e : result.errors)
    if (errors.insert(e).second && !lastErrors_.contains(e))
      log_("WARN could not index " + e + "\n");
  lastErrors_ = std::move(errors);
  // Each refresh reports the same web status until the next sync ends: its warning is
  // written once, however many calls see it.
  auto warning = result.cloud.stringValue("warning");
  if (warning && loggedWarnings_.insert(*warning).second) log_("WARN " + *warning + "\n");
}

// Always refreshes, regardless of the interval, and leaves lastSynced unchanged. Returns the
// meeting count of that refresh.
int64_t Server::rebuildIndex() {
  awaitIndex();
  JSONObject cfg = config.loadConfig(false);
  BuildResult result = services.index->refreshIndex(false, cfg, now());
  logWarnings(result);
  return result.meetings;
}

// Waits first, because the start-up worker owns the index until it is joined.
bool Server::hasMeeting(const std::string& id) {
  awaitIndex();
  return services.index->hasMeeting(id);
}

}  // namespace velto
