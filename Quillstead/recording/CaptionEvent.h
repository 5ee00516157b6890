#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quill {

// One live-caption event for the page. Absent optionals are left out of the JSON, never null.
struct CaptionEvent {
  std::string type = "caption";
  std::string status = {};                  // "connecting", "live", "paused" or "off"
  std::optional<std::string> partial = {};  // the unfinished line; "" clears it
  std::optional<std::string> text = {};     // a finished line
  std::optional<double> t = {};             // seconds into the recording when `text` arrived
  std::optional<std::string> note = {};     // why captions went off

  bool operator==(const CaptionEvent&) const = default;

  nlohmann::json toJSON() const;
};

}  // namespace quill
