// The reader of the oldest meeting layout: records/<folder>/meeting.json with an optional
// transcript.md and a digest in markdown beside it.
#include <algorithm>
#include <chrono>

#include "base/Pattern.h"
#include "base/TextNorm.h"
#include "index/ReadFiles.h"
#include "index/Sources.h"
#include "json/DataObject.h"

namespace velto::Sources {

namespace fs = std::filesystem;

namespace {

// A transcript turn and a digest section while they are being collected.
struct Row {
  std::string speaker;
  double tStart = 0;
  std::vector<std::string> text;
};
struct Sec {
  std::string section;
  std::vector<std::string> text;
};

// An absent key yields the fallback; a present key yields a copy of its value, whatever its type.
JSON valueOr(const JSONObject& item, std::string_view key, JSON fallback) {
  const JSON* value = item.get(key);
  return value ? *value : fallback;
}

// Lines split at LF; a CR before the LF belongs to the line break, so files written with
// CR LF line ends read the same as LF ones.
std::vector<std::string_view> splitLines(std::string_view text) {
  // Text ending in LF gives an empty last line, and empty text gives one empty line; callers skip
  // blank lines themselves.
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (true) {
    const size_t lf = text.find('\n', start);
    std::string_view line =
        text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    // Only a CR followed by LF is stripped, so a lone CR at the very end of the text stays in the
    // last line.
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return lines;
}

// Removes every backslash, so markdown escapes such as "\_" read as the bare character.
std::string withoutBackslashes(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\\'), text.end());
  return text;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// A missing key or a non-array value gives an empty list, and non-object elements are skipped; the
// pointers point into `record` and are valid only while it lives.
std::vector<const JSONObject*> objectsOf(const JSONObject& record, std::string_view key) {
  std::vector<const JSONObject*> objects;
  if (const JSONArray* array = record.arrayValue(key)) {
    for (const JSON& element : *array) {
      if (const JSONObject* object = element.asObject()) objects.push_back(object);
    }
  }
  return objects;
}

// The digest's name inside the record folder: "digestFile" when it is a plain file name,
// else "<raw id>-digest.md"; none when even that would leave the folder.
std::optional<std::string> digestFileName(const JSONObject& record, const std::string& rawId) {
  // A "digestFile" holding a slash, ".", ".." or a NUL is ignored in favour of the fallback; a raw
  // id like "a/b" makes even the fallback "a/b-digest.md" invalid, so no digest is looked for.
  if (auto given = record.nonEmptyStringValue("digestFile"); given && isPlainFileName(*given)) {
    return given;
  }
  std::string fallback = rawId + "-digest.md";
  if (isPlainFileName(fallback)) return fallback;
  return std::nullopt;
}

std::string rawIdOf(const JSONObject& record, const fs::path& folder) {
  // An absent or empty "id" falls back to the folder's own name.
  return record.nonEmptyStringValue("id").value_or(folder.filename().string());
}

bool fileExists(const fs::path& file) {
  std::error_code ec;
  return fs::exists(file, ec);
}

// "line" is the id of the transcript line in effect at the segment's start, so `lines` must be
// parsed before chapters are built.
JSONObject chapterItem(const JSONObject& segment, const std::vector<Meeting::Line>& lines) {
  return makeObject({{"title", valueOr(segment, "title", JSON(""))},
                     {"result", valueOr(segment, "outcome", JSON())},
                     {"t_start", valueOr(segment, "start", JSON())},
                     {"t_end", valueOr(segment, "end", JSON())},
                     {"line", lineAtTime(segment.get("start"), lines)}});
}

JSONObject decisionItem(const JSONObject& decision) {
  // Owner, time and line are always null for decisions read here.
  return makeObject({{"text", valueOr(decision, "text", JSON(""))},
                     {"topic", valueOr(decision, "topic", JSON())},
                     {"owner", JSON()},
                     {"t", JSON()},
                     {"line", JSON()}});
}

JSONObject openQuestionItem(const JSONObject& question) {
  return makeObject({{"text", valueOr(question, "question", JSON(""))},
                     {"positions", valueOr(question, "positions", JSON())},
                     {"next", valueOr(question, "next", JSON())},
                     {"t", JSON()},
                     {"line", JSON()}});
}

JSONObject topicItem(const JSONObject& topic) {
  return makeObject(
      {{"name", valueOr(topic, "name", JSON())}, {"note", valueOr(topic, "note", JSON())}});
}

// Ideas are grouped by speaker in order of first appearance, with a missing or empty "who" grouped
// under "?"; ideas by A, B, A give A with two points, then B with one.
JSON viewpoints(const JSONObject& record) {
  std::vector<std::string> speakers;
  std::vector<JSONArray> points;
  for (const JSONObject* idea : objectsOf(record, "ideas")) {
    const std::string who = idea->nonEmptyStringValue("who").value_or("?");
    auto at = std::find(speakers.begin(), speakers.end(), who);
    if (at == speakers.end()) {
      speakers.push_back(who);
      points.emplace_back();
      // push_back may invalidate `at`, so it is set again to the new last speaker.
      at = speakers.end() - 1;
    }
    points[static_cast<size_t>(at - speakers.begin())].emplace_back(
        makeObject({{"text", valueOr(*idea, "text", JSON(""))},
                    {"topic", valueOr(*idea, "topic", JSON())},
                    {"t", JSON()},
                    {"line", JSON()}}));
  }
  JSONArray out;
  for (size_t i = 0; i < speakers.size(); ++i) {
    out.emplace_back(
        makeObject({{"speaker", speakers[i]}, {"points", JSON(std::move(points[i]))}}));
  }
  return JSON(std::move(out));
}

}  // namespace

// Only '/' counts as a separator here; a backslash is allowed in the name.
bool isPlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// Null when the time is missing or not a number, or there are no lines. Otherwise the id of the
// last line starting at or before the time: with starts 0, 10, 20, t = 15 gives the second line
// and t = -5 gives the first. The early break assumes lines are ordered by start.
JSON lineAtTime(const JSON* seconds, const std::vector<Meeting::Line>& lines) {
  if (!seconds || !seconds->isNumber() || lines.empty()) return JSON();
  const double t = seconds->isInt() ? static_cast<double>(*seconds->asInt()) : *seconds->asDouble();
  const std::string* id = &lines.front().id;
  for (const Meeting::Line& line : lines) {
    if (line.tStart > t) break;
    id = &line.id;
  }
  return JSON(*id);
}

std::vector<Meeting::Line> parseTranscriptMarkdown(std::string_view text, const LabelMap& labels,
                                                   std::optional<double> durationSec) {
  std::vector<Row> rows;
  for (const std::string_view raw : splitLines(text)) {
    // Each line is trimmed; a header gives the speaker label and the clock, and following
    // non-blank lines are that turn's text, while text before the first header is dropped.
    const std::string line = trimWhitespace(raw);
    if (auto header = firstMatchGroups(line, speakerHeaderPattern())) {
      const std::string label = trimWhitespace(withoutBackslashes((*header)[1]));
      // A label listed for a person takes that person's name; any other label is kept in its own
      // words after toTraditional.
      const auto mapped = labels.find(label);
      rows.push_back({mapped != labels.end() ? mapped->second : toTraditional(label),
                      clockSeconds((*header)[2]),
                      {}});
    } else if (!rows.empty() && !line.empty()) {
      rows.back().text.push_back(line);
    }
  }
  std::vector<Meeting::Line> lines;
  for (size_t i = 0; i < rows.size(); ++i) {
    std::string said = toTraditional(withoutBackslashes(joined(rows[i].text, " ")));
    // Turns without text are skipped, and ids count only kept turns, so they stay L1, L2, ... with
    // no gaps.
    if (said.empty()) continue;
    const double start = rows[i].tStart;
    // The next header's start bounds a turn even when that next turn is skipped; the last turn is
    // bounded by durationSec, or without it by its own start, giving it zero length.
    const double bound = i + 1 < rows.size() ? rows[i + 1].tStart : durationSec.value_or(start);
    // About 0.3 s per grapheme, at least 3 s: a turn at 10 s with 20 graphemes estimates 6 s,
    // ending at 12 s if the next turn starts at 12 s, or at 16 s if it starts at 30 s. The outer
    // max keeps the end from falling before the start when clocks go backward.
    const double estimate = std::max(3.0, 0.3 * static_cast<double>(graphemeCount(said)));
    const double end = std::max(start, std::min(start + estimate, bound));
    lines.push_back(
        {"L" + std::to_string(lines.size() + 1), start, end, rows[i].speaker, std::move(said)});
  }
  return lines;
}

std::vector<Meeting::Digest> parseDigestMarkdown(std::string_view text) {
  std::vector<Sec> sections;
  // Slots 1 to 4 are indexed by the heading's level.
  std::string headings[5];  // by level 1..4; empty when absent
  bool present[5] = {};
  for (const std::string_view raw : splitLines(text)) {
    const std::string line(raw);
    if (auto heading = firstMatchGroups(line, headingPattern())) {
      const size_t level = (*heading)[1].size();
      headings[level] = trimWhitespace((*heading)[2]);
      present[level] = true;
      // A heading clears all deeper levels, so a new "## B" drops an earlier "### x" from the
      // path.
      for (size_t deeper = level + 1; deeper <= 4; ++deeper) present[deeper] = false;
      std::vector<std::string> path;
      // The section name joins levels 2 to 4 only: "# Notes", "## Risks", "### Cost" give "Risks /
      // Cost", while a level-1 heading, having cleared the deeper ones, is named by its own text.
      for (size_t l = 2; l <= 4; ++l) {
        if (present[l]) path.push_back(headings[l]);
      }
      sections.push_back({path.empty() ? headings[level] : joined(path, " / "), {}});
    } else if (!sections.empty()) {
      std::string trimmed = trimWhitespace(line);
      if (!trimmed.empty()) sections.back().text.push_back(std::move(trimmed));
    }
  }
  std::vector<Meeting::Digest> items;
  for (const Sec& section : sections) {
    std::string body = trimWhitespaceAndNewlines(joined(section.text, "\n"));
    // Sections with no body are skipped and ids count only kept ones; a section's time is the
    // first clock found anywhere in its body.
    if (body.empty()) continue;
    std::optional<double> t;
    if (auto clock = firstMatchGroups(body, clockPattern())) t = clockSeconds((*clock)[1]);
    items.push_back({"D" + std::to_string(items.size() + 1), section.section, std::move(body), t});
  }
  return items;
}

// Lists whichever of meeting.json, transcript.md and the digest exist; the digest is considered
// only when meeting.json reads as an object, since its name comes from the record.
ListedFile legacyMeetingFiles(const std::string& meetingJsonPath) {
  const fs::path meetingJson(meetingJsonPath);
  const fs::path folder = meetingJson.parent_path();
  std::vector<fs::path> candidates = {meetingJson, folder / "transcript.md"};
  // A refused meeting.json is reported by the index when it reads the meeting.
  if (DataObjectRead record = readDataObject(meetingJson, RefusalReport::ByCaller); record.ok()) {
    if (auto digest = digestFileName(record.object, rawIdOf(record.object, folder))) {
      candidates.push_back(folder / *digest);
    }
  }
  ListedFile listed{meetingJsonPath, {}};
  for (const fs::path& candidate : candidates) {
    if (fileExists(candidate)) listed.files.push_back(candidate);
  }
  return listed;
}

Meeting readLegacyMeeting(const fs::path& folder, const fs::path& /*root*/) {
  const fs::path meetingJson = folder / "meeting.json";
  DataObjectRead read = readDataObject(meetingJson, RefusalReport::ByCaller);
  // A refused file throws with the read's own reason; any other failure throws a generic message
  // naming the path.
  if (read.outcome == DataFileOutcome::Refused) throw ReadError(read.reason);
  if (!read.ok()) throw ReadError(meetingJson.string() + " is not a JSON object");
  const std::optional<JSONObject> record(std::move(read.object));

  const std::string rawId = rawIdOf(*record, folder);
  Meeting m;
  m.files.push_back(meetingJson.string());

  LabelMap labels;
  std::vector<Person> persons;
  // Each string label maps to the person's name; a label given for two people maps to the later
  // one, and non-string labels are ignored.
  for (const JSONObject* person : objectsOf(*record, "people")) {
    const std::string name = person->stringValue("name").value_or("");
    if (const JSONArray* given = person->arrayValue("labels")) {
      for (const JSON& label : *given) {
        if (const std::string* text = label.asString()) labels[*text] = name;
      }
    }
    persons.push_back({name, person->stringValue("role")});
  }
  // durationSec bounds the last transcript turn, so it is read before the transcript is parsed.
  m.durationSec = record->numberValue("durationSec");

  const fs::path transcript = folder / "transcript.md";
  if (fileExists(transcript)) {
    m.lines = parseTranscriptMarkdown(detail::readUtf8File(transcript), labels, m.durationSec);
    m.files.push_back(transcript.string());
  }
  if (auto digestName = digestFileName(*record, rawId)) {
    const fs::path digest = folder / *digestName;
    if (fileExists(digest)) {
      m.digest = parseDigestMarkdown(detail::readUtf8File(digest));
      m.files.push_back(digest.string());
    }
  }

  JSONArray chapters, decisions, openQuestions, topics;
  for (const JSONObject* segment : objectsOf(*record, "segments")) {
    chapters.emplace_back(chapterItem(*segment, m.lines));
  }
  for (const JSONObject* decision : objectsOf(*record, "decisions")) {
    decisions.emplace_back(decisionItem(*decision));
  }
  for (const JSONObject* question : objectsOf(*record, "openQuestions")) {
    openQuestions.emplace_back(openQuestionItem(*question));
  }
  for (const JSONObject* topic : objectsOf(*record, "topics")) {
    topics.emplace_back(topicItem(*topic));
  }
  // The verdict comes from "oneLine", "" when absent; a non-string value appears as is in the
  // notes but as "" in m.verdict.
  const JSON verdict = valueOr(*record, "oneLine", JSON(""));
  m.notes = makeObject({{"verdict", verdict},
                        {"decisions", JSON(std::move(decisions))},
                        {"open_questions", JSON(std::move(openQuestions))},
                        {"chapters", JSON(std::move(chapters))},
                        {"viewpoints", viewpoints(*record)},
                        {"topics", JSON(std::move(topics))}});

  m.date = record->nonEmptyStringValue("date");
  // Without a "date", meetingDate derives one from the raw id, with meeting.json's modification
  // date, or now, to fall back on.
  if (!m.date) m.date = meetingDate({rawId}, detail::modificationDateOrNow(meetingJson));
  std::optional<std::string> timeWord;
  if (auto time = record->nonEmptyStringValue("time")) {
    // Only the first word after leading spaces is kept: " 14:30 CET" gives "14:30"; a time of only
    // spaces gives none.
    const size_t begin = time->find_first_not_of(' ');
    if (begin != std::string::npos) timeWord = time->substr(begin, time->find(' ', begin) - begin);
  }
  // Without a date the time of day stands alone rather than behind a placeholder word.
  if (timeWord) {
    m.startedAt = m.date ? *m.date + " " + *timeWord : *timeWord;
  } else {
    m.startedAt = m.date;
  }

  m.people = peopleStats(m.lines, persons);
  // Without transcript lines there is no talk to measure, so talk_sec and talk_share are set to
  // null.
  if (m.lines.empty()) {
    for (JSONObject& row : m.people) {
      row.set("talk_sec", JSON());
      row.set("talk_share", JSON());
    }
  }
  // The "legacy-" prefix keeps these ids apart from ids of other sources that share a raw id.
  m.id = "legacy-" + rawId;
  m.source = "legacy";
  m.title = record->nonEmptyStringValue("title").value_or(rawId);
  m.verdict = verdict.isString() ? *verdict.asString() : "";
  m.tags = collectTags({&*record});
  m.status = record->stringValue("status");
  return m;
}

}  // namespace velto::Sources
