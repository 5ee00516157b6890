// The reader of "recordings" and "imported" meetings: the main JSON file (notes.json by
// default) and the session.json beside it. Lenient: only a main file that is not a JSON
// object is an error.
#include <chrono>
#include <unordered_map>

#include "base/Pattern.h"
#include "index/ReadFiles.h"
#include "index/Sources.h"
#include "json/DataObject.h"

namespace velto::Sources {

namespace fs = std::filesystem;

namespace {

using LineStarts = std::unordered_map<std::string, double>;

// Lets an absent object, such as a missing session, be read like one with no such key.
std::optional<std::string> nonEmptyString(const JSONObject* object, std::string_view key) {
  return object ? object->nonEmptyStringValue(key) : std::nullopt;
}

JSON valueOr(const JSONObject& item, std::string_view key, JSON fallback) {
  const JSON* value = item.get(key);
  return value ? *value : fallback;
}

// A note points at a line only when that id is among the known line starts; any other id, or none,
// becomes a null reference.
JSON lineReference(const std::optional<std::string>& id, const LineStarts& starts) {
  if (id && starts.count(*id)) return JSON(*id);
  return JSON();
}

// The line id comes from "line", else "start_line". The time comes from "t" (or "t_start" when "t"
// is absent) and falls back to the line's start: {"t": null, "line": "L3"} with L3 starting at
// 12.5 gives t 12.5.
JSONObject readNotesItem(const JSONObject& item, const LineStarts& starts) {
  std::optional<std::string> lineId = nonEmptyString(&item, "line");
  if (!lineId) lineId = nonEmptyString(&item, "start_line");
  // When "t" is present, even as null, "t_start" is not consulted.
  const JSON* t = item.contains("t") ? item.get("t") : item.get("t_start");
  JSON time;
  if (t && !t->isNull()) {
    time = *t;
  } else if (lineId) {
    if (auto found = starts.find(*lineId); found != starts.end()) time = JSON(found->second);
  }
  return makeObject({{"text", valueOr(item, "text", JSON(""))},
                     {"t", std::move(time)},
                     {"line", lineReference(lineId, starts)}});
}

// A decision is a notes item plus its owner, null when missing.
JSONObject readDecision(const JSONObject& item, const LineStarts& starts) {
  JSONObject decision = readNotesItem(item, starts);
  decision.set("owner", valueOr(item, "owner", JSON()));
  return decision;
}

// A chapter's line comes from "start_line" only, and its times are copied as given, not looked up.
JSONObject readChapter(const JSONObject& item, const LineStarts& starts) {
  return makeObject({{"title", valueOr(item, "title", JSON(""))},
                     {"result", valueOr(item, "result", JSON())},
                     {"t_start", valueOr(item, "t_start", JSON())},
                     {"t_end", valueOr(item, "t_end", JSON())},
                     {"line", lineReference(nonEmptyString(&item, "start_line"), starts)}});
}

JSONObject readViewpoint(const JSONObject& item, const LineStarts& starts) {
  JSONArray points;
  if (const JSONArray* given = item.arrayValue("points")) {
    for (const JSON& point : *given) {
      if (const JSONObject* object = point.asObject()) {
        points.emplace_back(readNotesItem(*object, starts));
      }
    }
  }
  return makeObject(
      {{"speaker", valueOr(item, "speaker", JSON())}, {"points", JSON(std::move(points))}});
}

// A missing or non-array key gives an empty array; elements that are not objects are dropped.
template <class Reader>
JSON readItems(const JSONObject& notes, std::string_view key, const LineStarts& starts,
               Reader reader) {
  JSONArray items;
  if (const JSONArray* given = notes.arrayValue(key)) {
    for (const JSON& element : *given) {
      if (const JSONObject* object = element.asObject())
        items.emplace_back(reader(*object, starts));
    }
  }
  return JSON(std::move(items));
}

// Every type except "imported" gets the "rec" prefix.
std::string idPrefix(const std::string& type) { return type == "imported" ? "imp" : "rec"; }

}  // namespace

namespace {

// The "lines" of a main file, packed as the reader meets them. A line needs a text "id";
// a repeated member counts with its last value, as in a parsed object.
class LineReader final : public JSONArraySink {
 public:
  // The reader is reused across meetings, so the builder must be cleared before each one.
  void restart() override { builder.clear(); }
  // Members are scanned in order and a later duplicate overwrites the pointer, which is how the
  // last value wins.
  void element(std::vector<std::pair<std::string, JSON>>& members) override {
    const JSON* id = nullptr;
    const JSON* tStart = nullptr;
    const JSON* tEnd = nullptr;
    const JSON* speaker = nullptr;
    const JSON* text = nullptr;
    for (const auto& [name, value] : members) {
      if (name == "id") {
        id = &value;
      } else if (name == "t_start") {
        tStart = &value;
      } else if (name == "t_end") {
        tEnd = &value;
      } else if (name == "speaker") {
        speaker = &value;
      } else if (name == "text") {
        text = &value;
      }
    }
    // A line without a string id is skipped entirely.
    if (id == nullptr || !id->isString()) return;
    // A missing or non-numeric t_start counts as 0, and t_end defaults to the start: t_start 4.2
    // with no t_end gives a line from 4.2 to 4.2.
    const double start = numberOf(tStart).value_or(0);
    const std::string* speakerKey = speaker != nullptr ? speaker->asString() : nullptr;
    const std::string* textValue = text != nullptr ? text->asString() : nullptr;
    // The speaker stays a raw key here; names are resolved when the builder finishes.
    builder.add(*id->asString(), start, numberOf(tEnd).value_or(start),
                speakerKey != nullptr ? *speakerKey : kUnknownSpeaker,
                textValue != nullptr ? std::string_view(*textValue) : std::string_view());
  }

