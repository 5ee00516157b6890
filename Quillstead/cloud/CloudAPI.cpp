/*
 * Builds the JSON bodies and HTTP requests for the web service's meeting and cloud-processing
 * calls, and reads the answers that come back. `rowBody` makes a meeting row marked "uploading"
 * and leaves out any columns named in `dropping`. `fromAudioBody` and `fromAudio` make the
 * from-audio POST. `lines` and `decisive` read a newline-separated JSON answer and pick the last
 * line that settles the outcome. `refusal` turns an error body into a text.
 */
#include "cloud/CloudAPI.h"

#include <glib.h>

#include <cmath>
#include <regex>

#include "core/Json.h"

#ifndef QUILLSTEAD_VERSION
// Builds that define no version send "0" in the User-Agent.
#define QUILLSTEAD_VERSION "0"
#endif

namespace quill {

namespace {

// g_utf8_make_valid replaces broken sequences, so the JSON parser gets valid UTF-8. The copy is
// taken before the GLib buffer is freed.
std::string validUTF8(std::string_view text) {
  gchar* valid = g_utf8_make_valid(text.data(), gssize(text.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

// Empty text also counts as blank, so an empty title is sent as a default title.
bool blank(const std::string& text) {
  return text.find_first_not_of(" \t\r\n\v\f") == std::string::npos;
}

// Example: 3.14159 becomes 314.159, rounds to 314, and comes back as 3.14.
double roundedToCents(double value) { return std::round(value * 100.0) / 100.0; }

}  // namespace

const std::vector<std::string>& CloudAPI::queueColumns() {
  static const std::vector<std::string> columns = {"status", "status_detail", "status_at",
                                                   "summary"};
  return columns;
}

nlohmann::json CloudAPI::rowBody(const CloudMeta& meta, const std::string& path,
                                 const std::set<std::string>& dropping, WallTime now) {
  nlohmann::json body = {{"id", meta.meetingID},
                         {"title", meta.title},
                         {"started_at", meta.startedAt},
                         {"duration_sec", meta.durationSec},
                         {"audio_path", path},
                         {"language", meta.language},
                         {"status", "uploading"},
                         {"status_detail", nullptr},
                         {"status_at", formatISO8601(now)}};
  // Erasing a key the body does not have changes nothing.
  for (const std::string& column : dropping) body.erase(column);
  return body;
}

// The quoted form wins when both could match. For `column "title" of relation "meetings" does not
// exist`, the second pattern gives "title"; a table prefix such as `m.title` is skipped.
std::optional<std::string> CloudAPI::missingColumn(std::string_view text) {
  static const std::regex quoted(R"('(\w+)' column)");
  static const std::regex named(
      R"re(column (?:\w+\.)?"?(\w+)"? (?:of relation \S+ )?does not exist)re");
  const std::string subject(text);
  std::smatch match;
  if (std::regex_search(subject, match, quoted)) return match[1].str();
  if (std::regex_search(subject, match, named)) return match[1].str();
  return std::nullopt;
}

nlohmann::json CloudAPI::fromAudioBody(const CloudMeta& meta, const std::string& path,
                                       bool rowCreated) {
  nlohmann::json body = {{"meeting_id", meta.meetingID},
                         {"started_at", meta.startedAt},
                         {"duration_sec", meta.durationSec},
                         {"audio_path", path},
                         {"title", meta.title},
                         {"title_is_default", blank(meta.title)},
                         {"language", meta.language},
                         {"row_created", rowCreated},
                         {"two_stage", true}};
  if (!meta.captions.empty()) {
    nlohmann::json captions = nlohmann::json::array();
    for (const CloudCaption& caption : meta.captions)
      captions.push_back({{"t", roundedToCents(caption.t)}, {"text", caption.text}});
    body["captions"] = std::move(captions);
  }
  if (meta.locale) body["locale"] = *meta.locale;
  if (meta.micActivity) {
    // The parse does not throw on bad input. Anything that is not an object is sent as an empty
    // object, so `mic_activity` is always an object.
    nlohmann::json activity = nlohmann::json::parse(meta.micActivity->encoded(), nullptr, false);
    body["mic_activity"] = activity.is_object() ? activity : nlohmann::json::object();
  }
  return body;
}

HTTPRequest CloudAPI::fromAudio(const std::string& site, const std::string& token,
                                const nlohmann::json& body) {
  HTTPRequest request;
  request.method = "POST";
  request.url = joinURL(site, "api/meetings/from-audio");
  request.headers = {{"User-Agent", userAgent()},
                     {"Authorization", "Bearer " + token},
                     {"Content-Type", "application/json"}};
  request.body = json::dumpCompact(body);
  // A 30-minute idle timeout, because the answer can stay silent for a long time while processing
  // runs.
  request.idleTimeout = std::chrono::seconds(1800);
  return request;
}

nlohmann::json CloudAPI::fullBody(const std::optional<std::string>& run,
                                  const std::optional<std::string>& locale) {
  // `run` is always present, as JSON null when absent.
  nlohmann::json body = {{"run", run ? nlohmann::json(*run) : nlohmann::json(nullptr)}};
  if (locale) body["locale"] = *locale;
  return body;
}

std::vector<nlohmann::json> CloudAPI::lines(std::string_view body) {
  const std::string text = validUTF8(body);
  std::vector<nlohmann::json> objects;
  std::size_t start = 0;
  // `<=` lets a last line without a newline be read. For "a\nb" the parts are "a" (0–1) and "b"
  // (2–3); then start becomes 4 and the loop ends. Empty lines and lines that are not JSON objects
  // are dropped.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) {
      nlohmann::json line = nlohmann::json::parse(text.substr(start, end - start), nullptr, false);
      if (line.is_object()) objects.push_back(std::move(line));
    }
    start = end + 1;
  }
  return objects;
}

// Scanning from the end means the last line holding "done" or "error" decides. The pointer points
// into `lines` and is valid only while that vector lives.
const nlohmann::json* CloudAPI::decisive(const std::vector<nlohmann::json>& lines) {
  for (auto it = lines.rbegin(); it != lines.rend(); ++it)
    if (it->contains("done") || it->contains("error")) return &*it;
  return nullptr;
}

// "error" and "next" are joined with an ideographic full stop, and empty ones are skipped. Without
// them the text is "cause", else for example "HTTP 502".
std::string CloudAPI::refusal(std::string_view body, int status) {
  const nlohmann::json object = nlohmann::json::parse(body, nullptr, false);
  const std::string fallback = "HTTP " + std::to_string(status);
  if (!object.is_object()) return fallback;
  std::string joined;
  for (const char* key : {"error", "next"}) {
    auto text = json::getString(object, key);
    if (!text || text->empty()) continue;
    if (!joined.empty()) joined += "。";
    joined += *text;
  }
  if (!joined.empty()) return joined;
  if (auto cause = json::getString(object, "cause")) return *cause;
  return fallback;
}

std::string CloudAPI::userAgent() { return std::string("VeltoMac/") + QUILLSTEAD_VERSION; }

// Slashes at the join are cut to exactly one. For example, ("base/", "/api/x") gives "base/api/x".
std::string joinURL(std::string_view base, std::string_view path) {
  std::string url(base);
  while (!url.empty() && url.back() == '/') url.pop_back();
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return url + "/" + std::string(path);
}

std::string queryValue(std::string_view value) {
  // Commas and asterisks stay as they are, and every other reserved character is escaped. Because
  // allow_utf8 is FALSE, non-ASCII bytes are escaped too.
  gchar* escaped = g_uri_escape_string(std::string(value).c_str(), ",*", FALSE);
  std::string out(escaped);
  g_free(escaped);
  return out;
}

}  // namespace quill
