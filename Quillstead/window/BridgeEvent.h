#pragma once

#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace quill::window {

// One event for the page ("open", "ready", "draft", "uploaded", "signedOut"). Every field but
// the type is optional and left out of the JSON when absent.
struct BridgeEvent {
  struct Counts {
    long long durationSec = 0;
    long long notesChars = 0;
    long long transcriptChars = 0;
    bool operator==(const Counts&) const = default;
  };

  explicit BridgeEvent(std::string eventType = {}) : type(std::move(eventType)) {}

  std::string type;
  std::optional<std::string> folder;
  std::optional<std::string> title;
  std::optional<bool> ask;
  std::optional<std::string> id;
  std::optional<std::string> hash;
  std::optional<Counts> counts;

  static BridgeEvent open(std::string hash) {
    BridgeEvent event{"open"};
    event.hash = std::move(hash);
    return event;
  }

  bool operator==(const BridgeEvent&) const = default;
};

nlohmann::json toJSON(const BridgeEvent::Counts& counts);
nlohmann::json toJSON(const BridgeEvent& event);

}  // namespace quill::window
