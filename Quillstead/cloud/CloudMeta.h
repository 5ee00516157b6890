#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "recording/MicActivity.h"

namespace quill {

// One saved line of live captions.
struct CloudCaption {
  double t = 0;
  std::string text;
  bool operator==(const CloudCaption&) const = default;
};

// The whole list decodes, or none of it: a caption without a number "t" or a
// text "text" fails the list.
std::optional<std::vector<CloudCaption>> decodeCaptions(const nlohmann::json& value);

// A meeting's metadata for the web service, read from its folder.
struct CloudMeta {
  std::string meetingID;
  std::string title;
  std::string startedAt;
  std::int64_t durationSec = 0;
  std::string language;
  std::optional<std::string> locale;
  std::vector<CloudCaption> captions;
  std::optional<MicActivity> micActivity;
  bool operator==(const CloudMeta&) const = default;
};

}  // namespace quill
