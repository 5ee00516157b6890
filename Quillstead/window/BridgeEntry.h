#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "window/BridgeCommand.h"

namespace quill::window {

// Where a page message came from, as the relay's own script world saw it.
struct BridgeSender {
  bool topFrame = false;
  std::string scheme;  // lower case, without ":"
  std::string host;    // lower case

  bool operator==(const BridgeSender&) const = default;
};

// One message as the relay hands it over: the sender record and the page's body.
struct RelayMessage {
  BridgeSender sender;
  nlohmann::json body;

  // None for text that is not the relay's record.
  static std::optional<RelayMessage> parse(std::string_view text);
  // The URL of a link that a click in the top frame follows out of its document, when `text`
  // is the relay's own report of one; none otherwise.
  static std::optional<std::string> leavingURL(std::string_view text);
};

class RefusalLog;

// Who may send what: only the top frame; every command from an app page (isAppPage), the seven
// offline commands from the offline page. Either the command to run, or the text the page's
// promise rejects with. Refused senders are logged under "Bridge", through `refusals` when given
// (which counts repeated ones), with every text from the page cut to a bounded length.
std::variant<BridgeCommand, std::string> admit(const RelayMessage& message,
                                               const std::set<std::string>& hosts,
                                               RefusalLog* refusals = nullptr);

}  // namespace quill::window
