// Helpers that several meeting readers share: dates, tags and speaker statistics.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>

#include "base/Pattern.h"
#include "base/TextNorm.h"
#include "index/Sources.h"

namespace velto::Sources {

namespace {

// An optional sign then ASCII digits; full-width digits that the pattern let through fail.
std::optional<long> asciiInteger(const std::string& text) {
  // The 9-digit limit keeps the value within even a 32-bit long. For example "+07" gives 7, while
  // "-" or "" gives nothing.
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size() || text.size() - i > 9) return std::nullopt;
  long value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return negative ? -value : value;
}

// Ties go to the even neighbour, as the default floating-point rounding mode does.
double roundTo(double value, double scale) { return std::nearbyint(value * scale) / scale; }

}  // namespace

// A text with an ISO date wins outright, and its year, month and day groups are joined with
// dashes. Only when no text has one is a month-and-day prefix tried, with the year taken from the
// reference time.
std::optional<std::string> meetingDate(const std::vector<std::string>& texts,
                                       std::chrono::system_clock::time_point reference) {
  for (const std::string& text : texts) {
    if (auto groups = firstMatchGroups(text, isoDatePattern())) {
      return (*groups)[1] + "-" + (*groups)[2] + "-" + (*groups)[3];
    }
  }
  const std::time_t seconds = std::chrono::system_clock::to_time_t(reference);
  std::tm local{};
  // The reference is read in the local time zone by the POSIX localtime_r.
  localtime_r(&seconds, &local);
  const int refYear = local.tm_year + 1900;
  const int refMonth = local.tm_mon + 1;
  const int refDay = local.tm_mday;
  for (const std::string& text : texts) {
    auto groups = firstMatchGroups(text, monthDayPrefixPattern());
    if (!groups) continue;
    const auto month = asciiInteger((*groups)[1]);
    const auto day = asciiInteger((*groups)[2]);
    if (!month || !day || *month < 1 || *month > 12 || *day < 1 || *day > 31) continue;
    // A month and day after the reference's take the previous year, so the date is never later
    // than the reference. Days up to 31 pass for any month.
    const bool notLater = *month < refMonth || (*month == refMonth && *day <= refDay);
    const int year = notLater ? refYear : refYear - 1;
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02ld-%02ld", year, *month, *day);
    return std::string(buffer);
  }
  return std::nullopt;
}

// Tags from all objects are trimmed, Unicode lower-cased and kept once each, in the order they are
// first met. Null objects and non-string or empty tags are skipped.
std::vector<std::string> collectTags(const std::vector<const JSONObject*>& objects) {
  std::vector<std::string> result;
  for (const JSONObject* object : objects) {
    if (!object) continue;
    const JSONArray* tags = object->arrayValue("tags");
    if (!tags) continue;
    for (const JSON& tag : *tags) {
      if (!tag.isString()) continue;
      std::string text = trimWhitespaceAndNewlines(*tag.asString());
      if (text.empty()) continue;
      text = unicodeLowercased(text);
      if (std::find(result.begin(), result.end(), text) == result.end()) {
        result.push_back(std::move(text));
      }
    }
  }
  return result;
}

namespace {

// `forEachLine(visit)` calls visit(speaker, tStart, tEnd) for each line in order.
template <class ForEachLine>
std::vector<JSONObject> peopleRows(ForEachLine forEachLine, const std::vector<Person>& persons) {
  // order lists speakers by first line, then persons who never spoke; seconds sums their talk.
  std::vector<std::string> order;
  std::map<std::string, double> seconds;
  forEachLine([&](const std::string& speaker, double tStart, std::optional<double> tEnd) {
    auto [it, inserted] = seconds.try_emplace(speaker, 0.0);
    if (inserted) order.push_back(speaker);
    // A line without an end, or one ending before it starts, adds nothing.
    const double duration = tEnd.value_or(tStart) - tStart;
    if (duration > 0) it->second += duration;  // also drops NaN
  });
  double total = 0;
  for (const auto& [name, s] : seconds) total += s;
  // When nobody has talk time, the divisor is 1, so every share is 0 rather than NaN.
  const double denominator = total == 0 ? 1 : total;

  for (const Person& person : persons) {
    if (!seconds.count(person.name)) order.push_back(person.name);
  }
  std::map<std::string, std::optional<std::string>> roles;
  // If two persons share a name, the later one's role wins.
  for (const Person& person : persons) roles[person.name] = person.role;

  struct Row {
    double s;
    JSONObject object;
  };
  std::vector<Row> rows;
  rows.reserve(order.size());
  for (const std::string& name : order) {
    const auto found = seconds.find(name);
    const double s = found == seconds.end() ? 0 : found->second;
    const auto role = roles.find(name);
    const JSON roleValue = role != roles.end() && role->second ? JSON(*role->second) : JSON();
    rows.push_back({s, makeObject({{"name", name},
                                   {"role", roleValue},
                                   {"talk_sec", roundTo(s, 10)},
                                   {"talk_share", roundTo(s / denominator, 1000)}})});
  }
  // The stable sort puts the most talk first and keeps the order of first appearance among ties.
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.s > b.s; });
  std::vector<JSONObject> out;
  out.reserve(rows.size());
  for (Row& row : rows) out.push_back(std::move(row.object));
  return out;
}

}  // namespace

std::vector<JSONObject> peopleStats(const std::vector<Meeting::Line>& lines,
                                    const std::vector<Person>& persons) {
  return peopleRows(
      [&](const auto& visit) {
        for (const Meeting::Line& line : lines) visit(line.speaker, line.tStart, line.tEnd);
      },
      persons);
}

// Reads the packed lines in one timing pass; each visit looks up its speaker by line index.
std::vector<JSONObject> peopleStats(const LineTexts& lines, const std::vector<Person>& persons) {
  return peopleRows(
      [&](const auto& visit) {
        lines.forEachTime([&](size_t i, double tStart, std::optional<double> tEnd) {
          visit(lines.speaker(i), tStart, tEnd);
        });
      },
      persons);
}

}  // namespace velto::Sources