  LineTexts::Builder builder;

 private:
  inline static const std::string kUnknownSpeaker = "?";
};

// Line starts are only needed when one of these arrays is non-empty, so an empty notes object
// skips building the map.
bool hasLineReferences(const JSONObject& notes) {
  for (const char* key : {"decisions", "open_questions", "chapters", "viewpoints"}) {
    if (const JSONArray* items = notes.arrayValue(key); items && !items->empty()) return true;
  }
  return false;
}

}  // namespace

// Lines are streamed into the thread's LineReader while the main object is parsed, then speakers,
// notes, session and dates are layered on top.
PackedMeeting readRecordingFolderPacked(const fs::path& mainFile, const std::string& type) {
  // Each reading thread keeps its line buffers from one meeting to the next, unless an
  // unusually large meeting made them grow.
  thread_local LineReader lineReader;
  // The destructor runs on every exit, a throw included, and drops the builder when its text
  // capacity exceeds 4 MiB (4 << 20 = 4,194,304 bytes).
  struct GiveBackLargeBuffers {
    ~GiveBackLargeBuffers() {
      constexpr size_t kKeptBytes = size_t{4} << 20;
      if (lineReader.builder.textCapacity() > kKeptBytes) lineReader.builder = LineTexts::Builder();
    }
  } giveBack;
  // Clears what an earlier meeting, or one whose read threw, left in the builder.
  lineReader.restart();
  // A refused main file is reported once, by the index, among the files it could not read.
  DataObjectRead read = readDataObject(mainFile, "lines", lineReader, RefusalReport::ByCaller);
  // A refused file keeps the reader's reason; every other failure is reported as not a JSON
  // object.
  if (read.outcome == DataFileOutcome::Refused) throw ReadError(read.reason);
  if (!read.ok()) throw ReadError(mainFile.string() + " is not a JSON object");
  const std::optional<JSONObject> main(std::move(read.object));

  const fs::path folder = mainFile.parent_path();
  const std::string folderName = folder.filename().string();
  // A main file inside "app-notes" takes its meeting name from the folder above it.
  const std::string meetingFolderName =
      folderName == "app-notes" ? folder.parent_path().filename().string() : folderName;

  std::unordered_map<std::string, std::string> speakerNames;
  // A speaker value may be a name, an object with a string "name", or anything else, which is kept
  // as its JSON text.
  if (const JSONObject* speakers = main->objectValue("speakers")) {
    for (const auto& [key, value] : speakers->orderedEntries()) {
      if (const std::string* name = value.asString()) {
        speakerNames[key] = *name;
      } else if (const JSONObject* object = value.asObject();
                 object && object->stringValue("name")) {
        speakerNames[key] = *object->stringValue("name");
      } else {
        speakerNames[key] = writeJSON(value);
      }
    }
  }
  // Speaker keys with no entry in "speakers" stay as the key itself.
  LineTexts transcript = lineReader.builder.finish([&](const std::string& key) {
    auto name = speakerNames.find(key);
    return name != speakerNames.end() ? name->second : key;
  });

  const JSONObject emptyNotes;
  const JSONObject* givenNotes = main->objectValue("notes");
  const JSONObject& notesIn = givenNotes ? *givenNotes : emptyNotes;
  // Where each line id starts (the last line with an id wins), for notes that point at lines.
  LineStarts starts;
  // Filled in transcript order, so with a repeated id the later line's start overwrites the
  // earlier one.
  if (hasLineReferences(notesIn)) {
    for (size_t i = 0; i < transcript.size(); ++i) starts[transcript.id(i)] = transcript.tStart(i);
  }
  JSONObject notes = makeObject({
      {"verdict", valueOr(notesIn, "verdict", JSON(""))},
      {"decisions", readItems(notesIn, "decisions", starts, readDecision)},
      {"open_questions", readItems(notesIn, "open_questions", starts, readNotesItem)},
      {"chapters", readItems(notesIn, "chapters", starts, readChapter)},
      {"viewpoints", readItems(notesIn, "viewpoints", starts, readViewpoint)},
  });

  const fs::path sessionFile = folder / "session.json";
  const std::optional<JSONObject> session = dataObject(sessionFile);
  const JSONObject* sessionObject = session ? &*session : nullptr;

  // The session's start text is preferred over the main file's; with neither, it is empty.
  std::string startText = nonEmptyString(sessionObject, "started_at")
                              .value_or(nonEmptyString(&*main, "started_at").value_or(""));

  Meeting m;
  // The start text is tried first, then the folder name, then the meeting folder name; the file's
  // change time is the reference for partial dates.
  m.date = meetingDate({startText, folderName, meetingFolderName},
                       detail::modificationDateOrNow(mainFile));
  m.visibilityHint = nonEmptyString(&*main, "visibility");
  if (!m.visibilityHint) m.visibilityHint = nonEmptyString(sessionObject, "visibility");
  m.files.push_back(mainFile.string());
  if (session) m.files.push_back(sessionFile.string());
  // Two folders whose names slug alike get the same id here; the listing makes them distinct
  // later.
  m.id = idPrefix(type) + "-" + slug(meetingFolderName);
  m.source = type;
  // Title order: session title, then the notes title, then the meeting folder name.
  m.title = nonEmptyString(sessionObject, "title")
                .value_or(nonEmptyString(givenNotes, "title").value_or(meetingFolderName));
  // The raw start text is kept only when it contains an ISO date; otherwise the derived day stands
  // in.
  m.startedAt = containsMatch(startText, isoDatePattern()) ? std::optional(startText) : m.date;
  m.durationSec = main->numberValue("duration_sec");
  const JSON* verdict = notes.get("verdict");
  m.verdict = verdict && verdict->isString() ? *verdict->asString() : "";
  m.people = peopleStats(transcript, {});
  m.notes = std::move(notes);
  m.tags = collectTags({&*main, sessionObject});
  return {std::move(m), std::move(transcript)};
}

// Unpacks the packed lines back into meeting.lines for callers that want the plain form.
Meeting readRecordingFolder(const fs::path& mainFile, const std::string& type) {
  PackedMeeting read = readRecordingFolderPacked(mainFile, type);
  read.meeting.lines = read.transcript.lines();
  return std::move(read.meeting);
}

}  // namespace velto::Sources
