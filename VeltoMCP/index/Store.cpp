/*
 * Answers the notes server's queries (list_meetings, get_meeting, get_transcript, get_person,
 * search_transcripts) over the meetings held by the Store's index. Each query takes the index
 * freshness status first, keeps only entries that isVisible allows for the caller's Access and
 * that pass the optional date bounds, then builds JSON rows. Meeting bodies, transcript lines and
 * digests are matched against ASCII-lower-cased word variants, while names and notes fields use
 * full Unicode lower-casing. An empty result gets a "note", and noVisibleMeetingsNote's
 * explanation takes precedence when the client sees no meeting at all.
 */
#include "index/Store.h"

#include <algorithm>
#include <cmath>
#include <queue>

#include "base/TextNorm.h"
#include "services/StoreError.h"

namespace velto {

namespace {

JSON optionalText(const std::optional<std::string>& text) { return text ? JSON(*text) : JSON(); }
JSON optionalNumber(const std::optional<double>& n) { return n ? JSON(*n) : JSON(); }

// No limit or 0 gives the default; any other value is clamped to [1, most], so -5 becomes 1 and
// 500 with most 200 becomes 200.
size_t clampLimit(std::optional<int64_t> limit, size_t fallback, int64_t most) {
  if (!limit || *limit == 0) return fallback;
  return static_cast<size_t>(std::clamp<int64_t>(*limit, 1, most));
}

// Dates are "YYYY-MM-DD" strings, so string comparison orders them and both bounds are inclusive;
// an undated meeting fails any bound but passes when there is none.
bool passesDates(const IndexEntry& e, const OptText& from, const OptText& to) {
  const auto& date = e.meeting.date;
  if (from && (!date || *date < *from)) return false;
  if (to && (!date || *date > *to)) return false;
  return true;
}

// One query word's texts to look for, lower-cased for A to Z as the index stores texts.
std::vector<std::string> lowerVariants(const std::string& word) {
  std::vector<std::string> out;
  for (const std::string& v : searchVariants(word)) out.push_back(asciiLowercased(v));
  return out;
}

// A plain substring test; an empty variant list never matches.
bool containsAny(std::string_view text, const std::vector<std::string>& variants) {
  for (const std::string& v : variants) {
    if (text.find(v) != std::string_view::npos) return true;
  }
  return false;
}

// Each word must match one of its variants; an empty word list keeps every text.
bool containsAll(std::string_view text, const std::vector<std::vector<std::string>>& words) {
  for (const auto& variants : words) {
    if (!containsAny(text, variants)) return false;
  }
  return true;
}

// Lower-cases the whole people JSON, member names included, so it only serves as a coarse filter
// before nameHolds checks the names.
std::string peopleText(const IndexEntry& e) { return asciiLowercased(e.peopleJSON); }

std::vector<std::string> fullLowerVariants(const std::string& word) {
  std::vector<std::string> out;
  for (const std::string& v : searchVariants(word)) out.push_back(unicodeLowercased(v));
  return out;
}

// False for a missing, non-string or empty member; otherwise the name is Unicode-lower-cased
// before the substring test.
bool nameHolds(const JSONObject& o, const char* member, const std::vector<std::string>& needles) {
  auto name = o.stringValue(member);
  return name && !name->empty() && containsAny(unicodeLowercased(*name), needles);
}

// A scalar that joins the space before it into one character (combining marks, ZWJ).
bool joinsPrevious(std::string_view text, size_t at) {
  const std::optional<char32_t> scalar = scalarAt(text, at);
  if (!scalar || *scalar < 0x80 || *scalar > 0xFFFF) return false;
  const char32_t cp = *scalar;
  return (cp >= 0x300 && cp <= 0x36F) || (cp >= 0x1AB0 && cp <= 0x1AFF) ||
         (cp >= 0x1DC0 && cp <= 0x1DFF) || (cp >= 0x20D0 && cp <= 0x20FF) ||
         (cp >= 0xFE20 && cp <= 0xFE2F) || (cp >= 0xFE00 && cp <= 0xFE0F) || cp == 0x200D;
}

// Dated sorts before undated, then the later string first; -1 means a comes first and 0 means
// equal or both missing.
int compareDatesNewestFirst(const std::optional<std::string>& a,
                            const std::optional<std::string>& b) {
  if (a && !b) return -1;
  if (!a && b) return 1;
  if (a && b && *a != *b) return *a > *b ? -1 : 1;
  return 0;
}

// The members a meeting's row and its notes begin with.
JSONObject meetingHead(const IndexEntry& e) {
  const Meeting& m = e.meeting;
  return makeObject({{"id", m.id},
                     {"title", m.title},
                     {"date", optionalText(m.date)},
                     {"started_at", optionalText(m.startedAt)},
                     {"duration_sec", optionalNumber(m.durationSec)},
                     {"source", m.source},
                     {"visibility", e.visibility}});
}

const std::string kNoMatchList =
    "No meeting matched. Try fewer words, a wider date range, or search_transcripts for exact "
    "phrases";

}  // namespace

// --- Shared rules ---

bool isVisible(const IndexEntry& entry, const Access& access) {
  // Visibility depends on the entry's visibility, tags and date, all as Access::sees judges them.
  return access.sees(entry.visibility, entry.tags, entry.meeting.date);
}

// Splits on space, tab, LF and CR, dropping empty words; no text gives no words.
std::vector<std::string> queryWords(const std::optional<std::string>& text) {
  std::vector<std::string> words;
  if (!text) return words;
  const std::string& t = *text;
  std::string word;
  for (size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    bool separator = c == ' ' || c == '\t' || c == '\n' || c == '\r';
    if (c == '\r' && i + 1 < t.size() && t[i + 1] == '\n') {
      word += "\r\n";
      ++i;
      continue;
    }
    // A space followed by a combining mark or ZWJ stays inside the word, so the mark keeps a base
    // to join.
    if (c == ' ' && joinsPrevious(t, i + 1)) separator = false;
    if (separator) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// Newest date first, then newest start, then the index's own order, which keeps equal meetings in
// a fixed order.
bool meetingOrder(const IndexEntry& a, const IndexEntry& b) {
  if (int c = compareDatesNewestFirst(a.meeting.date, b.meeting.date)) return c < 0;
  if (int c = compareDatesNewestFirst(a.meeting.startedAt, b.meeting.startedAt)) return c < 0;
  return a.order < b.order;
}

// The row lists people by name only and counts decisions and open questions, 0 when the array is
// missing.
JSONObject meetingRow(const IndexEntry& e) {
  const Meeting& m = e.meeting;
  JSONArray people;
  for (const JSONObject& p : e.people()) {
    const JSON* name = p.get("name");
    people.push_back(name ? *name : JSON());
  }
  auto count = [&](const char* member) {
    const JSONArray* items = m.notes.arrayValue(member);
    return static_cast<int64_t>(items ? items->size() : 0);
  };
  JSONObject row = meetingHead(e);
  row.set("verdict", m.verdict);
  row.set("people", JSON(std::move(people)));
  row.set("tags", stringArray(e.tags));
  row.set("decision_count", JSON(count("decisions")));
  row.set("open_question_count", JSON(count("open_questions")));
  return row;
}

// Non-objects are returned unchanged. A non-numeric time gives a null clock, and when both "t" and
// "t_start" are present the "t_start" clock is written last and wins.
JSON withClock(JSON value) {
  JSONObject* o = value.asObject();
  if (!o) return value;
  for (const char* member : {"t", "t_start"}) {
    const JSON* t = o->get(member);
    if (!t) continue;
    std::optional<double> seconds;
    if (t->isInt()) seconds = static_cast<double>(*t->asInt());
    if (t->isDouble()) seconds = *t->asDouble();
    auto clock = seconds ? clockText(seconds) : std::nullopt;
    o->set("clock", optionalText(clock));
  }
  return value;
}

// Missing speaker or points give null and an empty array; each point gets a clock.
JSONObject viewpointJSON(const JSON& value) {
  const JSONObject* o = value.asObject();
  const JSON* speaker = o ? o->get("speaker") : nullptr;
  JSONArray points;
  if (const JSONArray* given = o ? o->arrayValue("points") : nullptr) {
    for (const JSON& p : *given) points.push_back(withClock(p));
  }
  return makeObject(
      {{"speaker", speaker ? *speaker : JSON()}, {"points", JSON(std::move(points))}});
}

// Clips a hit's text to 400 character units with "…" as the clipping mark.
std::string snippet(const std::string& text) {
  return clipText(text, 400, TextUnit::Character, "\u2026");
}

// --- Lookups and notes ---

const IndexEntry& Store::visibleEntry(const Access& access, const std::string& id) const {
  // An unknown id and a hidden one give the same error, so the reply does not reveal that a hidden
  // meeting exists.
  const IndexEntry* entry = index_->find(id);
  if (entry == nullptr || !isVisible(*entry, access)) {
    throw StoreError::lookup("No meeting with id '" + id +
                             "' is available to this client. Next step: call list_meetings to "
                             "get valid ids");
  }
  return *entry;
}

// Only checks: it throws the lookup error when the meeting is not visible.
void Store::visibleMeeting(const Access& access, const std::string& id) {
  visibleEntry(access, id);
}

// No note while at least one meeting is visible; otherwise the message explains whether client
// settings or agent settings hide them.
std::optional<std::string> Store::noVisibleMeetingsNote(const Access& access) const {
  for (const IndexEntry& e : index_->all()) {
    if (isVisible(e, access)) return std::nullopt;
  }
  // Non-agents, agents with no allowed visibilities, and agents with scope "all" that hide nothing
  // get the client message, since only clients settings can change their view.
  bool clientForm =
      !access.isAgent || access.allowed.empty() || (access.scope == "all" && !access.hidePrivate);
  if (clientForm) {
    return "No meetings are visible to this client. Its allowed visibilities are " +
           (access.allowed.empty() ? std::string("none") : quotedList(access.allowed)) +
           ". Next step: if this client should see them, change its entry under clients in "
           "mcp-config.json or mark specific meetings work/shared under visibility_overrides, "
           "then run the indexer";
  }
  return "No meetings are visible to this agent. Its allowed visibilities are " +
         quotedList(access.allowed) + ", its meeting scope is '" + access.scope + "'" +
         (access.hidePrivate ? " and meetings tagged private are hidden" : "") +
         ". Next step: if it should see more, the user widens this agent's scope in agents.json "
         "(Velto settings), tags meetings agents for the tagged scope, or changes its "
         "visibilities under clients in mcp-config.json";
}

// --- list_meetings ---

JSON Store::listMeetings(const Access& access, const ListMeetingsArguments& arguments) {
  const auto& [query, person, dateFrom, dateTo, limit] = arguments;
  JSONObject status = index_->indexFreshness(std::nullopt, now());
  std::vector<std::vector<std::string>> words;
  for (const std::string& w : queryWords(query)) words.push_back(lowerVariants(w));
  const bool personFilter = person && !person->empty();
  const std::vector<std::string> personVariants =
      personFilter ? lowerVariants(*person) : std::vector<std::string>();
  std::vector<const IndexEntry*> kept;
  for (const IndexEntry& e : index_->all()) {
    if (!isVisible(e, access) || !passesDates(e, dateFrom, dateTo)) continue;
    // Every query word must appear in the meeting's lower-cased body, which is what makes several
    // words narrow the list.
    if (!containsAll(e.bodyLower, words)) continue;
    if (personFilter) {
      // People's names only: member names such as "role" or "talk_sec" would match every
      // meeting.
      const std::vector<JSONObject> people = e.people();
      bool named = std::any_of(people.begin(), people.end(), [&](const JSONObject& p) {
        auto name = p.stringValue("name");
        return name && containsAny(asciiLowercased(*name), personVariants);
      });
      if (!named) continue;
    }
    kept.push_back(&e);
  }
  // Only the first take entries are ordered; the rest of kept stays unsorted and unused.
  size_t most =
      clampLimit(limit, ListMeetingsArguments::kDefaultLimit, ListMeetingsArguments::kMostLimit);
  size_t take = std::min(most, kept.size());
  std::partial_sort(kept.begin(), kept.begin() + static_cast<ptrdiff_t>(take), kept.end(),
                    [](const IndexEntry* a, const IndexEntry* b) { return meetingOrder(*a, *b); });
  JSONArray rows;
  for (size_t i = 0; i < take; ++i) rows.emplace_back(meetingRow(*kept[i]));
  JSONObject out;
  out.set("meetings", JSON(std::move(rows)));
  out.set("count", JSON(static_cast<int64_t>(take)));
  out.set("index", JSON(std::move(status)));
  // An empty list gets the no-visible-meetings note if it applies, else the generic no-match
  // advice.
  if (take == 0) out.set("note", JSON(noVisibleMeetingsNote(access).value_or(kNoMatchList)));
  return JSON(std::move(out));
}

// --- get_meeting ---

JSON Store::getMeeting(const Access& access, const GetMeetingArguments& arguments) {
  const auto& [id, sections] = arguments;
  JSONObject status = index_->indexFreshness(std::nullopt, now());
  const IndexEntry& e = visibleEntry(access, id);
  const Meeting& m = e.meeting;
  // Without a sections argument, every section is returned.
  static const std::vector<std::string> kAll = {
      "verdict", "summary", "decisions", "chapters", "viewpoints", "open_questions",
      "topics",  "quotes",  "people",    "digest",   "user_notes"};
  const std::vector<std::string>& wanted = sections ? *sections : kAll;
  auto want = [&](const char* name) {
    return std::find(wanted.begin(), wanted.end(), name) != wanted.end();
  };
  JSONObject out = meetingHead(e);
  out.set("tags", stringArray(e.tags));
  out.set("index", JSON(std::move(status)));
  if (want("verdict")) out.set("verdict", JSON(m.verdict));
  // Summary and user notes appear only when their value is truthy.
  for (const char* name : {"summary", "user_notes"}) {
    const JSON* v = m.notes.get(name);
    if (want(name) && v && v->isTruthy()) out.set(name, *v);
  }
  // An array section is left out when it is missing or empty; every item gets a clock.
  for (const char* name : {"decisions", "open_questions", "chapters", "topics", "quotes"}) {
    const JSONArray* items = m.notes.arrayValue(name);
    if (!want(name) || !items || items->empty()) continue;
    JSONArray clocked;
    for (const JSON& item : *items) clocked.push_back(withClock(item));
    out.set(name, JSON(std::move(clocked)));
  }
  if (const JSONArray* vps = m.notes.arrayValue("viewpoints");
      want("viewpoints") && vps && !vps->empty()) {
    JSONArray list;
    for (const JSON& v : *vps) list.emplace_back(viewpointJSON(v));
    out.set("viewpoints", JSON(std::move(list)));
  }
  if (want("people")) {
    JSONArray people;
    for (JSONObject& p : e.people()) people.emplace_back(std::move(p));
    out.set("people", JSON(std::move(people)));
  }
  // Digest times may be missing, and then both t and clock are null.
  if (want("digest") && !m.digest.empty()) {
    JSONArray digest;
    for (const Meeting::Digest& d : m.digest) {
      digest.emplace_back(makeObject({{"id", d.id},
                                      {"section", d.section},
                                      {"t", optionalNumber(d.t)},
                                      {"clock", optionalText(clockText(d.t))},
                                      {"text", d.text}}));
    }
    out.set("digest", JSON(std::move(digest)));
  }
  // The line count is always reported, whichever sections were asked for.
  out.set("transcript_lines", JSON(static_cast<int64_t>(e.lineCount())));
  if (m.source == "legacy") {
    out.set("note",
            JSON("Legacy meeting: decisions and viewpoints come from the written digest and "
                 "carry no timestamp. For evidence, use chapters (with times) or "
                 "search_transcripts / get_transcript"));
  }
  return JSON(std::move(out));
}

// --- get_transcript ---

JSON Store::getTranscript(const Access& access, const GetTranscriptArguments& arguments) {
  // Bindings follow the member order of GetTranscriptArguments.
  const auto& [id, fromSec, toSec, limit] = arguments;
  JSONObject status = index_->indexFreshness(std::nullopt, now());
  const IndexEntry& e = visibleEntry(access, id);
  size_t most =
      clampLimit(limit, GetTranscriptArguments::kDefaultLimit, GetTranscriptArguments::kMostLimit);
  std::vector<uint32_t> kept;
  // A meeting without a transcript yields no lines and the empty-range note.
  if (e.transcript) {
    const LineTexts& t = *e.transcript;
    std::vector<double> starts(t.size());
    // Both bounds are inclusive and compare line starts; starts is filled for every line so the
    // sort below can use it.
    t.forEachTime([&](size_t i, double tStart, std::optional<double>) {
      starts[i] = tStart;
      if (fromSec && tStart < *fromSec) return;
      if (toSec && tStart > *toSec) return;
      kept.push_back(static_cast<uint32_t>(i));
    });
    // Sorts by start time; the stable sort keeps transcript order for lines starting at the same
    // second.
    std::stable_sort(kept.begin(), kept.end(),
                     [&](uint32_t a, uint32_t b) { return starts[a] < starts[b]; });
  }
  JSONArray lines;
  // At most `most` lines are returned, and "truncated" reports whether the range held more.
  for (size_t k = 0; k < kept.size() && k < most; ++k) {
    const LineTexts& t = *e.transcript;
    size_t i = kept[k];
    lines.emplace_back(makeObject({{"line_id", std::string(t.id(i))},
                                   {"t_start", t.tStart(i)},
                                   {"t_end", optionalNumber(t.tEnd(i))},
                                   {"clock", optionalText(clockText(t.tStart(i)))},
                                   {"speaker", t.speaker(i)},
                                   {"text", t.text(i)}}));
  }
  int64_t count = static_cast<int64_t>(lines.size());
  JSONObject out = makeObject({{"id", id},
                               {"title", e.meeting.title},
                               {"date", optionalText(e.meeting.date)},
                               {"lines", JSON(std::move(lines))},
                               {"count", JSON(count)},
                               {"truncated", JSON(kept.size() > most)},
                               {"index", JSON(std::move(status))}});
  if (count == 0) {
    out.set("note", JSON("This meeting has no transcript lines in that range. Legacy meetings "
                         "marked raw may have none; try get_meeting for the digest"));
  }
  return JSON(std::move(out));
}

// --- get_person ---

JSON Store::getPerson(const Access& access, const GetPersonArguments& arguments) {
  const auto& [name, dateFrom, dateTo] = arguments;
  // A name of only whitespace would match every meeting, so it is refused.
  if (trimWhitespaceAndNewlines(name).empty()) throw StoreError::value("name is empty");
  JSONObject status = index_->indexFreshness(std::nullopt, now());
  const std::vector<std::string> asciiNeedles = lowerVariants(name);
  std::vector<const IndexEntry*> candidates;
  for (const IndexEntry& e : index_->all()) {
    if (!isVisible(e, access) || !passesDates(e, dateFrom, dateTo)) continue;
    // A cheap ASCII filter over the whole people text; the exact name test follows per meeting.
    if (containsAny(peopleText(e), asciiNeedles)) candidates.push_back(&e);
  }
  // Undated meetings first, then oldest date first, then index order, so the trend reads forward
  // in time.
  std::sort(candidates.begin(), candidates.end(), [](const IndexEntry* a, const IndexEntry* b) {
    const auto& da = a->meeting.date;
    const auto& db = b->meeting.date;
    if (da != db) return !da || (db && *da < *db);
    return a->order < b->order;
  });
  const std::vector<std::string> needles = fullLowerVariants(name);
  double total = 0;
  JSONArray rows, trend;
  for (const IndexEntry* e : candidates) {
    const Meeting& m = e->meeting;
    const std::vector<JSONObject> people = e->people();
    // The first person whose name contains the searched name is taken; a meeting that passed the
    // coarse filter only on member text is skipped.
    auto person = std::find_if(people.begin(), people.end(),
                               [&](const JSONObject& p) { return nameHolds(p, "name", needles); });
    if (person == people.end()) continue;
    // Only meetings where the person has a numeric talk_sec add to the total.
    if (auto talk = person->numberValue("talk_sec")) total += *talk;
    JSONArray viewpoints;
    if (const JSONArray* vps = m.notes.arrayValue("viewpoints")) {
      for (const JSON& v : *vps) {
        const JSONObject* o = v.asObject();
        // Viewpoints are kept for every speaker whose name contains the searched name, with clocks
        // added to each point.
        if (!o || !nameHolds(*o, "speaker", needles)) continue;
        if (const JSONArray* points = o->arrayValue("points")) {
          for (const JSON& p : *points) viewpoints.push_back(withClock(p));
        }
      }
    }
    JSONArray decisions;
    if (const JSONArray* ds = m.notes.arrayValue("decisions")) {
      for (const JSON& d : *ds) {
        const JSONObject* o = d.asObject();
        if (o && nameHolds(*o, "owner", needles)) decisions.push_back(withClock(d));
      }
    }
    auto member = [&](const char* key) {
      const JSON* v = person->get(key);
      return v ? *v : JSON();
    };
    rows.emplace_back(makeObject({{"meeting_id", m.id},
                                  {"title", m.title},
                                  {"date", optionalText(m.date)},
                                  {"name_in_meeting", member("name")},
                                  {"role", member("role")},
                                  {"talk_sec", member("talk_sec")},
                                  {"talk_share", member("talk_share")},
                                  {"viewpoints", JSON(std::move(viewpoints))},
                                  {"decisions_owned", JSON(std::move(decisions))}}));
    trend.emplace_back(makeObject({{"date", optionalText(m.date)},
                                   {"meeting_id", m.id},
                                   {"talk_share", member("talk_share")}}));
  }
  int64_t count = static_cast<int64_t>(rows.size());
  // The total is rounded to one decimal: 123.456 gives 1234.56, nearbyint gives 1235, and the
  // result is 123.5.
  JSONObject out = makeObject({{"name", name},
                               {"meetings", JSON(std::move(rows))},
                               {"meeting_count", JSON(count)},
                               {"total_talk_sec", JSON(std::nearbyint(total * 10) / 10)},
                               {"talk_share_trend", JSON(std::move(trend))},
                               {"index", JSON(std::move(status))}});
  if (count == 0) {
    out.set("note", JSON(noVisibleMeetingsNote(access).value_or(
                        "Nobody by that name in the visible meetings. Names are as written in "
                        "each meeting; try a shorter part of the name")));
  }
  return JSON(std::move(out));
}

// --- search_transcripts ---

namespace {

// One search hit: a transcript line or a digest item of a meeting, with rid as the last
// tie-breaker, the line index for lines and lineCount plus the item index for digest items.
struct Hit {
  const IndexEntry* e;
  bool digest;
  uint32_t item;  // line or digest item
  std::optional<double> t;
  int64_t rid;
};

// Whether a comes before b: newest meeting first, then untimed before timed, earlier first.
bool hitOrder(const Hit& a, const Hit& b) {
  if (int c = compareDatesNewestFirst(a.e->meeting.date, b.e->meeting.date)) return c < 0;
  if (a.t.has_value() != b.t.has_value()) return !a.t.has_value();
  if (a.t && *a.t != *b.t) return *a.t < *b.t;
  if (a.e->order != b.e->order) return a.e->order < b.e->order;
  return a.rid < b.rid;
}

// Digest hits carry a section and a null speaker; transcript hits carry a speaker and a null
// section.
JSONObject hitJSON(const Hit& h) {
  const Meeting& m = h.e->meeting;
  JSON lineId, speaker, section;
  std::string text;
  if (h.digest) {
    const Meeting::Digest& d = m.digest[h.item];
    lineId = JSON(d.id);
    section = JSON(d.section);
    text = d.text;
  } else {
    const LineTexts& t = *h.e->transcript;
    lineId = JSON(std::string(t.id(h.item)));
    speaker = JSON(t.speaker(h.item));
    text = t.text(h.item);
  }
  return makeObject({{"meeting_id", m.id},
                     {"meeting_title", m.title},
                     {"date", optionalText(m.date)},
                     {"kind", JSON(h.digest ? "digest" : "transcript")},
                     {"line_id", lineId},
                     {"t_start", optionalNumber(h.t)},
                     {"clock", optionalText(clockText(h.t))},
                     {"speaker", speaker},
                     {"section", section},
                     {"text", JSON(snippet(text))}});
}

// No words matches everything; with words, empty text never matches.
bool matchesAll(const std::vector<std::vector<std::string>>& wordVariants,
                const std::string& text) {
  if (wordVariants.empty()) return true;
  if (text.empty()) return false;
  return containsAll(unicodeLowercased(text), wordVariants);
}

bool speakerMatches(const std::optional<std::string>& speaker,
                    const std::vector<std::string>& needles) {
  if (!speaker || speaker->empty()) return false;
  return containsAny(unicodeLowercased(*speaker), needles);
}

struct NotesField {
  const char* section;
  JSONObject item;
  std::optional<std::string> speaker;
};

// Flattens a meeting's notes into searchable fields, each with its section name and the speaker or
// owner used for the speaker filter. The verdict is always included, so with query words an empty
// verdict simply fails to match.
std::vector<NotesField> notesFields(const Meeting& m) {
  std::vector<NotesField> out;
  const JSONObject& notes = m.notes;
  out.push_back({"verdict", makeObject({{"text", m.verdict}}), std::nullopt});
  for (const char* name : {"summary", "user_notes"}) {
    const JSON* v = notes.get(name);
    if (v && v->isTruthy()) out.push_back({name, makeObject({{"text", *v}}), std::nullopt});
  }
  auto objects = [&](const char* name, bool needTruthy) {
    std::vector<const JSONObject*> items;
    const JSON* v = notes.get(name);
    // Quotes need a truthy array, the other sections any array; non-object items are skipped.
    if (!v || !v->isArray() || (needTruthy && !v->isTruthy())) return items;
    for (const JSON& item : *v->asArray()) {
      if (const JSONObject* o = item.asObject()) items.push_back(o);
    }
    return items;
  };
  for (const JSONObject* o : objects("quotes", true)) {
    out.push_back({"quotes", *o, o->stringValue("speaker")});
  }
  for (const JSONObject* o : objects("decisions", false)) {
    out.push_back({"decisions", *o, o->stringValue("owner")});
  }
  for (const JSONObject* o : objects("open_questions", false)) {
    out.push_back({"open_questions", *o, std::nullopt});
  }
  for (const JSONObject* o : objects("chapters", false)) {
    // A chapter's text joins its truthy title and result with one space, writing non-strings as
    // JSON.
    std::string text;
    for (const char* part : {"title", "result"}) {
      const JSON* v = o->get(part);
      if (!v || !v->isTruthy()) continue;
      if (!text.empty()) text += ' ';
      text += v->isString() ? *v->asString() : writeJSON(*v);
    }
    const JSON* t = o->get("t_start");
    const JSON* line = o->get("line");
    out.push_back(
        {"chapters",
         makeObject({{"text", text}, {"t", t ? *t : JSON()}, {"line", line ? *line : JSON()}}),
         std::nullopt});
  }
  for (const JSONObject* vp : objects("viewpoints", false)) {
    const JSONArray* points = vp->arrayValue("points");
    if (!points) continue;
    for (const JSON& p : *points) {
      if (const JSONObject* o = p.asObject()) {
        // Each point of a viewpoint becomes its own field and takes the viewpoint's speaker.
        out.push_back({"viewpoints", *o, vp->stringValue("speaker")});
      }
    }
  }
  return out;
}

}  // namespace

// Uses two forms of each word: ASCII-lower variants to filter meetings by their body, and the
// Unicode-lower word plus its Traditional form to match each field's text.
JSONArray Store::notesHits(const Access& access, const std::vector<std::string>& words,
                           const OptText& speaker, const OptText& dateFrom, const OptText& dateTo,
                           size_t limit) const {
  std::vector<std::vector<std::string>> bodyWords;
  std::vector<std::vector<std::string>> wordVariants;
  for (const std::string& w : words) {
    bodyWords.push_back(lowerVariants(w));
    std::vector<std::string> variants = {unicodeLowercased(w)};
    std::string traditional = toTraditional(w);
    // The Traditional form is added only when the conversion gives something different.
    if (!traditional.empty() && traditional != w)
      variants.push_back(unicodeLowercased(traditional));
    wordVariants.push_back(std::move(variants));
  }
  std::vector<const IndexEntry*> candidates;
  for (const IndexEntry& e : index_->all()) {
    if (isVisible(e, access) && passesDates(e, dateFrom, dateTo) &&
        containsAll(e.bodyLower, bodyWords)) {
      candidates.push_back(&e);
    }
  }
  std::sort(candidates.begin(), candidates.end(),
            [](const IndexEntry* a, const IndexEntry* b) { return meetingOrder(*a, *b); });
  const std::vector<std::string> needles =
      speaker ? fullLowerVariants(*speaker) : std::vector<std::string>();
  JSONArray hits;
  // A limit of 0 returns no hits.
  if (limit == 0) return hits;
  for (const IndexEntry* e : candidates) {
    const Meeting& m = e->meeting;
    for (const NotesField& f : notesFields(m)) {
      std::string text = f.item.stringValue("text").value_or("");
      if (!matchesAll(wordVariants, text)) continue;
      // With a speaker filter, fields without a speaker or owner, such as open questions and
      // chapters, drop out.
      if (speaker && !speakerMatches(f.speaker, needles)) continue;
      const JSON* t = f.item.get("t");
      const JSON* line = f.item.get("line");
      std::optional<double> seconds;
      // The numeric time only feeds the clock; t_start is returned exactly as stored.
      if (t && t->isInt()) seconds = static_cast<double>(*t->asInt());
      if (t && t->isDouble()) seconds = *t->asDouble();
      hits.emplace_back(makeObject({{"meeting_id", m.id},
                                    {"meeting_title", m.title},
                                    {"date", optionalText(m.date)},
                                    {"kind", "notes"},
                                    {"line_id", line ? *line : JSON()},
                                    {"t_start", t ? *t : JSON()},
                                    {"clock", optionalText(clockText(seconds))},
                                    {"speaker", optionalText(f.speaker)},
                                    {"section", f.section},
                                    {"text", JSON(snippet(text))}}));
      // Stops as soon as the limit is reached, so later meetings are never scanned.
      if (hits.size() >= limit) return hits;
    }
  }
  return hits;
}

JSON Store::searchTranscripts(const Access& access, const SearchTranscriptsArguments& arguments) {
  // Bindings follow the member order of SearchTranscriptsArguments.
  const auto& [query, speaker, dateFrom, dateTo, limit, includeDigest, readTranscripts] = arguments;
  std::vector<std::string> words = queryWords(query);
  if (words.empty()) {
    throw StoreError::value("query is empty. Pass one or more words, for example 押金 or 電輔車");
  }
  JSONObject status = index_->indexFreshness(std::nullopt, now());
  const size_t most = clampLimit(limit, SearchTranscriptsArguments::kDefaultLimit,
                                 SearchTranscriptsArguments::kMostLimit);
  JSONArray hits;
  // Lines and digests are searched when the agent may read transcripts or asked for digests;
  // otherwise only notes fields are searched.
  if (readTranscripts || includeDigest) {
    std::vector<std::vector<std::string>> variants;
    for (const std::string& w : words) variants.push_back(lowerVariants(w));
    // The word whose shortest form is longest narrows the lines fastest.
    size_t lead = 0;
    auto shortest = [](const std::vector<std::string>& v) {
      size_t n = SIZE_MAX;
      for (const std::string& s : v) n = std::min(n, s.size());
      return n;
    };
    for (size_t w = 1; w < variants.size(); ++w) {
      if (shortest(variants[w]) > shortest(variants[lead])) lead = w;
    }
    const std::vector<std::string> speakerVariants =
        speaker ? lowerVariants(*speaker) : std::vector<std::string>();

    std::vector<const IndexEntry*> candidates;
    for (const IndexEntry& e : index_->all()) {
      if (isVisible(e, access) && passesDates(e, dateFrom, dateTo)) candidates.push_back(&e);
    }
    // Newest meetings first, so that once the best hits are held no older meeting can
    // displace them.
    std::sort(candidates.begin(), candidates.end(), [](const IndexEntry* a, const IndexEntry* b) {
      // Only the date orders meetings here; hitOrder breaks finer ties when hits are compared.
      return compareDatesNewestFirst(a->meeting.date, b->meeting.date) < 0;
    });
    // With hitOrder as the comparator, the top of the queue is the held hit that sorts last, the
    // one to drop first.
    auto worse = [](const Hit& a, const Hit& b) { return hitOrder(a, b); };
    std::priority_queue<Hit, std::vector<Hit>, decltype(worse)> best(worse);
    // Fills up to `most` hits, then replaces the worst held hit only when the new one sorts before
    // it.
    auto offer = [&](const Hit& h) {
      if (best.size() < most) {
        best.push(h);
      } else if (hitOrder(h, best.top())) {
        best.pop();
        best.push(h);
      }
    };
    std::vector<uint32_t> found, more, merged;
    for (const IndexEntry* e : candidates) {
      // Once the queue is full and its worst hit is from a newer meeting, every hit of this
      // meeting and of all later, older ones would sort after it.
      if (best.size() == most &&
          compareDatesNewestFirst(best.top().e->meeting.date, e->meeting.date) < 0) {
        break;
      }
      if (readTranscripts && e->transcript && e->transcript->size() > 0) {
        const LineTexts& t = *e->transcript;
        found.clear();
        // Collects lines containing any form of the lead word; set_union needs both lists in
        // ascending order and keeps each line once.
        for (const std::string& v : variants[lead]) {
          t.linesContaining(v, more);
          merged.clear();
          std::set_union(found.begin(), found.end(), more.begin(), more.end(),
                         std::back_inserter(merged));
          found.swap(merged);
        }
        // Speakers are checked once per distinct speaker, and each line is then tested through its
        // speaker index.
        std::vector<bool> speakerOk;
        if (speaker) {
          for (const std::string& s : t.speakersLower()) {
            speakerOk.push_back(containsAny(s, speakerVariants));
          }
        }
        for (uint32_t i : found) {
          if (speaker && !speakerOk[t.speakerIndex(i)]) continue;
          // The lead word only narrowed the lines; every word must still appear in the lower-cased
          // line.
          if (!containsAll(t.lower(i), variants)) continue;
          offer(Hit{e, false, i, t.tStart(i), static_cast<int64_t>(i)});
        }
      }
      // Digest items have no speaker, so a speaker filter excludes them.
      if (includeDigest && !speaker) {
        const auto& digest = e->meeting.digest;
        for (size_t j = 0; j < digest.size(); ++j) {
          if (!containsAll(e->digestLower[j], variants)) continue;
          offer(Hit{e, true, static_cast<uint32_t>(j), digest[j].t,
                    static_cast<int64_t>(e->lineCount() + j)});
        }
      }
    }
    std::vector<Hit> sorted;
    // Pops come out worst first, so reversing gives best first.
    while (!best.empty()) {
      sorted.push_back(best.top());
      best.pop();
    }
    std::reverse(sorted.begin(), sorted.end());
    for (const Hit& h : sorted) hits.emplace_back(hitJSON(h));
    // Notes hits fill the remaining room only for an agent that cannot read transcripts.
    if (!readTranscripts && hits.size() < most) {
      for (JSON& h : notesHits(access, words, speaker, dateFrom, dateTo, most - hits.size())) {
        hits.push_back(std::move(h));
      }
    }
  } else {
    hits = notesHits(access, words, speaker, dateFrom, dateTo, most);
  }
  int64_t count = static_cast<int64_t>(hits.size());
  JSONObject out = makeObject({{"query", query},
                               {"hits", JSON(std::move(hits))},
                               {"count", JSON(count)},
                               {"index", JSON(std::move(status))}});
  // Tells the caller that raw lines were left out, so an empty result is not taken as absence from
  // the transcript.
  if (!readTranscripts) {
    out.set("transcripts_searched", JSON(false));
    out.set("transcripts_note",
            JSON("Transcript lines were not searched: this agent may read notes and digests "
                 "only. Hits are kind notes or digest. To search raw lines the user turns on "
                 "read_transcripts for this agent"));
  }
  if (count == 0) {
    out.set("note", JSON(noVisibleMeetingsNote(access).value_or(
                        "No line matched. Try a shorter word, the Simplified or Traditional "
                        "form, or drop the speaker filter")));
  }
  return JSON(std::move(out));
}

}  // namespace velto
