/*
 * Builds a one-line log description of a BridgeCommand: its name, then each payload field.
 * Page-supplied text is bounded and JSON-quoted, and sessions show only as present or absent.
 * Payload-free commands log as their bare name.
 */
#include "window/CommandText.h"

#include <nlohmann/json.hpp>

#include "core/LogText.h"

namespace quill::window {

namespace {

// Every text in a command came from the page: the log gets a bounded piece of it.
std::string quoted(const std::string& text) {
  // Dumped as a JSON string, with invalid UTF-8 replaced instead of thrown, so a bad byte from the
  // page cannot break the log line. Non-ASCII text stays unescaped.
  return nlohmann::json(boundedForLog(text))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Tokens never reach the log, only whether a session was sent.
std::string session(const std::optional<WebSession>& value) { return value ? "<session>" : "none"; }

std::string source(const AudioSource& value) {
  // An app source logs both its bundleID and its display name, each quoted.
  if (const auto* app = value.application())
    return "app(" + quoted(app->bundleID) + ", " + quoted(app->name) + ")";
  return "allSystem";
}

}  // namespace

std::string describe(const BridgeCommand& command) {
  using C = BridgeCommand;
  const std::string name = command.name();
  const auto& v = command.value;
  if (const auto* c = std::get_if<C::Start>(&v))
    return name + "(source: " + source(c->source) + ", language: " + quoted(c->language) + ")";
  if (const auto* c = std::get_if<C::Stop>(&v)) return name + "(title: " + quoted(c->title) + ")";
  if (const auto* c = std::get_if<C::Pause>(&v))
    return name + "(paused: " + (c->paused ? "true" : "false") + ")";
  if (const auto* c = std::get_if<C::Upload>(&v))
    return name + "(folder: " + quoted(c->folder) + ", session: " + session(c->session) +
           ", consent: " + std::to_string(c->consent) + ")";
  if (const auto* c = std::get_if<C::UploadAudio>(&v))
    return name + "(id: " + quoted(c->meetingID) + ")";
  if (const auto* c = std::get_if<C::KeepLocal>(&v))
    return name + "(folder: " + quoted(c->folder) + ")";
  if (const auto* c = std::get_if<C::Reprocess>(&v))
    return name + "(folder: " + quoted(c->folder) + ")";
  if (const auto* c = std::get_if<C::LocalMeeting>(&v))
    return name + "(folder: " + quoted(c->folder) + ")";
  if (const auto* c = std::get_if<C::LocalAudio>(&v)) return name + "(id: " + quoted(c->key) + ")";
  if (const auto* c = std::get_if<C::Session>(&v))
    return name + "(session: " + session(c->session) + ")";
  if (const auto* c = std::get_if<C::Language>(&v))
    return name + "(language: " + quoted(c->language) + ")";
  if (const auto* c = std::get_if<C::UiLocale>(&v))
    return name + "(locale: " + quoted(c->locale) + ")";
  // Only Simple commands get here, since every other alternative is matched above.
  return name;
}

}  // namespace quill::window
