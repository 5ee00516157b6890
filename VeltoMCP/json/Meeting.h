// One meeting as the notes server serves it, whatever source it came from, and the
// rule that decides what one caller may see.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "json/Json.h"

namespace velto {

struct Meeting {
  struct Line {
    std::string id;
    double tStart = 0;
    std::optional<double> tEnd;
    std::string speaker;
    std::string text;
    friend bool operator==(const Line&, const Line&) = default;
  };
  struct Digest {
    std::string id;
    std::string section;
    std::string text;
    std::optional<double> t;
    friend bool operator==(const Digest&, const Digest&) = default;
  };

  std::string id;
  std::string source;  // "recordings", "imported", "legacy" or "cloud"
  std::string title;
  std::optional<std::string> date;  // yyyy-MM-dd
  std::optional<std::string> startedAt;
  std::optional<double> durationSec;
  std::string verdict;
  std::vector<JSONObject> people;
  JSONObject notes;
  std::vector<Line> lines;
  std::vector<Digest> digest;
  std::optional<std::string> visibilityHint;
  std::vector<std::string> tags;
  std::vector<std::string> files;
  std::optional<std::string> cloudId;
  std::optional<std::string> status;

  friend bool operator==(const Meeting&, const Meeting&) = default;
};

// What one caller may see.
struct Access {
  std::vector<std::string> allowed;
  std::string scope;
  bool hidePrivate = true;
  std::optional<std::string> since;  // yyyy-MM-dd, for scope "last_30_days"
  bool isAgent = false;

  // `visibility` is the meeting's visibility word as the index settled it.
  bool sees(const std::string& visibility, const std::vector<std::string>& tags,
            const std::optional<std::string>& date) const;

  friend bool operator==(const Access&, const Access&) = default;
};

JSON meetingJSON(const Meeting& meeting);
// None when the value is not an object with text "id" and "source".
std::optional<Meeting> meetingFromJSON(const JSON& value);

}  // namespace velto
