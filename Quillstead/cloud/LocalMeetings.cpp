/*
 * Reads a meeting folder's JSON files (session.json, status.json, web_row.json or its draft,
 * two_stage.json, upload.json) into a LocalMeeting or a page row, and writes files back
 * atomically. Each file goes through json(), which yields nothing unless the file parses to an
 * object. orEmpty turns a missing file into an empty object, so every field lookup on it simply
 * comes back empty. The activity-aware read lays the live state from MeetingActivity over the
 * stored one, and scan applies it to each valid folder and sorts the result.
 */
#include "cloud/LocalMeetings.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <system_error>

#include "cloud/FolderName.h"
#include "core/AtomicFile.h"
#include "core/Json.h"
#include "core/L10n.h"
#include "core/Log.h"

namespace quill {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

constexpr auto text = json::getString;
constexpr auto boolean = json::getBool;
constexpr auto number = json::getDouble;

// Returns one shared static empty object, so callers can bind a const reference without a dangling
// temporary.
const Json& orEmpty(const std::optional<Json>& value) {
  static const Json empty = Json::object();
  return value ? *value : empty;
}

}  // namespace

// Optionals are written only when set, so fromJSON reads them back as absent. waitsForSetup is
// never written, so a round trip turns it to false.
nlohmann::ordered_json LocalMeeting::toJSON() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["folder"] = folder;
  if (title) out["title"] = *title;
  if (summary) out["summary"] = *summary;
  if (step) out["step"] = *step;
  if (error) out["error"] = *error;
  out["finished"] = finished;
  if (interrupted) out["interrupted"] = true;
  if (startedAt) out["started_at"] = *startedAt;
  if (durationSec) out["duration_sec"] = *durationSec;
  out["has_notes"] = hasNotes;
  if (uploadState) out["upload_state"] = *uploadState;
  if (notesVersion) out["notes_version"] = *notesVersion;
  if (next) out["next"] = *next;
  if (command) out["command"] = *command;
  if (log) out["log"] = *log;
  return out;
}

// If any of "folder", "finished" and "has_notes" cannot be read, the whole value is rejected.
// Every other field simply stays absent.
std::optional<LocalMeeting> LocalMeeting::fromJSON(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto folder = text(value, "folder");
  const auto finished = boolean(value, "finished");
  const auto hasNotes = boolean(value, "has_notes");
  if (!folder || !finished || !hasNotes) return std::nullopt;
  LocalMeeting m;
  m.folder = *folder;
  m.finished = *finished;
  m.hasNotes = *hasNotes;
  m.interrupted = boolean(value, "interrupted").value_or(false);
  m.title = text(value, "title");
  m.summary = text(value, "summary");
  m.step = text(value, "step");
  m.error = text(value, "error");
  m.startedAt = text(value, "started_at");
  m.durationSec = number(value, "duration_sec");
  m.uploadState = text(value, "upload_state");
  m.notesVersion = text(value, "notes_version");
  m.next = text(value, "next");
  m.command = text(value, "command");
  m.log = text(value, "log");
  return m;
}

std::optional<Json> LocalMeetings::json(const fs::path& folder, const std::string& name) {
  auto value = json::readFile(folder / name);
  // A file that parses to an array or a scalar is treated like a missing one.
  if (!value || !value->is_object()) return std::nullopt;
  return std::move(*value);
}

std::optional<Json> LocalMeetings::row(const fs::path& folder) {
  auto row = json(folder, "web_row.json");
  if (!row) return std::nullopt;
  const auto session = json(folder, "session.json");
  // An empty session title does not replace the row's title.
  if (const auto title = text(orEmpty(session), "title"); title && !title->empty())
    (*row)["title"] = *title;
  return row;
}

std::optional<LocalMeeting> LocalMeetings::read(const fs::path& folder) {
  const auto session = json(folder, "session.json");
  const auto status = json(folder, "status.json");
  const auto finalRow = json(folder, "web_row.json");
  // The final row wins over the draft, and only the final row counts as notes (hasNotes below).
  const auto webRow = finalRow ? finalRow : json(folder, "web_row.draft.json");
  const auto twoStage = json(folder, "two_stage.json");
  // A folder with neither a session nor any row is no meeting: a status or two_stage file alone is
  // not enough.
  if (!session && !webRow) return std::nullopt;
  const Json& s = orEmpty(session);
  const Json& w = orEmpty(webRow);
  const Json& st = orEmpty(status);
  const Json& t = orEmpty(twoStage);
  // Only an explicit `"test": true` hides the folder; a missing flag or false keeps it.
  if (boolean(s, "test") == true) return std::nullopt;

  LocalMeeting m;
  m.folder = folder.filename().string();
  if (const auto title = text(s, "title"); title && !title->empty())
    m.title = title;
  else
    m.title = text(w, "title");
  m.startedAt = text(s, "started_at");
  if (!m.startedAt) m.startedAt = text(w, "started_at");
  m.durationSec = number(w, "duration_sec");
  if (!m.durationSec) {
    // The session's duration_seconds is used only when the row has no duration_sec, rounded to
    // whole seconds (12.6 becomes 13).
    if (const auto seconds = number(s, "duration_seconds")) m.durationSec = std::round(*seconds);
  }
  m.summary = text(t, "summary");
  if (!m.summary) m.summary = text(w, "verdict");
  m.step = text(st, "step");
  // The detail becomes the error only when "ok" is explicitly false; a missing "ok" leaves no
  // error.
  if (boolean(st, "ok") == false) m.error = text(st, "detail");
  // An absent step compares unequal to "failed", so this is true only for step "failed" with needs
  // "setup".
  m.waitsForSetup = m.step == "failed" && text(st, "needs") == "setup";
  m.uploadState = text(orEmpty(json(folder, "upload.json")), "state");
  // A missing flag or a missing session reads as finished, so only an explicit false can lead to
  // `interrupted` later.
  m.finished = boolean(s, "finished").value_or(true);
  m.hasNotes = finalRow.has_value();
  m.notesVersion = text(t, "notes_version");
  return m;
}

