/*
 * Decodes the relay's JSON record of a page message and decides whether the page may run it.
 * RelayMessage::parse yields the sender and body. admit then checks the frame, parses the body
 * into a BridgeCommand and applies the offline-page or app-page rule to the sender, logging
 * refusals.
 */
#include "window/BridgeEntry.h"

#include "core/AsciiText.h"
#include "core/Json.h"
#include "core/Log.h"
#include "core/LogText.h"
#include "window/CommandText.h"
#include "window/NativeBridge.h"
#include "window/RefusalLog.h"
#include "window/WebAddress.h"

namespace quill::window {

std::optional<RelayMessage> RelayMessage::parse(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto top = json::getBool(*parsed, "top");
  const auto scheme = json::getString(*parsed, "scheme");
  const auto host = json::getString(*parsed, "host");
  const auto* body = json::find(*parsed, "body");
  if (!top || !scheme || !host || !body) return std::nullopt;
  // Scheme and host are lower-cased here, so admit's comparisons are exact string matches.
  return RelayMessage{{*top, asciiLower(*scheme), asciiLower(*host)}, *body};
}

std::optional<std::string> RelayMessage::leavingURL(std::string_view text) {
  auto parsed = json::parse(text);
  // Only a report from the top frame counts; a missing or false top yields none.
  if (!parsed || !parsed->is_object() || json::getBool(*parsed, "top") != true) return std::nullopt;
  return json::getString(*parsed, "leaving");
}

std::variant<BridgeCommand, std::string> admit(const RelayMessage& message,
                                               const std::set<std::string>& hosts,
                                               RefusalLog* refusals) {
  const BridgeSender& from = message.sender;
  if (!from.topFrame) return std::string("only the main frame may use velto");
  BridgeCommand command;
  try {
    // Parsing comes before the origin check so a refusal can be logged with the command it named.
    // A malformed body returns its Invalid text instead.
    command = BridgeCommand::parse(message.body);
  } catch (const BridgeCommand::Invalid& refusal) {
    return refusal.description();
  }
  const bool offline = from.host == NativeBridge::offlineHost();
  // The offline host is admitted only over https and only for allowedOffline commands; any other
  // host must pass isAppPage.
  if (offline ? from.scheme == "https" && command.allowedOffline()
              : isAppPage(from.scheme, from.host, hosts))
    return command;
  const std::string sender = boundedForLog(from.scheme + "://" + from.host);
  const std::string line = "refused " + describe(command) + " from " + sender;
  if (refusals) {
    // The first text keys repeats for counting; the second is the full line.
    refusals->refused(command.name() + " from " + sender, line);
  } else {
    static const Logger log("Bridge");
    log.error(line);
  }
  return "not allowed from " + from.host;
}

}  // namespace quill::window
