#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quill::window {

// The recorder's state as the page sees it; pushed as the "status" event and returned by the
// status command. Absent optionals are left out of the JSON, never written as null.
struct BridgeStatus {
  struct Recording {
    std::string folder;
    std::string startedAt;  // ISO 8601, UTC, whole seconds, "Z"
    double elapsed = 0;
    bool paused = false;
    double mic = 0;
    double system = 0;
    bool systemSilent = false;
    std::string source;
    bool operator==(const Recording&) const = default;
  };
  struct Job {
    std::string folder;
    std::optional<std::string> title;
    std::string state;  // "running" or "failed"
    std::optional<std::string> step;
    std::optional<std::string> error;
    bool operator==(const Job&) const = default;
  };

  std::string type = "status";
  std::string state = "idle";  // recording, paused, processing, startFailed, idle
  std::optional<Recording> recording;
  std::vector<Job> jobs;
  std::optional<std::string> message;
  bool permissionsReady = false;
  bool needsRestart = false;
  std::optional<std::string> email;
  bool cloudConfigured = false;
  long long pendingConsent = 0;

  bool operator==(const BridgeStatus&) const = default;
};

nlohmann::json toJSON(const BridgeStatus::Recording& recording);
nlohmann::json toJSON(const BridgeStatus::Job& job);
nlohmann::json toJSON(const BridgeStatus& status);

}  // namespace quill::window
