/*
 * Turns a Meeting into its JSON object and back, and decides whether one caller may see a meeting.
 * meetingJSON writes every field on each call, with absent optionals as null. meetingFromJSON
 * reads leniently: only a text "id" and "source" are required. Any other missing or mistyped field
 * falls back to a default, and each malformed element of a list is skipped. Access::sees runs a
 * fixed order of checks: the visibility word, then whether the caller is an agent, then the
 * "private" tag, then the scope.
 */
#include "json/Meeting.h"

#include <algorithm>

namespace velto {

namespace {

// Absent values are written as null rather than left out, so every meeting object carries the same
// keys.
JSON optionalText(const std::optional<std::string>& s) { return s ? JSON(*s) : JSON(nullptr); }
JSON optionalNumber(const std::optional<double>& d) { return d ? JSON(*d) : JSON(nullptr); }

// Keeps only the string items of an array, in order. No value, or a value that is not an array,
// gives an empty list.
std::vector<std::string> textsOf(const JSON* v) {
  std::vector<std::string> out;
  if (v && v->isArray()) {
    for (const JSON& item : *v->asArray()) {
      if (item.isString()) out.push_back(*item.asString());
    }
  }
  return out;
}

bool contains(const std::vector<std::string>& list, const std::string& word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

}  // namespace

bool Access::sees(const std::string& visibility, const std::vector<std::string>& tags,
                  const std::optional<std::string>& date) const {
  // An empty allowed list sees nothing. Otherwise the meeting's visibility word must be one of the
  // allowed words.
  if (allowed.empty() || !contains(allowed, visibility)) return false;
  // A caller that is not an agent sees every allowed meeting, whatever its tags, scope or date.
  if (!isAgent) return true;
  // This check comes before the scope, so a "private" tag hides a meeting from an agent even under
  // scope "all".
  if (hidePrivate && contains(tags, "private")) return false;
  if (scope == "all") return true;
  if (scope == "tagged") return contains(tags, "agents");
  // Dates compare as yyyy-MM-dd text, which orders like dates: "2024-05-02" >= "2024-04-10". A
  // meeting with no date is hidden. With no `since`, the bound is "9999-12-31". Any scope word not
  // handled above sees nothing.
  if (scope == "last_30_days") return date && *date >= since.value_or("9999-12-31");
  return false;
}

JSON meetingJSON(const Meeting& m) {
  JSONArray people;
  for (const auto& p : m.people) people.emplace_back(p);
  JSONArray lines;
  for (const auto& l : m.lines) {
    lines.emplace_back(makeObject({{"id", l.id},
                                   {"t_start", l.tStart},
                                   {"t_end", optionalNumber(l.tEnd)},
                                   {"speaker", l.speaker},
                                   {"text", l.text}}));
  }
  JSONArray digest;
  for (const auto& d : m.digest) {
    digest.emplace_back(makeObject(
        {{"id", d.id}, {"section", d.section}, {"text", d.text}, {"t", optionalNumber(d.t)}}));
  }
  // makeObject keeps insertion order, so this list fixes the order of keys in the written object.
  return JSON(makeObject({{"id", m.id},
                          {"source", m.source},
                          {"title", m.title},
                          {"date", optionalText(m.date)},
                          {"started_at", optionalText(m.startedAt)},
                          {"duration_sec", optionalNumber(m.durationSec)},
                          {"verdict", m.verdict},
                          {"people", JSON(std::move(people))},
                          {"notes", JSON(m.notes)},
                          {"lines", JSON(std::move(lines))},
                          {"digest", JSON(std::move(digest))},
                          {"visibility_hint", optionalText(m.visibilityHint)},
                          {"tags", stringArray(m.tags)},
                          {"files", stringArray(m.files)},
                          {"cloud_id", optionalText(m.cloudId)},
                          {"status", optionalText(m.status)}}));
}

// Anything that is not an object, or that has no text id or source, gives none.
std::optional<Meeting> meetingFromJSON(const JSON& value) {
  const JSONObject* o = value.asObject();
  if (!o) return std::nullopt;
  auto id = o->stringValue("id");
  auto source = o->stringValue("source");
  if (!id || !source) return std::nullopt;
  Meeting m;
  m.id = *id;
  m.source = *source;
  // A missing or non-text title or verdict becomes an empty string, while the optional texts stay
  // absent.
  m.title = o->stringValue("title").value_or("");
  m.verdict = o->stringValue("verdict").value_or("");
  m.date = o->stringValue("date");
  m.startedAt = o->stringValue("started_at");
  m.visibilityHint = o->stringValue("visibility_hint");
  m.cloudId = o->stringValue("cloud_id");
  m.status = o->stringValue("status");
  // numberOf accepts an int or a double, so a duration written as 90 or as 90.5 both load.
  m.durationSec = numberOf(o->get("duration_sec"));
  // People that are not objects are dropped. The others are copied whole, so their members are
  // kept as they stand.
  if (const JSONArray* people = o->arrayValue("people")) {
    for (const JSON& p : *people) {
      if (const JSONObject* po = p.asObject()) m.people.push_back(*po);
    }
  }
  if (const JSONObject* notes = o->objectValue("notes")) m.notes = *notes;
  // A line without a text id is skipped. Without a t_start it gets 0, and without a speaker it
  // gets "?".
  if (const JSONArray* lines = o->arrayValue("lines")) {
    for (const JSON& item : *lines) {
      const JSONObject* lo = item.asObject();
      if (!lo) continue;
      auto lid = lo->stringValue("id");
      if (!lid) continue;
      m.lines.push_back(Meeting::Line{
          *lid, numberOf(lo->get("t_start")).value_or(0), numberOf(lo->get("t_end")),
          lo->stringValue("speaker").value_or("?"), lo->stringValue("text").value_or("")});
    }
  }
  if (const JSONArray* digest = o->arrayValue("digest")) {
    for (const JSON& item : *digest) {
      const JSONObject* d = item.asObject();
      if (!d) continue;
      auto did = d->stringValue("id");
      if (!did) continue;
      m.digest.push_back(Meeting::Digest{*did, d->stringValue("section").value_or(""),
                                         d->stringValue("text").value_or(""),
                                         numberOf(d->get("t"))});
    }
  }
  m.tags = textsOf(o->get("tags"));
  m.files = textsOf(o->get("files"));
  return m;
}

}  // namespace velto
