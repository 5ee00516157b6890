/*
 * Turns the service's incoming JSON messages into the Incoming variant by their message_type,
 * builds the one outgoing audio message, and serialises CaptionEvent for its listeners.
 */
#include "recording/RealtimeMessages.h"

#include <glib.h>

#include <algorithm>

#include "core/AsciiText.h"
#include "core/Json.h"
#include "recording/CaptionEvent.h"

namespace quill {

nlohmann::json CaptionEvent::toJSON() const {
  nlohmann::json out{{"type", type}, {"status", status}};
  // Optional fields are written only when set, so a status event carries just "type" and "status".
  if (partial) out["partial"] = *partial;
  if (text) out["text"] = *text;
  if (t) out["t"] = *t;
  if (note) out["note"] = *note;
  return out;
}

namespace RealtimeMessages {

namespace {

bool endsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

std::string trimmed(const std::string& text) {
  const auto space = [](unsigned char c) { return std::isspace(c) != 0; };
  auto first = std::find_if_not(text.begin(), text.end(), space);
  auto last = std::find_if_not(text.rbegin(), text.rend(), space).base();
  // A text of only whitespace gives first >= last and so an empty string.
  return first < last ? std::string(first, last) : std::string();
}

}  // namespace

Incoming parse(std::string_view text) {
  const auto value = json::parse(text);
  if (!value || !value->is_object()) return Ignored{};
  const std::string type = json::getString(*value, "message_type").value_or("");
  if (type == "session_started") return Started{};
  if (type == "partial_transcript") return Partial{json::getString(*value, "text").value_or("")};
  // Any type starting "committed_transcript" is a transcript, except ones ending in "timestamps"
  // or "entities", which fall through and are ignored unless they look like errors.
  if (type.rfind("committed_transcript", 0) == 0 && !endsWith(type, "timestamps") &&
      !endsWith(type, "entities"))
    return Committed{trimmed(json::getString(*value, "text").value_or(""))};
  // The type matches case-insensitively; the error text is the "error" string, else "message",
  // else the type itself.
  if (asciiLower(type).find("error") != std::string::npos || json::find(*value, "error")) {
    if (auto error = json::getString(*value, "error")) return Error{*error};
    if (auto message = json::getString(*value, "message")) return Error{*message};
    return Error{type};
  }
  return Ignored{};
}

std::string audioChunk(std::span<const std::uint8_t> pcm) {
  // The PCM bytes go in base64; the rest of the message is fixed text.
  gchar* base64 = g_base64_encode(pcm.data(), pcm.size());
  std::string out = R"({"message_type":"input_audio_chunk","audio_base_64":")";
  out += base64;
  out += R"(","commit":false,"sample_rate":16000})";
  g_free(base64);
  return out;
}

}  // namespace RealtimeMessages

}  // namespace quill
