/*
 * Turns one web meeting's JSON into a Meeting record, and reads the web service's time texts as a
 * local day. meetingFromWeb numbers the transcript lines, fills in missing line ends, and ties
 * each decision, open question, quote and chapter to a line id by its time. Speakers with a name
 * give the viewpoints and the people list. parseWebDate tries RFC 3339 with and then without a
 * fraction, then four local wall-clock forms, and otherwise takes the first ISO date match in the
 * text.
 */
#include <algorithm>
#include <cctype>
#include <ctime>

#include "base/Pattern.h"
#include "base/TextNorm.h"
#include "index/Cloud.h"
#include "index/Sources.h"

namespace velto {
namespace {

// Keeps only the object entries of the array under key, so strings or numbers mixed into it are
// skipped; with no array there the list is empty.
std::vector<const JSONObject*> objectsOf(const JSONObject& web, std::string_view key) {
  std::vector<const JSONObject*> objects;
  if (const JSONArray* items = web.arrayValue(key))
    for (const JSON& item : *items)
      if (const JSONObject* object = item.asObject()) objects.push_back(object);
  return objects;
}

// Copies the value under key, or JSON null when the key is absent, so the built object always has
// the member.
JSON orNull(const JSONObject& object, std::string_view key) {
  const JSON* value = object.get(key);
  return value != nullptr ? *value : JSON(nullptr);
}

// The last line that starts at most half a second after t, or the first line
// when every line starts later.
std::string webLineAt(double t, const std::vector<Meeting::Line>& lines) {
  // Needs a non-empty transcript, which each caller checks. The loop stops at the first line that
  // starts too late. Example: lines start at 0, 4 and 9; t 8.6 allows up to 9.1 and gives L3,
  // while t 8 allows up to 8.5 and gives L2.
  std::string result = lines.front().id;
  for (const Meeting::Line& line : lines) {
    if (line.tStart > t + 0.5) break;
    result = line.id;
  }
  return result;
}

// Takes the first line starting no earlier than half a second before the chapter, else the last
// line. Example: starts 0, 4 and 9 with tStart 4.3 give L2; tStart 20 gives L3.
std::string webChapterLine(double tStart, const std::vector<Meeting::Line>& lines) {
  for (const Meeting::Line& line : lines)
    if (line.tStart >= tStart - 0.5) return line.id;
  return lines.back().id;
}

// A present "t" key wins even when it holds no number: t is then none and "t_start" is not read.
// Extras are set after text, t and line, so an extra with the same key replaces that member.
JSONObject webNotesItem(const JSONObject& x, const std::vector<Meeting::Line>& lines,
                        std::vector<std::pair<std::string, JSON>> extras) {
  std::optional<double> t;
  if (x.contains("t"))
    t = numberOf(x.get("t"));
  else
    t = numberOf(x.get("t_start"));
  // line is null when the item has no time or the meeting has no transcript.
  JSONObject item =
      makeObject({{"text", x.stringValue("text").value_or("")},
                  {"t", t ? JSON(*t) : JSON(nullptr)},
                  {"line", t && !lines.empty() ? JSON(webLineAt(*t, lines)) : JSON(nullptr)}});
  for (auto& [key, value] : extras) item.set(key, std::move(value));
  return item;
}

JSONObject webChapter(const JSONObject& x, const std::vector<Meeting::Line>& lines) {
  const std::optional<double> tStart = numberOf(x.get("t_start"));
  const std::optional<double> tEnd = numberOf(x.get("t_end"));
  JSONObject chapter = makeObject({{"title", x.stringValue("title").value_or("")},
                                   {"result", orNull(x, "result")},
                                   {"summary", orNull(x, "summary")}});
  // Set one by one: GCC 12 warns wrongly about conditional temporaries in one list here.
  chapter.set("t_start", tStart ? JSON(*tStart) : JSON(nullptr));
  chapter.set("t_end", tEnd ? JSON(*tEnd) : JSON(nullptr));
  // A chapter is tied to the line at or after its start, whereas notes items use the last line
  // before their time.
  chapter.set("line",
              tStart && !lines.empty() ? JSON(webChapterLine(*tStart, lines)) : JSON(nullptr));
  return chapter;
}

// Reads exactly `width` ASCII digits at pos.
bool digits(const std::string& text, size_t& pos, size_t width, int& out) {
  if (pos + width > text.size()) return false;
  int value = 0;
  for (size_t i = 0; i < width; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  out = value;
  pos += width;
  return true;
}

bool literal(const std::string& text, size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool isLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

bool validDate(int year, int month, int day) {
  static const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  // Day 29 of February passes only in a leap year; day 31 of April fails.
  return day <= lengths[month - 1] + (month == 2 && isLeap(year) ? 1 : 0);
}

bool validTime(int hour, int minute, int second) {
  // A seconds value of 60 fails, so a leap-second reading is not accepted.
  return hour >= 0 && hour < 24 && minute >= 0 && minute < 60 && second >= 0 && second < 60;
}

// Days from 1970-01-01 to a Gregorian date, counted with years starting in March so that the leap
// day ends the year. Check: 1970-01-01 becomes year 1969, month offset 306 days, doe 135080; era 4
// times 146097 plus that is 719468, minus 719468 gives 0.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

struct Fields {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

bool readDate(const std::string& text, size_t& pos, Fields& f) {
  return digits(text, pos, 4, f.year) && literal(text, pos, '-') && digits(text, pos, 2, f.month) &&
         literal(text, pos, '-') && digits(text, pos, 2, f.day) &&
         validDate(f.year, f.month, f.day);
}

bool readTime(const std::string& text, size_t& pos, Fields& f) {
  return digits(text, pos, 2, f.hour) && literal(text, pos, ':') &&
         digits(text, pos, 2, f.minute) && literal(text, pos, ':') &&
         digits(text, pos, 2, f.second) && validTime(f.hour, f.minute, f.second);
}

// Consumes every digit that follows the dot, then fails if their count is outside minDigits to
// maxDigits.
bool readFraction(const std::string& text, size_t& pos, size_t minDigits, size_t maxDigits) {
  if (!literal(text, pos, '.')) return false;
  size_t count = 0;
  while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) ++pos, ++count;
  return count >= minDigits && count <= maxDigits;
}

// RFC 3339: date "T" time, optional fraction, then "Z" or a signed offset with a colon.
std::optional<Clock::time_point> internetDateTime(const std::string& text, bool withFraction) {
  size_t pos = 0;
  Fields f;
  if (!readDate(text, pos, f) || !literal(text, pos, 'T') || !readTime(text, pos, f))
    return std::nullopt;
  if (withFraction && !readFraction(text, pos, 1, 9)) return std::nullopt;
  int offsetMinutes = 0;
  // "Z" leaves the offset at zero.
  if (literal(text, pos, 'Z')) {
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const int sign = text[pos] == '-' ? -1 : 1;
    ++pos;
    int hours = 0, minutes = 0;
    if (!digits(text, pos, 2, hours) || !literal(text, pos, ':') ||
        !digits(text, pos, 2, minutes) || hours > 23 || minutes > 59)
      return std::nullopt;
    // The offset is subtracted below: 12:00:00+02:00 gives 120 minutes and the instant 10:00:00
    // UTC.
    offsetMinutes = sign * (hours * 60 + minutes);
  } else {
    return std::nullopt;
  }
  // Any trailing text after the zone makes the whole text fail.
  if (pos != text.size()) return std::nullopt;
  const int64_t seconds =
      daysFromCivil(f.year, static_cast<unsigned>(f.month), static_cast<unsigned>(f.day)) * 86400 +
      f.hour * 3600 + f.minute * 60 + f.second - offsetMinutes * 60;
  return Clock::time_point(std::chrono::seconds(seconds));
}

// A wall-clock reading in the process's time zone.
std::optional<Clock::time_point> localTime(const Fields& f) {
  // tm_isdst -1 lets mktime decide whether daylight saving applies to that wall time.
  std::tm tm{};
  tm.tm_year = f.year - 1900;
  tm.tm_mon = f.month - 1;
  tm.tm_mday = f.day;
  tm.tm_hour = f.hour;
  tm.tm_min = f.minute;
  tm.tm_sec = f.second;
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  // mktime's failure value -1 is also the real second before the epoch, so a -1 is accepted only
  // for a 1969 or 1970 date.
  if (t == static_cast<std::time_t>(-1) && !(f.year == 1969 || f.year == 1970)) return std::nullopt;
  return Clock::from_time_t(t);
}

// form 0 is date T time, 1 is date, space, time, 2 is date T time with exactly six fraction
// digits, and any other form is the date alone, read as local midnight since the time fields stay
// 0.
std::optional<Clock::time_point> localPattern(const std::string& text, int form) {
  size_t pos = 0;
  Fields f;
  if (!readDate(text, pos, f)) return std::nullopt;
  switch (form) {
    case 0:
      if (!literal(text, pos, 'T') || !readTime(text, pos, f)) return std::nullopt;
      break;
    case 1:
      if (!literal(text, pos, ' ') || !readTime(text, pos, f)) return std::nullopt;
      break;
    case 2:
      if (!literal(text, pos, 'T') || !readTime(text, pos, f) || !readFraction(text, pos, 6, 6))
        return std::nullopt;
      break;
    default:
      break;
  }
  if (pos != text.size()) return std::nullopt;
  return localTime(f);
}

}  // namespace

std::optional<std::string> parseWebDate(const std::string& text) {
  std::optional<Clock::time_point> time = internetDateTime(text, true);
  if (!time) time = internetDateTime(text, false);
  for (int form = 0; !time && form < 4; ++form) time = localPattern(text, form);
  // An exact reading is given as its local day by localDay.
  if (time) return localDay(*time);
  // This last fallback joins the first match's three groups with hyphens and does not check the
  // date.
  if (auto groups = firstMatchGroups(text, isoDatePattern()))
    return (*groups)[1] + "-" + (*groups)[2] + "-" + (*groups)[3];
  return std::nullopt;
}

Meeting meetingFromWeb(const JSONObject& web) {
  Meeting meeting;
  // An absent id gives an empty webId, so meeting.id becomes "cloud-" and cloudId is empty.
  const std::string webId = asciiLowercased(web.stringValue("id").value_or(""));

  int n = 0;
  for (const JSONObject* x : objectsOf(web, "transcript")) {
    Meeting::Line line;
    // Ids run L1, L2 in transcript order, counting only object entries.
    line.id = "L" + std::to_string(++n);
    // "t" is used when present, else "t_start"; a missing or non-number time becomes 0.
    line.tStart = x->contains("t") ? numberOf(x->get("t")).value_or(0)
                                   : numberOf(x->get("t_start")).value_or(0);
    line.tEnd = numberOf(x->get("t_end"));
    line.speaker = x->nonEmptyStringValue("speaker").value_or("?");
    line.text = x->stringValue("text").value_or("");
    meeting.lines.push_back(std::move(line));
  }
  // Fills only ends that are missing: speech length is guessed at 0.3 s per grapheme, at least 3
  // s, and capped at the next line's start. Example: 11 graphemes give 3.3 s; a line at 10 with
  // the next at 12 ends at 12. The last line ends at most 3 s after its start, and an earlier next
  // start clamps the end to the line's own start.
  for (size_t i = 0; i < meeting.lines.size(); ++i) {
    Meeting::Line& line = meeting.lines[i];
    if (line.tEnd) continue;
    const double next =
        i + 1 < meeting.lines.size() ? meeting.lines[i + 1].tStart : line.tStart + 3;
    const double estimate = std::max(static_cast<double>(graphemeCount(line.text)) * 0.3, 3.0);
    double end = std::min(line.tStart + estimate, next);
    if (end < line.tStart) end = line.tStart;
    line.tEnd = end;
  }

  // Speakers without a name are left out of both viewpoints and people.
  std::vector<const JSONObject*> named;
  for (const JSONObject* speaker : objectsOf(web, "speakers"))
    if (speaker->nonEmptyStringValue("name")) named.push_back(speaker);

  JSONArray viewpoints;
  for (const JSONObject* speaker : named) {
    JSONArray points;
    if (const JSONArray* items = speaker->arrayValue("viewpoints")) {
      for (const JSON& item : *items) {
        std::optional<std::string> text;
        // A viewpoint may be a plain string or an object with "text"; empty ones are skipped, a
        // speaker left with none gets no entry, and no point carries a time or line.
        if (const std::string* s = item.asString())
          text = *s;
        else if (const JSONObject* o = item.asObject())
          text = o->stringValue("text");
        if (!text || text->empty()) continue;
        points.push_back(makeObject({{"text", *text}, {"t", nullptr}, {"line", nullptr}}));
      }
    }
    if (!points.empty())
      viewpoints.push_back(
          makeObject({{"speaker", *speaker->stringValue("name")}, {"points", points}}));
  }

  // verdict keeps an empty string, unlike summary and user_notes, which become null when empty.
  const std::optional<std::string> verdict = web.stringValue("verdict");
  const std::optional<std::string> summary = web.nonEmptyStringValue("summary");
  const std::optional<std::string> userNotes = web.nonEmptyStringValue("user_notes");
  JSONArray decisions, questions, chapters, quotes;
  for (const JSONObject* x : objectsOf(web, "decisions")) {
    auto owner = x->nonEmptyStringValue("owner");
    decisions.push_back(
        webNotesItem(*x, meeting.lines, {{"owner", owner ? JSON(*owner) : JSON(nullptr)}}));
  }
  for (const JSONObject* x : objectsOf(web, "open_questions"))
    questions.push_back(webNotesItem(
        *x, meeting.lines, {{"next", orNull(*x, "next")}, {"positions", orNull(*x, "positions")}}));
  for (const JSONObject* x : objectsOf(web, "chapters"))
    chapters.push_back(webChapter(*x, meeting.lines));
  for (const JSONObject* x : objectsOf(web, "quotes")) {
    auto speaker = x->nonEmptyStringValue("speaker");
    quotes.push_back(
        webNotesItem(*x, meeting.lines, {{"speaker", speaker ? JSON(*speaker) : JSON(nullptr)}}));
  }
  meeting.notes = makeObject({{"verdict", verdict.value_or("")},
                              {"summary", summary ? JSON(*summary) : JSON(nullptr)},
                              {"user_notes", userNotes ? JSON(*userNotes) : JSON(nullptr)},
                              {"decisions", decisions},
                              {"open_questions", questions},
                              {"chapters", chapters},
                              {"viewpoints", viewpoints},
                              {"quotes", quotes},
                              {"topics", JSONArray{}}});

  std::vector<Sources::Person> persons;
  for (const JSONObject* speaker : named)
    persons.push_back({*speaker->stringValue("name"), speaker->stringValue("role")});
  meeting.people = Sources::peopleStats(meeting.lines, persons);
  // Without transcript lines there is no talk time to count, so talk_sec and talk_share are set to
  // null.
  if (meeting.lines.empty())
    for (JSONObject& person : meeting.people) {
      person.set("talk_sec", nullptr);
      person.set("talk_share", nullptr);
    }

  const std::optional<std::string> startedAt = web.nonEmptyStringValue("started_at");
  meeting.id = "cloud-" + webId;
  meeting.source = "cloud";
  // Order: "title", then "title_suggestion", then "Untitled", each skipped when empty.
  meeting.title = web.nonEmptyStringValue("title").value_or(
      web.nonEmptyStringValue("title_suggestion").value_or("Untitled"));
  meeting.date = parseWebDate(web.stringValue("started_at").value_or(""));
  // startedAt keeps the service's raw text and falls back to the parsed day only when that text is
  // missing or empty.
  meeting.startedAt = startedAt ? startedAt : meeting.date;
  meeting.durationSec = numberOf(web.get("duration_sec"));
  meeting.verdict = verdict.value_or("");
  meeting.cloudId = webId;
  return meeting;
}

}  // namespace velto
