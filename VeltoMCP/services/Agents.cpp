/*
 * Works out each agent's permissions, scope and private-meeting flag from the agents JSON file,
 * and appends one JSON line per tool call to an activity log in the same folder. agentPolicy
 * starts from the defaults and the "all" scope, reads the file afresh through loadAgentsFile, and
 * overrides only from well-formed fields. Every problem goes through warnOnce, so a given warning
 * reaches the sink once per Agents object. recordActivity clips the arguments with clipForLog and
 * queues the line in pending_. flushActivity writes the whole queue in one append under an
 * exclusive lock; while another process holds the lock, records stay queued (at most 1000) and the
 * destructor makes a last attempt.
 */
#include "services/Agents.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/Descriptors.h"
#include "base/TextNorm.h"
#include "json/DataObject.h"

namespace velto {

namespace fs = std::filesystem;

// The fixed order used when valid names are listed in a warning.
const std::vector<std::string>& permissionNames() {
  static const std::vector<std::string> names = {
      "search_meetings", "read_notes", "read_transcripts", "process_recordings", "add_terms"};
  return names;
}

// These keys decide which "tools" overrides agentPolicy accepts; permissionNames only gives the
// order shown in warnings.
const std::map<std::string, bool>& defaultPermissions() {
  static const std::map<std::string, bool> defaults = {{"search_meetings", true},
                                                       {"read_notes", true},
                                                       {"read_transcripts", false},
                                                       {"process_recordings", false},
                                                       {"add_terms", false}};
  return defaults;
}

// One label per permission name, keyed like defaultPermissions.
const std::map<std::string, std::string>& permissionLabels() {
  static const std::map<std::string, std::string> labels = {
      {"search_meetings", "Search meetings"},
      {"read_notes", "Read notes"},
      {"read_transcripts", "Read full transcripts"},
      {"process_recordings", "Process recordings"},
      {"add_terms", "Add words to your word list"}};
  return labels;
}

// The only scope values agentPolicy keeps; any other value becomes "tagged".
const std::vector<std::string>& scopeNames() {
  static const std::vector<std::string> names = {"all", "tagged", "last_30_days"};
  return names;
}

namespace {

// Example: {"a", "b"} with ", " gives "a, b"; an empty list gives "".
std::string joined(const std::vector<std::string>& items, const std::string& sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

}  // namespace

// Arrays are clipped item by item, so nested strings and arrays are cut too. Objects are first
// turned into compact JSON text, then cut to 80 characters like any string.
JSON clipForLog(const JSON& value) {
  switch (value.kind()) {
    case JSON::Kind::String:
      return JSON(clipText(*value.asString(), 80, TextUnit::Character, "\u2026"));
    case JSON::Kind::Array: {
      JSONArray out;
      const JSONArray& a = *value.asArray();
      // Only the first 10 items are kept; a 25-item array logs 10 items with no mark that the rest
      // were dropped.
      for (size_t i = 0; i < a.size() && i < 10; ++i) out.push_back(clipForLog(a[i]));
      return JSON(std::move(out));
    }
    case JSON::Kind::Object:
      return JSON(clipText(writeJSON(value), 80, TextUnit::Character, "\u2026"));
    default:
      // Numbers, booleans and null are logged as they are.
      return value;
  }
}

Agents::Agents(Config c, std::function<Clock::time_point()> todayClock, WarningSink sink)
    : config(std::move(c)), today(std::move(todayClock)), sink_(std::move(sink)) {
  // An empty sink is replaced by one that writes the line to standard error.
  if (!sink_) {
    sink_ = [](const std::string& line) { writeAll(STDERR_FILENO, line); };
  }
}

void Agents::warnOnce(const std::string& text) {
  // The set is keyed by the full text, so warnings that differ only in the agent id each appear
  // once.
  if (!warned.insert(text).second) return;
  sink_("quillstead MCP: " + text + "\n");
}

std::optional<JSONObject> Agents::loadAgentsFile() {
  fs::path path = config.agentsFile();
  // A file that is not there or not readable (the reader warned) is not called broken.
  DataObjectRead read = readDataObject(path);
  // Missing and Refused return none without a warning here. agentPolicy then tells "absent" from
  // "broken" by looking at the path itself.
  if (read.outcome == DataFileOutcome::Missing || read.outcome == DataFileOutcome::Refused)
    return std::nullopt;
  // Any other failed read counts as broken. A top-level object without an "agents" key is still
  // returned, and every agent then counts as not listed.
  const JSONObject* top = read.ok() ? &read.object : nullptr;
  const JSON* agents = top ? top->get("agents") : nullptr;
  if (!top || (agents && !agents->isObject())) {
    warnOnce(path.string() +
             " is broken (top level must be {\"agents\": {\"<agent id>\": {...}}}); every agent "
             "gets the default permissions (search and read notes only). Next step: fix the file "
             "in Velto settings or delete it");
    return std::nullopt;
  }
  return *top;
}

AgentPolicy Agents::agentPolicy(const std::optional<std::string>& agent) {
  // Starting values: all default permissions, scope "all", private meetings hidden, and no source
  // yet.
  AgentPolicy policy{defaultPermissions(), "all", true, ""};
  std::optional<JSONObject> file = loadAgentsFile();
  if (!file) {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link still counts as present ("broken");
    // an error from the status call counts as absent.
    bool present =
        fs::symlink_status(config.agentsFile(), ec).type() != fs::file_type::not_found && !ec;
    policy.source = present ? "defaults (agents.json broken)" : "defaults (no agents.json)";
    return policy;
  }
  // A call without an agent id looks up the empty string as a key.
  const std::string id = agent.value_or("");
  const JSONObject* agents = file->objectValue("agents");
  const JSON* entryValue = agents ? agents->get(id) : nullptr;
  if (!entryValue) {
    policy.source = "defaults (agent not in agents.json)";
    return policy;
  }
  const JSONObject* entry = entryValue->asObject();
  if (!entry) {
    warnOnce("agents.json: entry for '" + id + "' is not an object; using the defaults");
    policy.source = "defaults (entry broken)";
    return policy;
  }
  // A falsy "tools" value is skipped silently and leaves the defaults. A truthy value that is not
  // an object only warns.
  if (const JSON* tools = entry->get("tools"); tools && tools->isTruthy()) {
    if (const JSONObject* overrides = tools->asObject()) {
      for (const auto& [name, value] : overrides->orderedEntries()) {
        if (defaultPermissions().count(name)) {
          // Only a JSON true grants a permission; false, 1, "true" or null all turn it off.
          policy.permissions[name] = value.isBool() && *value.asBool();
        } else {
          warnOnce("agents.json: unknown permission '" + name + "' for '" + id +
                   "' ignored; valid: " + joined(permissionNames(), ", "));
        }
      }
    } else {
      warnOnce("agents.json: tools for '" + id + "' is not an object; using the default tools");
    }
  }
  if (const JSON* scope = entry->get("scope")) {
    // A non-string scope becomes "", which fails the check below and ends up as "tagged".
    policy.scope = scope->isString() ? *scope->asString() : "";
    const auto& names = scopeNames();
    if (std::find(names.begin(), names.end(), policy.scope) == names.end()) {
      warnOnce("agents.json: scope '" + policy.scope + "' for '" + id + "' is not one of " +
               joined(names, ", ") + "; using 'tagged', the narrowest");
      policy.scope = "tagged";
    }
  }
  // A missing or non-boolean hide_private leaves private meetings hidden.
  if (const JSON* hide = entry->get("hide_private"); hide && hide->isBool()) {
    policy.hidePrivate = *hide->asBool();
  }
  // The source is reported as the file even when some fields were ignored with a warning.
  policy.source = "agents.json";
  return policy;
}

fs::path Agents::activityLogPath() const {
  return config.agentsFile().parent_path() / "activity.jsonl";
}

// Null argument values are left out. A null arguments pointer logs an empty object. The time comes
// from Clock::now, not from the injected today clock. Each call queues its line and then tries to
// write everything queued so far.
void Agents::recordActivity(const std::optional<std::string>& agent, const std::string& tool,
                            const JSONObject* arguments, const std::string& status,
                            const std::optional<std::string>& detail) {
  JSONObject args;
  if (arguments) {
    for (const auto& [name, value] : arguments->orderedEntries()) {
      if (!value.isNull()) args.set(name, clipForLog(value));
    }
  }
  JSONObject record = makeObject({{"time", utcStamp(Clock::now())},
                                  {"agent", agent.value_or("unknown")},
                                  {"tool", tool},
                                  {"args", JSON(std::move(args))},
                                  {"status", status}});
  if (detail) record.set("detail", clipForLog(JSON(*detail)));
  pending_.push_back(writeJSON(record) + "\n");
  flushActivity();
}

Agents::~Agents() {
  // waitingRecords_ is reset so this last attempt waits the longer activityLockWait; records still
  // locked out after that are lost with the object.
  if (pending_.empty()) return;
  waitingRecords_ = false;
  flushActivity();
}

// Each path ends in one of three ways: the whole queue is written; the queue is dropped with a
// warning (any error other than a busy lock); or the queue is kept (lock busy).
void Agents::flushActivity() {
  const fs::path log = activityLogPath();
  auto warn = [&](const std::string& why) {
    warnOnce("could not write the activity log " + log.string() + " (" + why +
             "); calls still run but the Velto activity list will miss them");
  };
  auto drop = [&] { pending_.clear(); };
  std::error_code ec;
  // A log path with no folder part skips directory creation; a failure to create the folder drops
  // the queue.
  if (!log.parent_path().empty()) fs::create_directories(log.parent_path(), ec);
  if (ec) {
    warn(ec.message());
    return drop();
  }
  // O_APPEND and one write per record: concurrent servers never overwrite each other,
  // and an existing log is never replaced. O_NONBLOCK: a FIFO in its place must not hold
  // the call (without a reader the open fails at once; with one it is refused below).
  int fd =
      ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  // A FIFO opened for writing with O_NONBLOCK and no reader fails with ENXIO.
  if (fd < 0 && errno == ENXIO) {
    warn("it is a FIFO, not a regular file");
    return drop();
  }
  if (fd < 0) {
    warn(std::strerror(errno));
    return drop();
  }
  // Closes the descriptor on every return below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    warn(std::strerror(errno));
    return drop();
  }
  // A FIFO that does have a reader, or any other non-regular file, is refused here.
  if (!S_ISREG(info.st_mode)) {
    warn(S_ISFIFO(info.st_mode) ? "it is a FIFO, not a regular file" : "it is not a regular file");
    return drop();
  }
  // The lock keeps another server's record from landing between a torn record and its
  // removal. A holder that does not let go delays a call by the bound at most; the records
  // wait here, and later calls try the lock for a shorter time until it is free again.
  const auto bound = waitingRecords_ ? activityLockRetry : activityLockWait;
  if (const int err = lockExclusiveWithin(fd, bound); err != 0) {
    if (err != EWOULDBLOCK) {
      warn(std::strerror(err));
      return drop();
    }
    waitingRecords_ = true;
    // Keeps only the newest 1000 records; with 1003 queued, the oldest 3 are dropped.
    if (pending_.size() > kMaxWaitingRecords) {
      pending_.erase(pending_.begin(),
                     pending_.begin() + static_cast<long>(pending_.size() - kMaxWaitingRecords));
    }
    warnOnce("the activity log " + log.string() +
             " is locked by another process; records are kept and written once it is free");
    return;
  }
  waitingRecords_ = false;
  // All queued records are joined into one buffer and sent with a single write, so they land as
  // one append.
  std::string lines;
  for (const std::string& line : pending_) lines += line;
  pending_.clear();
  ssize_t n;
  do {
    n = ::write(fd, lines.data(), lines.size());
  } while (n < 0 && errno == EINTR);
  // errno is saved before lseek and ftruncate can change it.
  const int err = errno;
  bool cut = false;
  if (n > 0 && static_cast<size_t>(n) != lines.size()) {
    // A full disk took part of the records: cut it off, so that the next record starts
    // on a line of its own. O_APPEND left the offset at the end of what was written.
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    // Example: if the offset is 5000 after 120 of 300 bytes were written, the file is truncated to
    // 4880. cut is set only when end >= n and ftruncate succeeds.
    cut = end >= n && ::ftruncate(fd, end - n) == 0;
  }
  // The queue was already cleared, so the records of a failed write are gone; only a warning
  // remains.
  if (n < 0) {
    warn(std::strerror(err));
  } else if (static_cast<size_t>(n) != lines.size()) {
    warn(cut ? "short write; the partial record was removed"
             : "short write; a partial record is left in the log");
  }
}

}  // namespace velto
