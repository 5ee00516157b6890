// Per-agent permissions from agents.json and the append-only activity log beside it.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "json/Config.h"
#include "json/Json.h"

namespace velto {

struct AgentPolicy {
  std::map<std::string, bool> permissions;  // always all five names
  std::string scope;                        // "all", "tagged" or "last_30_days"
  bool hidePrivate = true;
  std::string source;  // where the policy came from, for the start-up line
};

// Permission names in their fixed order, with defaults and user-facing labels.
const std::vector<std::string>& permissionNames();
const std::map<std::string, bool>& defaultPermissions();
const std::map<std::string, std::string>& permissionLabels();
const std::vector<std::string>& scopeNames();

// Texts longer than 80 user-perceived characters are cut and marked with "…"; lists keep
// their first 10 items; objects are logged as their compact text.
JSON clipForLog(const JSON& value);

// Built once by the server; used from its one thread. Several server processes may share
// one agents.json and one activity log.
class Agents {
 public:
  using WarningSink = std::function<void(const std::string& line)>;

  explicit Agents(Config config, std::function<Clock::time_point()> today = Clock::now,
                  WarningSink sink = {});
  // Writes the records still waiting for the log's lock, waiting for it the longer time.
  ~Agents();
  Agents(const Agents&) = delete;
  Agents& operator=(const Agents&) = delete;

  // Read and checked afresh on every call, so an edit applies to the next call.
  AgentPolicy agentPolicy(const std::optional<std::string>& agent);
  std::optional<JSONObject> loadAgentsFile();
  // One record per call; never throws. Failures become a warning.
  void recordActivity(const std::optional<std::string>& agent, const std::string& tool,
                      const JSONObject* arguments, const std::string& status,
                      const std::optional<std::string>& detail);
  void warnOnce(const std::string& text);

  std::filesystem::path activityLogPath() const;

  // How long a record waits for another process's lock on the activity log; once one
  // wait ran out, the next records wait the shorter time until the lock is taken again.
  std::chrono::milliseconds activityLockWait{1000};
  std::chrono::milliseconds activityLockRetry{100};

  Config config;
  std::function<Clock::time_point()> today;
  std::set<std::string> warned;

 private:
  void flushActivity();

  static constexpr size_t kMaxWaitingRecords = 1000;
  WarningSink sink_;
  // Records not written yet, because another process held the log's lock.
  std::vector<std::string> pending_;
  bool waitingRecords_ = false;
};

}  // namespace velto