bool LocalMeetings::isWorkingStep(const std::optional<std::string>& step) {
  // "draft" is where a run may rest: its script ended well with the first of two stages.
  return step && *step != "done" && *step != "failed" && *step != "recorded" && *step != "draft";
}

std::optional<LocalMeeting> LocalMeetings::read(const fs::path& folder,
                                                const MeetingActivity& now) {
  auto meeting = read(folder);
  if (!meeting) return meeting;
  // An unset `recording` callback counts as "not recording", so with it unset every unfinished
  // meeting becomes interrupted.
  if (!meeting->finished && !(now.recording && now.recording(folder))) meeting->interrupted = true;
  // A working step with no live run (or no `processing` callback) is rewritten as "failed", and
  // its message replaces any error taken from status.json.
  if (isWorkingStep(meeting->step) && !(now.processing && now.processing(folder))) {
    meeting->step = "failed";
    meeting->error = tr("The processing was interrupted before the notes were finished");
  }
  return meeting;
}

MeetingActivity MeetingActivity::asStored() {
  // Both callbacks answer true for every folder, so read() leaves `finished` and `step` as stored.
  return {[](const fs::path&) { return true; }, [](const fs::path&) { return true; }};
}

std::vector<LocalMeeting> LocalMeetings::scan(const fs::path& recordings) {
  return scan(recordings, MeetingActivity::asStored());
}

std::vector<LocalMeeting> LocalMeetings::scan(const fs::path& recordings,
                                              const MeetingActivity& now) {
  std::vector<LocalMeeting> meetings;
  std::error_code ec;
  fs::directory_iterator it(recordings, ec);
  // An unreadable recordings folder gives an empty list, not an error.
  if (ec) return meetings;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // An iteration error stops the scan and keeps the meetings read so far.
    if (ec) break;
    const std::string name = it->path().filename().string();
    // Names that break the folder-name rule, such as hidden ones starting with ".", are skipped
    // before any file is opened.
    if (!isFolderName(name)) continue;
    // An error while checking the entry makes it count as no directory, so it is skipped.
    if (!it->is_directory(ec)) continue;
    if (auto meeting = read(recordings / name, now)) meetings.push_back(std::move(*meeting));
  }
  // The key is the start time when known, else the folder name. Keys compare as plain strings, so
  // "newest first" holds only for start times that sort as text.
  const auto key = [](const LocalMeeting& m) -> const std::string& {
    return m.startedAt ? *m.startedAt : m.folder;
  };
  // std::sort is not stable, so meetings with equal keys may come in any order.
  std::sort(meetings.begin(), meetings.end(),
            [&](const LocalMeeting& a, const LocalMeeting& b) { return key(a) > key(b); });
  return meetings;
}

std::optional<Json> LocalMeetings::displayRow(const fs::path& folder) {
  auto result = row(folder);
  // When falling back to the draft, row() was skipped, so the session title is applied again
  // below.
  if (!result) result = json(folder, "web_row.draft.json");
  if (!result) return std::nullopt;
  if (const auto title = text(orEmpty(json(folder, "session.json")), "title");
      title && !title->empty())
    (*result)["title"] = *title;
  const Json twoStage = json(folder, "two_stage.json").value_or(Json::object());
  // Only these six keys are copied, each replacing the row's value of that name whatever its type;
  // a missing two_stage.json copies none.
  for (const char* key :
       {"notes_version", "quotes", "summary", "corrections", "notes_prev", "refine"}) {
    if (const auto it = twoStage.find(key); it != twoStage.end()) (*result)[key] = *it;
  }
  return result;
}

void LocalMeetings::annotate(const fs::path& folder, const std::optional<std::string>& language,
                             const std::optional<std::string>& title) {
  auto session = json(folder, "session.json");
  // Without session.json nothing is written, so annotate never creates it.
  if (!session) return;
  if (language) (*session)["language"] = *language;
  // An empty title is ignored, while a language is stored as given, even when empty.
  if (title && !title->empty()) (*session)["title"] = *title;
  // A failed write is already logged inside write(), and annotate goes on.
  write(folder, "session.json", json::dumpPretty(*session));
}

bool LocalMeetings::write(const fs::path& folder, const std::string& name, std::string_view bytes) {
  const Result<void> written = writeFileAtomically(folder / name, bytes);
  if (!written) {
    // Built once, on the first failure, and shared by every later one.
    static const Logger log("Meetings");
    log.error(name, " of ", folder.filename().string(), " not written: ", written.error().detail);
  }
  return written.has_value();
}

}  // namespace quill
