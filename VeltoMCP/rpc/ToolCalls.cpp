// The tools/call path: gate, run, record.
#include <chrono>
#include <exception>
#include <filesystem>

#include "rpc/Server.h"
#include "rpc/ToolArguments.h"
#include "services/StoreError.h"

namespace velto {

namespace {

// Queued when the set of tools this client may see differs from the set it was last shown.
const char* const kChangedNotification =
    "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/tools/list_changed\"}";

// For a filesystem error, the text is the error code's message followed by the first path, when
// there is one. Any other exception gives its what() text.
std::string errorText(const std::exception& e) {
  if (auto* fsError = dynamic_cast<const std::filesystem::filesystem_error*>(&e)) {
    std::string text = fsError->code().message();
    if (!fsError->path1().empty()) text += ": " + fsError->path1().string();
    return text;
  }
  return e.what();
}

}  // namespace

// The value goes out twice: as indented JSON text in content, and unchanged as structuredContent.
JSONObject Server::toolResult(const JSON& value) {
  JSONArray content{JSON(makeObject({{"text", writeJSON(value, 2)}, {"type", "text"}}))};
  return makeObject(
      {{"content", JSON(std::move(content))}, {"isError", false}, {"structuredContent", value}});
}

// A tool error carries only the text content, with no structuredContent.
JSONObject Server::toolError(const std::string& message) {
  JSONArray content{JSON(makeObject({{"text", message}, {"type", "text"}}))};
  return makeObject({{"content", JSON(std::move(content))}, {"isError", true}});
}

JSONObject Server::handleToolsCall(const JSONObject& params,
                                   std::vector<std::string>& notifications) {
  // A call without a name becomes the empty name, which findTool never matches, so it ends as
  // "Unknown tool: ".
  const std::string name = params.stringValue("name").value_or("");
  const JSONObject* given = params.objectValue("arguments");
  // A missing or non-object arguments member becomes an empty object, so every handler sees an
  // object and each argument falls back to its default or to the missing-argument error.
  const JSONObject args = given ? *given : JSONObject();

  std::set<std::string> visible = visibleToolNames();
  // The notification is queued once and listed is cleared. Later calls then skip this branch until
  // listed holds a set again.
  if (listed && *listed != visible) {
    listed.reset();
    notifications.push_back(kChangedNotification);
  }

  const ToolRow* tool = findTool(name);
  // The denial is checked before the unknown-tool case, and only for rows that carry a permission.
  // velto_admin_stats has none, so it always reaches runTool, where veltoAdminStats refuses it
  // unless adminStats is set.
  if (tool && tool->permission && !visible.count(name)) {
    const std::string& need = *tool->permission;
    std::string message = name + " is turned off for agent '" + client.value_or("unknown") +
                          "': it needs the permission " + need + " (" +
                          permissionLabels().at(need) +
                          "). Next step: ask the user to turn it on for this agent in Velto "
                          "settings (agents.json at " +
                          config.agentsFile().string() + "); do not retry until they do";
    // Every path below records the call once, with the arguments and an outcome of denied, error
    // or ok.
    agents.recordActivity(client, name, &args, "denied", message);
    return toolError(message);
  }

  if (!tool) {
    std::string message = "Unknown tool: " + name;
    agents.recordActivity(client, name, &args, "error", message);
    return toolError(message);
  }
  // Every std::exception thrown by a handler or by argument reading becomes a tool result with
  // isError true, not a protocol error.
  try {
    JSON result = runTool(*tool, args);
    agents.recordActivity(client, name, &args, "ok", std::nullopt);
    return toolResult(result);
  } catch (const std::exception& e) {
    std::string message = "Error executing tool " + name + ": " + errorText(e);
    agents.recordActivity(client, name, &args, "error", message);
    return toolError(message);
  }
}

// For the last_30_days scope, since is the local day 2,592,000 seconds (30 × 86,400) before today.
// Any other scope leaves since unset.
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

// The refresh runs before the policy is read, so every read handler pays for a stale refresh
// before its arguments are checked.
Access Server::readAccess() {
  refreshIfStale();
  return accessFor(agents.agentPolicy(client));
}

// ToolCallArguments keeps references to args and tool.arguments, so it may live only for the
// duration of this handler call.
JSON Server::runTool(const ToolRow& tool, const JSONObject& args) {
  const ToolCallArguments arguments(args, tool.arguments);
  return (this->*tool.run)(arguments);
}

// Each handler takes the access before it reads its arguments: a refused argument still
// comes after the index refresh that the call triggers.

JSON Server::listMeetings(const ToolCallArguments& a) {
  // The fields are listed in the order of ListMeetingsArguments. A limit that is absent takes the
  // row's default.
  const Access access = readAccess();
  const ListMeetingsArguments given{a.optionalText("query"), a.optionalText("person"),
                                    a.optionalText("date_from"), a.optionalText("date_to"),
                                    a.integer("limit")};
  return services.store->listMeetings(access, given);
}

JSON Server::getMeeting(const ToolCallArguments& a) {
  const Access access = readAccess();
  const GetMeetingArguments given{a.text("id"), a.textList("sections")};
  return services.store->getMeeting(access, given);
}

JSON Server::searchTranscripts(const ToolCallArguments& a) {
  // This permission is read from the agent's policy before readAccess and is passed to the store
  // as the last field of the search arguments.
  const bool readTranscripts = agents.agentPolicy(client).permissions["read_transcripts"];
  const Access access = readAccess();
  const SearchTranscriptsArguments given{a.text("query"),
                                         a.optionalText("speaker"),
                                         a.optionalText("date_from"),
                                         a.optionalText("date_to"),
                                         a.integer("limit"),
                                         a.boolean("include_digest"),
                                         readTranscripts};
  return services.store->searchTranscripts(access, given);
}

JSON Server::getTranscript(const ToolCallArguments& a) {
  const Access access = readAccess();
  const GetTranscriptArguments given{a.text("id"), a.number("from_sec"), a.number("to_sec"),
                                     a.integer("limit")};
  return services.store->getTranscript(access, given);
}

JSON Server::getPerson(const ToolCallArguments& a) {
  const Access access = readAccess();
  const GetPersonArguments given{a.text("name"), a.optionalText("date_from"),
                                 a.optionalText("date_to")};
  return services.store->getPerson(access, given);
}

// Takes no access and does not refresh the index. The job receives the path, the optional language
// and title, the calling client and the current time.
JSON Server::processRecording(const ToolCallArguments& a) {
  std::string path = a.text("path");
  auto language = a.optionalText("language");
  auto title = a.optionalText("title");
  return services.jobs->processRecording(path, language, title, client, now());
}

// The job service gets the allowed set and two callbacks: one rebuilds the index, one tells
// whether a meeting exists.
JSON Server::getJob(const ToolCallArguments& a) {
  const Access access = readAccess();
  const std::string id = a.text("id");
  JSON job = services.jobs->getJob(
      id, allowed, [this] { return rebuildIndex(); },
      [this](const std::string& meeting) { return hasMeeting(meeting); });
  JSONObject* fields = job.asObject();
  auto meetingId = fields ? fields->stringValue("meeting_id") : std::nullopt;
  // A job without a meeting_id, or one that is not an object, is returned as is.
  if (!meetingId) return job;
  try {
    // The store throws when this access may not see the meeting. The catch below turns that into
    // the stripped answer.
    services.store->visibleMeeting(access, *meetingId);
    return job;
  } catch (const std::exception&) {
    // Not visible to this client: status only, never the meeting's content.
  }
  // These members may hold the meeting's id or text about it, so all of them go, while the status
  // fields stay.
  for (const char* member : {"meeting_id", "detail", "log_tail", "next", "warning"}) {
    fields->remove(member);
  }
  fields->set("note",
              "This meeting is private; this client sees job status only, never its "
              "content");
  return job;
}

JSON Server::addTerm(const ToolCallArguments& a) {
  // The index is awaited before peopleNames is read, so the known names come from the index as it
  // stands after awaitIndex returns. A missing tier is "hint", from the row's default.
  awaitIndex();
  std::vector<std::string> knownNames = services.index->peopleNames();
  std::string wrong = a.text("wrong");
  std::string right = a.text("right");
  std::string tier = a.text("tier");
  return services.terms->addTerm(wrong, right, tier, client, knownNames);
}

JSON Server::veltoAdminStats(const ToolCallArguments& a) {
  // adminStats is false unless the server was started with --admin-stats. The row is still in the
  // table, so the tool is refused here.
  if (!adminStats) {
    throw StoreError::value(
        "velto_admin_stats is not enabled on this server. It exists only when the server "
        "starts with --admin-stats");
  }
  return services.admin->fetchAdminStats(a.integer("days"));
}

}  // namespace velto
