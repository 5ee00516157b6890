/*
 * Uploads one meeting recording and then links it to the meeting's row. `run` copies the
 * AudioUpload into `runUpload`, which first awaits `uploadToStorage`. That call checks the file on
 * disk and POSTs it into the `recordings` bucket under a lower-case `<user>/<meeting>.m4a` path.
 * `runUpload` then PATCHes `meetings.audio_path` and accepts the result only when the answer
 * echoes exactly one row carrying that path. Failures from either step become an
 * `AudioUpload::Failure`, using `message` to shorten error bodies and `tooLarge` for size
 * refusals.
 */
#include "cloud/AudioUpload.h"

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "cloud/CloudAPI.h"
#include "core/AsciiText.h"
#include "core/Json.h"
#include "core/L10n.h"

namespace quill {

namespace {

using StorageFailure = CloudProcess::Failure;

// Any status from 200 to 299 counts as success; redirects and errors do not.
bool is2xx(int status) { return status >= 200 && status <= 299; }

// `self` is taken by value, so the coroutine frame holds its own base, key and shared transport,
// and the AudioUpload need not outlive the task.
Task<tl::expected<std::string, AudioUpload::Failure>> runUpload(AudioUpload self,
                                                               std::filesystem::path file,
                                                               std::string userID,
                                                               std::string meetingID,
                                                               std::string token) {
  using Failure = AudioUpload::Failure;
  auto stored = uploadToStorage(self.base, self.key, self.http, file, userID, meetingID, token);
  auto uploaded = co_await stored;
  // The storage failure's HTTP status is dropped here; only its kind and description carry over.
  if (!uploaded)
    co_return tl::unexpected(Failure{uploaded.error().kind, uploaded.error().description});
  const std::string path = *uploaded;

  HTTPRequest patch;
  patch.method = "PATCH";
  // The row is chosen by `id=eq.<lower-case meeting id>`, the same casing `audioPath` uses, and
  // the answer is limited to `id` and `audio_path`.
  patch.url = joinURL(self.base, "rest/v1/meetings") + "?id=" + queryValue("eq." + asciiLower(meetingID)) +
              "&select=" + queryValue("id,audio_path");
  patch.headers = {{"Authorization", "Bearer " + token},
                   {"apikey", self.key},
                   {"Content-Type", "application/json"},
                   {"Prefer", "return=representation"}};
  patch.body = json::dumpCompact(nlohmann::json{{"audio_path", path}});
  patch.idleTimeout = std::chrono::seconds(60);
  auto sent = self.http->send(std::move(patch));
  auto answer = co_await sent;
  if (!answer) co_return tl::unexpected(Failure{"network", cannotReachBackend(answer.error())});
  if (!is2xx(answer->status)) {
    co_return tl::unexpected(Failure{
        "patch", tr("The recording uploaded, but meetings.audio_path was not updated (%lld): %@",
                    answer->status, AudioUpload::message(answer->body))});
  }
  // Parsing is done without exceptions, so a body that is not JSON becomes a discarded value; the
  // next line turns it into an empty array.
  nlohmann::json rows = nlohmann::json::parse(answer->body, nullptr, false);
  if (!rows.is_array()) rows = nlohmann::json::array();
  std::int64_t objects = 0;
  // Counts only object rows, and only for the failure text, e.g. `[{},{}]` reports 2 rows changed.
  for (const auto& row : rows) objects += row.is_object() ? 1 : 0;
  // Succeeds only for exactly one row whose `audio_path` equals the uploaded path; an empty array
  // (no matching meeting) or two rows both fall through to the "patch" failure.
  if (rows.size() == 1 && rows[0].is_object() && json::getString(rows[0], "audio_path") == path)
    co_return path;
  co_return tl::unexpected(Failure{
      "patch",
      tr("The recording uploaded, but no meeting %@ to set audio_path on (%lld rows changed)",
         meetingID, Count{objects})});
}

}  // namespace

std::string cannotReachBackend(const Error& transport) {
  return tr("Cannot reach Supabase: %@", transport.message);
}

std::string AudioUpload::audioPath(std::string_view userID, std::string_view meetingID) {
  return asciiLower(userID) + "/" + asciiLower(meetingID) + ".m4a";
}

// Turns an error body into one line of text, whether or not it is JSON.
std::string AudioUpload::message(std::string_view body) {
  const nlohmann::json object = nlohmann::json::parse(body, nullptr, false);
  if (object.is_object()) {
    std::string joined;
    // Joins whichever of these keys are text, in this order, with single spaces; e.g.
    // `{"message":"x","hint":"y"}` gives "x y", and an object with none of them gives "".
    for (const char* key : {"message", "error", "hint"}) {
      auto text = json::getString(object, key);
      if (!text) continue;
      if (!joined.empty()) joined += " ";
      joined += *text;
    }
    return joined;
  }
  // A non-JSON body is cut to its first 300 bytes. The cut may split a multi-byte character, so
  // `g_utf8_make_valid` replaces any broken bytes before the text is used.
  const std::string_view head = body.substr(0, std::min<std::size_t>(body.size(), 300));
  gchar* valid = g_utf8_make_valid(head.data(), gssize(head.size()));
  std::string text(valid);
  g_free(valid);
  return text;
}

AudioUpload::Failure AudioUpload::tooLarge(std::uint64_t size) {
  return {"tooLarge",
          tr("The recording is %lld MB, over the Storage file limit (50 MB per file on the free "
             "plan, 100 MB for this bucket)",
             std::int64_t(size / 1048576))};
}

Task<tl::expected<std::string, AudioUpload::Failure>> AudioUpload::run(
    std::filesystem::path file, std::string userID, std::string meetingID,
    std::string token) const {
  return runUpload(*this, std::move(file), std::move(userID), std::move(meetingID),
                   std::move(token));
}

Task<tl::expected<std::string, CloudProcess::Failure>> uploadToStorage(
    std::string base, std::string key, std::shared_ptr<HTTPTransport> http,
    std::filesystem::path file, std::string userID, std::string meetingID, std::string token) {
  std::error_code ec;
  // A path that is not a regular file is given size 0, so directories and missing paths fall into
  // the "noFile" case below, as do empty and unreadable files.
  const auto size = std::filesystem::is_regular_file(file, ec) ? std::filesystem::file_size(file, ec)
                                                               : std::uintmax_t(0);
  if (ec || size == 0 || ::access(file.c_str(), R_OK) != 0) {
    co_return tl::unexpected(StorageFailure{
        "noFile",
        tr("%@ is not on this computer for this meeting, there is no recording to upload",
           file.filename().string()),
        0});
  }
  // Oversized files are refused here, before any bytes are sent, with status 0.
  if (size > AudioUpload::fileLimit) {
    co_return tl::unexpected(StorageFailure{"tooLarge", AudioUpload::tooLarge(size).description, 0});
  }
  const std::string path = AudioUpload::audioPath(userID, meetingID);
  HTTPRequest request;
  request.method = "POST";
  request.url = joinURL(base, "storage/v1/object/recordings/" + path);
  request.headers = {{"Authorization", "Bearer " + token},
                     {"apikey", key},
                     {"Content-Type", "audio/mp4"},
                     {"x-upsert", "true"},
                     {"Cache-Control", "max-age=3600"}};
  // Ten minutes of idle time, against 60 seconds for the PATCH, since this request streams the
  // whole file.
  request.idleTimeout = std::chrono::seconds(600);
  auto sent = http->send(std::move(request), file);
  auto answer = co_await sent;
  if (!answer) co_return tl::unexpected(StorageFailure{"network", cannotReachBackend(answer.error()), 0});
  const int status = answer->status;
  if (is2xx(status)) co_return path;
  // The server's size refusals come either as 413 or as another status whose message mentions the
  // maximum size; both get the same "tooLarge" text, keeping the real status.
  if (status == 413)
    co_return tl::unexpected(StorageFailure{"tooLarge", AudioUpload::tooLarge(size).description, 413});
  const std::string text = AudioUpload::message(answer->body);
  if (asciiLower(text).find("maximum allowed size") != std::string::npos)
    co_return tl::unexpected(StorageFailure{"tooLarge", AudioUpload::tooLarge(size).description, status});
  co_return tl::unexpected(
      StorageFailure{"storage", tr("Storage answered %lld: %@", status, text), status});
}

}  // namespace quill
