/*
 * Reads and writes a meeting folder's job files. It builds the metadata sent to the web service
 * from session.json, the saved captions and the mic activity file. The meeting id is read from
 * cloud.json or made and stored there on first use, so meta() may write cloud.json. write() merges
 * into the existing job record. writeStatus and writeSetupMissing replace status.json whole, each
 * with the same base fields from statusRecord.
 */
#include "cloud/CloudJob.h"

#include <cctype>
#include <chrono>
#include <cmath>
#include <limits>
#include <system_error>

#include "cloud/LocalMeetings.h"
#include "cloud/MeetingID.h"
#include "core/AsciiText.h"
#include "core/AtomicFile.h"
#include "core/Json.h"
#include "core/Time.h"
#include "recording/AudioMixer.h"

namespace quill {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// std::round takes halves away from zero: 12.5 gives 13 and -12.5 gives -13.
std::int64_t roundedSeconds(double seconds) {
  const double r = std::round(seconds);
  // Beyond a 64-bit count no real recording lasts; clamp rather than overflow.
  if (!(r < 9.2e18)) return r > 0 ? std::numeric_limits<std::int64_t>::max() : 0;
  if (r < -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

// An all-blank or empty text gives an empty string, not a slice.
std::string trimmed(const std::string& text) {
  const char* blank = " \t\n\r\v\f";
  const auto first = text.find_first_not_of(blank);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(blank) - first + 1);
}

}  // namespace

std::optional<std::vector<CloudCaption>> decodeCaptions(const Json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<CloudCaption> captions;
  // One bad item fails the whole list. An integer "t" is read as a double.
  for (const Json& item : value) {
    if (!item.is_object()) return std::nullopt;
    const auto t = item.find("t");
    const auto text = item.find("text");
    if (t == item.end() || !t->is_number() || text == item.end() || !text->is_string())
      return std::nullopt;
    captions.push_back({t->get<double>(), text->get<std::string>()});
  }
  return captions;
}

void CloudJob::write(const fs::path& folder, const std::string& state,
                     const std::optional<std::string>& meetingID,
                     const std::optional<std::string>& error,
                     const std::optional<std::string>& kind, const Json& extra) {
  // A missing or unreadable cloud.json starts from an empty object, so earlier keys not named here
  // survive each write.
  Json job = LocalMeetings::json(folder, fileName).value_or(Json::object());
  job["state"] = state;
  job["at"] = formatISO8601(std::chrono::system_clock::now());
  if (meetingID) job["meeting_id"] = *meetingID;
  if (error)
    job["error"] = *error;
  else
    job.erase("error");
  if (kind)
    job["kind"] = *kind;
  else
    job.erase("kind");
  // `extra` is applied last and can overwrite even "state" and "at".
  if (extra.is_object())
    for (const auto& [key, value] : extra.items()) job[key] = value;
  LocalMeetings::write(folder, fileName, json::dumpPretty(job));
}

std::string CloudJob::meetingID(const fs::path& folder) {
  const Json job = LocalMeetings::json(folder, fileName).value_or(Json::object());
  // A stored id is used only if it passes isMeetingID. It is returned lowercased, while the file
  // keeps its own case.
  if (const auto it = job.find("meeting_id");
      it != job.end() && it->is_string() && isMeetingID(it->get<std::string>()))
    return asciiLower(it->get<std::string>());
  // An id recorded by the upload is returned without being copied into cloud.json.
  if (auto recorded = uploadMeetingID(folder)) return *recorded;
  const std::string id = newMeetingID();
  const auto it = job.find("state");
  // Stores the new id while keeping the existing state, or "new" when there is none. Later calls
  // then read it back instead of making another.
  write(folder, it != job.end() && it->is_string() ? it->get<std::string>() : "new", id);
  return id;
}

CloudMeta CloudJob::meta(const fs::path& folder, const std::optional<std::string>& locale) {
  const Json session = LocalMeetings::json(folder, "session.json").value_or(Json::object());
  CloudMeta meta;
  meta.language = "auto";
  // A language outside pageLanguages falls back to "auto".
  if (const auto it = session.find("language");
      it != session.end() && it->is_string() && pageLanguages().count(it->get<std::string>()))
    meta.language = it->get<std::string>();
  meta.meetingID = meetingID(folder);
  if (const auto it = session.find("title"); it != session.end() && it->is_string())
    meta.title = trimmed(it->get<std::string>());
  // Without a stored start, each call stamps the current time, so two calls can differ.
  if (const auto it = session.find("started_at"); it != session.end() && it->is_string())
    meta.startedAt = it->get<std::string>();
  else
    meta.startedAt = formatISO8601(std::chrono::system_clock::now());
  if (const auto it = session.find("duration_seconds"); it != session.end() && it->is_number())
    meta.durationSec = roundedSeconds(it->get<double>());
  meta.locale = locale;
  // Unreadable or malformed captions leave the list empty rather than failing the metadata.
  if (const auto value = json::readFile(folder / captionsFile))
    if (auto captions = decodeCaptions(*value)) meta.captions = std::move(*captions);
  if (const auto text = readFile(folder / MicActivity::fileName))
    meta.micActivity = MicActivity::decode(*text);
  return meta;
}

std::optional<std::string> CloudJob::state(const fs::path& folder) {
  const auto job = LocalMeetings::json(folder, fileName);
  if (!job) return std::nullopt;
  const auto it = job->find("state");
  if (it == job->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool CloudJob::canProcess(const fs::path& folder) {
  std::error_code ec;
  const auto size = fs::file_size(folder / "mix.m4a", ec);
  // A missing mix sets `ec` and falls through to the tracks. So does an empty one (size 0).
  if (!ec && size >= 1) return true;
  return !AudioMixer::tracks(folder).empty();
}

namespace {

// The base status record shared by writeStatus and writeSetupMissing. "detail" is left out when
// none is given.
Json statusRecord(const std::string& step, bool ok, const std::optional<std::string>& detail,
                  const std::string& mode) {
  Json status = Json::object();
  status["step"] = step;
  status["ok"] = ok;
  status["at"] = formatISO8601(std::chrono::system_clock::now());
  status["mode"] = mode;
  if (detail) status["detail"] = *detail;
  return status;
}

}  // namespace

void CloudJob::writeStatus(const fs::path& folder, const std::string& step, bool ok,
                           const std::optional<std::string>& detail, const std::string& mode) {
  LocalMeetings::write(folder, statusFile, json::dumpPretty(statusRecord(step, ok, detail, mode)));
}

void CloudJob::writeSetupMissing(const fs::path& folder, const std::string& why) {
  Json status = statusRecord("failed", false, why, "cloud");
  // The "needs" marker is what sets a setup failure apart from other failed statuses with the same
  // step and mode.
  status["needs"] = "setup";
  LocalMeetings::write(folder, statusFile, json::dumpPretty(status));
}

void CloudJob::writeCaptions(const fs::path& folder, const std::vector<CloudCaption>& captions) {
  Json list = Json::array();
  for (const CloudCaption& c : captions) {
    // One non-finite time abandons the whole write. The old captions.json stays as it was.
    if (!std::isfinite(c.t)) return;
    list.push_back({{"t", c.t}, {"text", c.text}});
  }
  std::string bytes;
  try {
    bytes = list.dump();
  } catch (const Json::exception&) {
    return;  // a text that is not UTF-8 cannot be encoded
  }
  LocalMeetings::write(folder, captionsFile, bytes);
}

}  // namespace quill
