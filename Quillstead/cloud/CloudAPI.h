#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloud/CloudMeta.h"
#include "cloud/HTTPTransport.h"
#include "core/Time.h"

namespace quill {

// The pieces of the cloud processing requests: bodies, the request, and readers of answers.
// Pure functions.
struct CloudAPI {
  // Columns of the processing queue; a row creation that lacks one of them gives up.
  static const std::vector<std::string>& queueColumns();

  // The meeting row of cloud processing, less the columns in `dropping`.
  static nlohmann::json rowBody(const CloudMeta& meta, const std::string& path,
                                const std::set<std::string>& dropping, WallTime now);
  // The column that a missing-column answer text names, if it names one.
  static std::optional<std::string> missingColumn(std::string_view text);

  static nlohmann::json fromAudioBody(const CloudMeta& meta, const std::string& path,
                                      bool rowCreated);
  static HTTPRequest fromAudio(const std::string& site, const std::string& token,
                               const nlohmann::json& body);
  static nlohmann::json fullBody(const std::optional<std::string>& run,
                                 const std::optional<std::string>& locale);

  // The JSON objects of an answer, one per line, in order; other lines are skipped.
  static std::vector<nlohmann::json> lines(std::string_view body);
  // The last line that has "done" or "error".
  static const nlohmann::json* decisive(const std::vector<nlohmann::json>& lines);
  // What a refused request's answer says.
  static std::string refusal(std::string_view body, int status);

  static std::string userAgent();
};

// `base` and `path` joined by exactly one "/".
std::string joinURL(std::string_view base, std::string_view path);
// A query value percent-encoded for a URL (letters, digits and "-._~,*" stay).
std::string queryValue(std::string_view value);

}  // namespace quill
