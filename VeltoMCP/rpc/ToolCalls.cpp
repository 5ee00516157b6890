// The tools/call path: gate, run, record.
#include <chrono>
#include <exception>
#include <filesystem>

#include "rpc/Server.h"
#include "rpc/ToolArguments.h"
#include "services/StoreError.h"

namespace velto {

namespace {

const char* const kChangedNotification =
    "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/tools/list_changed\"}";

std::string errorText(const std::exception& e) {
  if (auto* fsError = dynamic_cast<const std::filesystem::filesystem_error*>(&e)) {
    std::string text = fsError->code().message();
    if (!fsError->path1().empty()) text += ": " + fsError->path1().string();
    return text;
  }
  return e.what();
}

}  // namespace

JSONObject Server::toolResult(const JSON& value) {
  JSONArray content{JSON(makeObject({{"text", writeJSON(value, 2)}, {"type", "text"}}))};
  return makeObject(
      {{"content", JSON(std::move(content))}, {"isError", false}, {"structuredContent", value}});
}

JSONObject Server::toolError(const std::string& message) {
  JSONArray content{JSON(makeObject({{"text", message}, {"type", "text"}}))};
  return makeObject({{"content", JSON(std::move(content))}, {"isError", true}});
}

JSONObject Server::handleToolsCall(const JSONObject& params,
                                   std::vector<std::string>& notifications) {
  const std::string name = params.stringValue("name").value_or("");
  const JSONObject* given = params.objectValue("arguments");
  const JSONObject args = given ? *given : JSONObject();

  std::set<std::string> visible = visibleToolNames();
  if (listed && *listed != visible) {
    listed.reset();
    notifications.push_back(kChangedNotification);
  }

  auto need = toolPermissions().find(name);
  if (need != toolPermissions().end() && !visible.count(name)) {
    std::string message = name + " is turned off for agent '" + client.value_or("unknown") +
                          "': it needs the permission " + need->second + " (" +
                          permissionLabels().at(need->second) +
                          "). Next step: ask the user to turn it on for this agent in Velto "
                          "settings (agents.json at " +
                          config.agentsFile().string() + "); do not retry until they do";
    agents.recordActivity(client, name, &args, "denied", message);
    return toolError(message);
  }

  if (!schemas.count(name)) {
    std::string message = "Unknown tool: " + name;
    agents.recordActivity(client, name, &args, "error", message);
    return toolError(message);
  }
  try {
    JSON result = runTool(name, args);
    agents.recordActivity(client, name, &args, "ok", std::nullopt);
    return toolResult(result);
  } catch (const std::exception& e) {
    std::string message = "Error executing tool " + name + ": " + errorText(e);
    agents.recordActivity(client, name, &args, "error", message);
    return toolError(message);
  }
}

Access Server::accessFor(const AgentPolicy& policy) {
  Access access;
  access.allowed = allowed;
  access.scope = policy.scope;
  access.hidePrivate = policy.hidePrivate;
  if (policy.scope == "last_30_days") {
    access.since = localDay(agents.today() - std::chrono::seconds(2'592'000));
  }
  access.isAgent = true;
  return access;
}

JSON Server::runTool(const std::string& name, const JSONObject& args) {
  auto readAccess = [&] {
    refreshIfStale();
    return accessFor(agents.agentPolicy(client));
  };
  StoreService& store = *services.store;

  if (name == "list_meetings") {
    Access access = readAccess();
    auto query = optionalStringArgument("query", args);
    auto person = optionalStringArgument("person", args);
    auto dateFrom = optionalStringArgument("date_from", args);
    auto dateTo = optionalStringArgument("date_to", args);
    int64_t limit = intArgument("limit", 20, args);
    return store.listMeetings(access, query, person, dateFrom, dateTo, limit);
  }
  if (name == "get_meeting") {
    Access access = readAccess();
    std::string id = requiredStringArgument("id", args);
    auto sections = stringListArgument("sections", args);
    return store.getMeeting(access, id, sections);
  }
  if (name == "search_transcripts") {
    bool fullTranscripts = agents.agentPolicy(client).permissions["read_transcripts"];
    Access access = readAccess();
    std::string query = requiredStringArgument("query", args);
    auto speaker = optionalStringArgument("speaker", args);
    auto dateFrom = optionalStringArgument("date_from", args);
    auto dateTo = optionalStringArgument("date_to", args);
    int64_t limit = intArgument("limit", 20, args);
    bool includeDigest = boolArgument("include_digest", true, args);
    return store.searchTranscripts(access, query, speaker, dateFrom, dateTo, limit, includeDigest,
                                   fullTranscripts);
  }
  if (name == "get_transcript") {
    Access access = readAccess();
    std::string id = requiredStringArgument("id", args);
    auto fromSec = numberArgument("from_sec", args);
    auto toSec = numberArgument("to_sec", args);
    int64_t limit = intArgument("limit", 400, args);
    return store.getTranscript(access, id, fromSec, toSec, limit);
  }
  if (name == "get_person") {
    Access access = readAccess();
    std::string person = requiredStringArgument("name", args);
    auto dateFrom = optionalStringArgument("date_from", args);
    auto dateTo = optionalStringArgument("date_to", args);
    return store.getPerson(access, person, dateFrom, dateTo);
  }
  if (name == "process_recording") {
    std::string path = requiredStringArgument("path", args);
    auto language = optionalStringArgument("language", args);
    auto title = optionalStringArgument("title", args);
    return services.jobs->processRecording(path, language, title, client, now());
  }
  if (name == "get_job") {
    Access access = readAccess();
    std::string id = requiredStringArgument("id", args);
    JSON job = services.jobs->getJob(
        id, allowed, [this] { return rebuildIndex(); },
        [this](const std::string& meeting) { return hasMeeting(meeting); });
    JSONObject* fields = job.asObject();
    auto meetingId = fields ? fields->stringValue("meeting_id") : std::nullopt;
    if (!meetingId) return job;
    try {
      store.visibleMeeting(access, *meetingId);
      return job;
    } catch (const std::exception&) {
      // Not visible to this client: status only, never the meeting's content.
    }
    for (const char* member : {"meeting_id", "detail", "log_tail", "next", "warning"}) {
      fields->remove(member);
    }
    fields->set("note",
                "This meeting is private; this client sees job status only, never its "
                "content");
    return job;
  }
  if (name == "add_term") {
    awaitIndex();
    std::vector<std::string> knownNames = services.index->peopleNames();
    std::string wrong = requiredStringArgument("wrong", args);
    std::string right = requiredStringArgument("right", args);
    auto tier = optionalStringArgument("tier", args).value_or("hint");
    return services.terms->addTerm(wrong, right, tier, client, knownNames);
  }
  if (name == "velto_admin_stats") {
    if (!adminStats) {
      throw StoreError::value(
          "velto_admin_stats is not enabled on this server. It exists only when the server "
          "starts with --admin-stats");
    }
    int64_t days = intArgument("days", 30, args);
    return services.admin->fetchAdminStats(days);
  }
  throw StoreError::value("Unknown tool: " + name);
}

}  // namespace velto
