/*
 * Reads and rewrites a meeting folder's upload.json and appends to the data home's decisions log.
 * Each change reads the current object, edits it and hands it to store, which pretty-prints it and
 * replaces the file through writeFileAtomically. write alone rebuilds the object, copying only the
 * kept keys. The log instead grows by appended lines through a plain append-mode open.
 */
#include "cloud/UploadRecord.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "core/AtomicFile.h"
#include "core/Json.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "core/Time.h"

namespace quill {

namespace {

const Logger& logger() {
  static const Logger log("Upload");
  return log;
}

std::string now() { return formatISO8601(std::chrono::system_clock::now()); }

std::filesystem::path recordPath(const std::filesystem::path& folder) {
  return folder / UploadRecord::fileName;
}

// Serialising can throw, for example on strings that are not valid UTF-8; that is logged and
// returned as false, and the old file stays as it was.
bool store(const std::filesystem::path& folder, const nlohmann::json& record) {
  std::string text;
  try {
    text = json::dumpPretty(record);
  } catch (const nlohmann::json::exception& e) {
    logger().error("upload record of ", folder.filename().string(), " not serialised: ", e.what());
    return false;
  }
  // Nothing creates the folder: a record for a folder that is gone is not written.
  auto written = writeFileAtomically(recordPath(folder), text + "\n");
  if (!written) {
    logger().error("upload record not written: ", written.error().detail);
    return false;
  }
  return true;
}

// The whole line is written: partial writes continue from where they stopped and EINTR is retried.
// A zero-byte write counts as failure, so the loop cannot spin.
bool appendLine(const std::filesystem::path& file, const std::string& line) {
  // O_APPEND without O_TRUNC: an existing log is only ever added to, never replaced.
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::string_view rest = line;
  bool ok = true;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return ::close(fd) == 0 && ok;
}

}  // namespace

const std::vector<std::string>& UploadRecord::kept() {
  static const std::vector<std::string> keys = {"consent",  "consent_how", "meeting_id",
                                                "audio",    "audio_error", "audio_path",
                                                "audio_at", "row_id"};
  return keys;
}

void UploadRecord::log(const std::string& text) {
  logger().notice(text);
  const std::filesystem::path home = paths::dataHome();
  std::error_code ec;
  // Errors here are ignored; a home that could not be created shows up as a failed append.
  std::filesystem::create_directories(home, ec);
  const std::filesystem::path file = home / logName;
  // A failed append is only logged; log reports nothing to its caller.
  if (!appendLine(file, now() + " " + text + "\n"))
    logger().error("decisions log not appended: ", file.string(), ": ", std::strerror(errno));
}

nlohmann::json UploadRecord::read(const std::filesystem::path& folder) {
  return json::readObjectOrEmpty(recordPath(folder));
}

std::optional<std::string> UploadRecord::state(const std::filesystem::path& folder) {
  return json::getString(read(folder), "state");
}

bool UploadRecord::write(const std::filesystem::path& folder, const std::string& state,
                         const std::optional<std::string>& how,
                         const std::optional<std::string>& error,
                         const std::optional<std::string>& meetingID,
                         const std::optional<std::int64_t>& consent) {
  // Kept keys are copied first, and the given values then override them. An old meeting_id
  // survives unless meetingID is given. Old how, error and any key outside kept are dropped.
  nlohmann::json record = {{"state", state}, {"at", now()}};
  const nlohmann::json old = read(folder);
  for (const std::string& key : kept())
    if (const auto* value = json::find(old, key)) record[key] = *value;
  if (meetingID) record["meeting_id"] = *meetingID;
  if (consent) record["consent"] = *consent;
  if (how) record["how"] = *how;
  if (error) record["error"] = *error;
  return store(folder, record);
}

bool UploadRecord::setConsent(const std::filesystem::path& folder, std::int64_t level,
                              const std::string& how) {
  // A missing or unreadable record reads as an empty object, so this writes a record with only
  // consent and consent_how and no state.
  nlohmann::json record = read(folder);
  record["consent"] = level;
  record["consent_how"] = how;
  return store(folder, record);
}

bool UploadRecord::setRowID(const std::filesystem::path& folder, const std::string& id) {
  nlohmann::json record = read(folder);
  record["row_id"] = id;
  return store(folder, record);
}

bool UploadRecord::writeAudio(const std::filesystem::path& folder, const AudioStep& step) {
  nlohmann::json record = read(folder);
  record["audio"] = step.audio;
  record["audio_at"] = now();
  // Erasing on success clears the error left by an earlier failed attempt.
  if (step.error)
    record["audio_error"] = *step.error;
  else
    record.erase("audio_error");
  if (step.path) record["audio_path"] = *step.path;
  return store(folder, record);
}

std::string UploadRecord::audioFailure(const std::string& kind) {
  // For example, "tooLarge" stays "tooLarge" and "timeout" becomes "failed".
  return kind == "tooLarge" || kind == "noFile" ? kind : "failed";
}

}  // namespace quill
