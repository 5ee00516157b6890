/*
 * Talks to the web service for one meeting's cloud processing. Backend REST calls on `meetings`,
 * carrying the key and a bearer token, create the row, look it up and mark it failed. Site calls
 * start processing from the uploaded audio and ask for the full version, with answers read as one
 * JSON object per line. createRow, markFailed, start and runFull each hand a copy of the
 * CloudProcess to a coroutine here, so the running task does not refer to the caller's object.
 * Failures carry a kind, a user text and the HTTP status where there is one.
 */
#include "cloud/CloudProcess.h"

#include <set>

#include "cloud/AudioUpload.h"
#include "cloud/CloudAPI.h"
#include "cloud/UserText.h"
#include "core/Json.h"
#include "core/L10n.h"
#include "core/Log.h"

namespace quill {

namespace {

using Failure = CloudProcess::Failure;

const Logger& logger() {
  static const Logger log("Cloud");
  return log;
}

std::string cannotReachSite(const Error& transport) {
  return tr("Cannot reach Velto's server: %@", transport.message);
}

// Headers shared by the backend calls. "return=minimal" asks the backend for no row in the answer,
// and a silent connection fails after 60 seconds.
HTTPRequest backendRequest(const CloudProcess& self, std::string method, std::string url,
                           const std::string& token, nlohmann::json body) {
  HTTPRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers = {{"Authorization", "Bearer " + token},
                     {"apikey", self.key},
                     {"Content-Type", "application/json"},
                     {"Accept", "application/json"},
                     {"Prefer", "return=minimal"}};
  request.body = json::dumpCompact(body);
  request.idleTimeout = std::chrono::seconds(60);
  return request;
}

// Whether the caller's row of this id is in `meetings`: an earlier attempt stored it and its
// answer was lost. An answer with several rows is unreadable and counts as none.
Task<bool> rowExists(CloudProcess self, std::string id, std::string token) {
  HTTPRequest request = backendRequest(
      self, "GET",
      joinURL(self.base, "rest/v1/meetings") + "?select=id&id=" + queryValue("eq." + id), token,
      nlohmann::json());
  // The helper always serializes a body, so it is cleared to keep the GET bodiless.
  request.body.clear();
  auto sent = self.http->send(std::move(request));
  auto answer = co_await sent;
  // A failed or non-2xx lookup counts as "no row", which lets the caller fall through to its own
  // failure handling.
  if (!answer || answer->status < 200 || answer->status > 299) co_return false;
  const nlohmann::json rows = nlohmann::json::parse(answer->body, nullptr, false);
  if (!rows.is_array()) co_return false;
  if (rows.size() > 1) {
    logger().error("rest/v1/meetings lookup: ", rows.size(), " rows came back for one id");
    co_return false;
  }
  // Example: the answer [{"id":"abc"}] for id "abc" gives true, and [] gives false.
  co_return rows.size() == 1 && json::getString(rows[0], "id") == id;
}

Task<bool> createRowTask(CloudProcess self, CloudMeta meta, std::string path, std::string token) {
  std::set<std::string> dropping;
  // Each pass sends the row without the columns dropped so far. Drops stop at retries == 5, so
  // there are at most six POSTs.
  for (int retries = 0;; ++retries) {
    const nlohmann::json body = CloudAPI::rowBody(meta, path, dropping, self.now());
    auto sent = self.http->send(
        backendRequest(self, "POST", joinURL(self.base, "rest/v1/meetings"), token, body));
    auto answer = co_await sent;
    // The row may be there all the same: the connection broke after the backend stored it, or
    // an earlier attempt stored it (a conflict says so). Either way it is this meeting's row.
    const bool lost = !answer && answer.error().kind == "network";
    // For a 409 whose row is not found, the code falls through and ends as a failure, since 409 is
    // not 2xx and names no missing column.
    if (lost || (answer && answer->status == 409)) {
      auto looking = rowExists(self, meta.meetingID, token);
      if (co_await looking) {
        logger().notice("meetings already holds the row of ", meta.meetingID, "; taking it");
        co_return true;
      }
    }
    if (!answer) co_return false;
    if (answer->status >= 200 && answer->status <= 299) co_return true;
    const auto column = CloudAPI::missingColumn(AudioUpload::message(answer->body));
    // The answer must name a column that the body still holds. A column already dropped fails
    // here, which keeps the loop from resending the same body.
    if (!column || !body.contains(*column)) co_return false;
    const auto& queue = CloudAPI::queueColumns();
    // A queue column is needed for processing, so its absence ends the attempt instead of dropping
    // it.
    if (std::find(queue.begin(), queue.end(), *column) != queue.end()) co_return false;
    dropping.insert(*column);
    if (retries == 5) co_return false;
    logger().notice("meetings has no column ", *column, "; sending the row without it");
  }
}

Task<void> markFailedTask(CloudProcess self, std::string meetingID, std::string detail,
                          std::string token) {
  // The detail is cut to its first 60 graphemes, so a multi-byte character is never split.
  const nlohmann::json body = {{"status", "failed"},
                               {"status_detail", graphemePrefix(detail, 60)},
                               {"status_at", formatISO8601(self.now())}};
  auto sent = self.http->send(backendRequest(
      self, "PATCH", joinURL(self.base, "rest/v1/meetings") + "?id=" + queryValue("eq." + meetingID),
      token, body));
  auto answer = co_await sent;
  // A transport failure is only logged, and nothing is reported to the caller.
  if (!answer) logger().notice("failure mark not sent: ", answer.error().message);
}

// All or nothing: one non-string item gives an empty list, and so does a missing or non-array
// value.
std::vector<std::string> texts(const nlohmann::json* array) {
  std::vector<std::string> out;
  if (!array || !array->is_array()) return out;
  for (const auto& item : *array)
    if (!item.is_string()) return {};
  for (const auto& item : *array) out.push_back(item.get<std::string>());
  return out;
}

std::optional<std::string> memberText(const nlohmann::json& line, const char* object,
                                      const char* member) {
  auto found = json::getObject(line, object);
  return found ? json::getString(*found, member) : std::nullopt;
}

// A count of the service's: a whole number from 0 up; none when the member is missing or null.
// Anything else (another type, a fraction, a negative or huge number) makes the answer
// unreadable.
Result<std::optional<std::int64_t>> memberCount(const nlohmann::json& line, const char* object,
                                                const char* member) {
  auto found = json::getObject(line, object);
  const nlohmann::json* value = found ? json::find(*found, member) : nullptr;
  // A missing "credits" object also leads here, giving none rather than an error.
  if (!value || value->is_null()) return std::optional<std::int64_t>();
  auto whole = json::getWhole(*found, member);
  if (!whole || *whole < 0) {
    return fail("malformed", std::string(object) + "." + member,
                std::string(object) + "." + member + " is " + value->dump() +
                    ", not a whole number of 0 or more");
  }
  return std::optional<std::int64_t>(*whole);
}

Failure malformed(const Error& error) {
  logger().error("the processing answer cannot be read: ", error.detail);
  // Status 200, since the HTTP answer itself arrived; only its content was unusable.
  return Failure{"malformed", tr("The site's answer cannot be read (%@)", error.message), 200};
}

Task<tl::expected<CloudProcess::Started, Failure>> startTask(CloudProcess self, CloudMeta meta,
                                                             std::string path, bool rowCreated,
                                                             std::string token) {
  auto sent = self.http->send(
      CloudAPI::fromAudio(self.site, token, CloudAPI::fromAudioBody(meta, path, rowCreated)));
  auto answer = co_await sent;
  if (!answer) co_return tl::unexpected(Failure{"network", cannotReachSite(answer.error()), 0});
  const int status = answer->status;
  // Status 0 is reported as a refusal with no HTTP status.
  if (status == 0)
    co_return tl::unexpected(Failure{"refused", CloudAPI::refusal(answer->body, 0), 0});
  if (status == 402)
    co_return tl::unexpected(Failure{"credits", CloudAPI::refusal(answer->body, 402), 402});
  if (status != 200)
    co_return tl::unexpected(Failure{"refused", CloudAPI::refusal(answer->body, status), status});
  // An answer that is not ndjson, such as an HTML error page, is refused even with status 200.
  if (answer->header("Content-Type").value_or("").find("ndjson") == std::string::npos)
    co_return tl::unexpected(Failure{"refused", CloudAPI::refusal(answer->body, 200), 200});

  const std::vector<nlohmann::json> lines = CloudAPI::lines(answer->body);
  // The last line with "done" or "error" decides. With none, the stream ended before any result.
  const nlohmann::json* last = CloudAPI::decisive(lines);
  if (!last)
    co_return tl::unexpected(Failure{"cut", tr("Processing was cut off, no result came back"), 200});
  if (auto error = json::getString(*last, "error")) {
    std::string text = *error;
    // A non-empty "next" hint is appended to the error text after a separator.
    if (auto next = json::getString(*last, "next"); next && !next->empty()) text += "。" + *next;
    // A status that is no HTTP status is not taken; the service's words still are.
    int status = 500;
    if (json::find(*last, "status")) {
      auto whole = json::getWhole(*last, "status");
      if (whole && *whole >= 100 && *whole <= 599)
        status = int(*whole);
      else
        logger().error("the processing answer's status ", json::find(*last, "status")->dump(),
                       " is no HTTP status; taking 500");
    }
    co_return tl::unexpected(Failure{"failed", text, status});
  }
  CloudProcess::Started started;
  // Without an "id" the meeting's own id is taken.
  started.id = json::getString(*last, "id").value_or(meta.meetingID);
  // Warnings from streamed "warn" lines come first, in order, then the final line's "warnings"
  // list.
  for (const auto& line : lines)
    if (auto warn = json::getString(line, "warn")) started.warnings.push_back(*warn);
  for (auto& warning : texts(json::find(*last, "warnings"))) started.warnings.push_back(warning);
  started.fullEngine = memberText(*last, "full", "engine");
  started.fullRun = memberText(*last, "full", "run");
  // Either credit member being unreadable fails the whole start, even after the service reported
  // success.
  auto charged = memberCount(*last, "credits", "charged");
  if (!charged) co_return tl::unexpected(malformed(charged.error()));
  auto balance = memberCount(*last, "credits", "balance");
  if (!balance) co_return tl::unexpected(malformed(balance.error()));
  started.creditsCharged = *charged;
  started.creditsBalance = *balance;
  co_return started;
}

Task<tl::expected<void, Failure>> runFullTask(CloudProcess self, std::string meetingID,
                                              std::optional<std::string> run,
                                              std::optional<std::string> locale,
                                              std::string token) {
  HTTPRequest request;
  request.method = "POST";
  request.url = joinURL(self.site, "api/meetings/" + meetingID + "/full");
  request.headers = {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}};
  request.body = json::dumpCompact(CloudAPI::fullBody(run, locale));
  // The full version may stream for a long time, so the idle limit is 30 minutes against the
  // backend's 60 seconds.
  request.idleTimeout = std::chrono::seconds(1800);
  auto sent = self.http->send(std::move(request));
  auto answer = co_await sent;
  if (!answer) co_return tl::unexpected(Failure{"network", cannotReachSite(answer.error()), 0});
  if (answer->status != 200) {
    co_return tl::unexpected(
        Failure{"refused", CloudAPI::refusal(answer->body, answer->status), answer->status});
  }
  const std::vector<nlohmann::json> lines = CloudAPI::lines(answer->body);
  const nlohmann::json* last = CloudAPI::decisive(lines);
  if (!last) {
    co_return tl::unexpected(
        Failure{"cut", tr("The full version was cut off, no result came back"), 0});
  }
  // Failures after the answer arrived carry status 0 here, unlike start, which keeps the service's
  // status.
  if (auto error = json::getString(*last, "error")) co_return tl::unexpected(Failure{"failed", *error, 0});
  co_return tl::expected<void, Failure>{};
}

}  // namespace

WallTime CloudProcess::now() const {
  // An injected clock when one is set, else the system clock.
  return clock ? clock->wallNow() : std::chrono::system_clock::now();
}

Task<tl::expected<std::string, Failure>> CloudProcess::uploadAudio(std::filesystem::path file,
                                                                   std::string userID,
                                                                   std::string meetingID,
                                                                   std::string token) const {
  // Forwards the backend address, key and transport to the storage upload.
  return uploadToStorage(base, key, http, std::move(file), std::move(userID),
                         std::move(meetingID), std::move(token));
}

Task<bool> CloudProcess::createRow(CloudMeta meta, std::string path, std::string token) const {
  return createRowTask(*this, std::move(meta), std::move(path), std::move(token));
}

Task<void> CloudProcess::markFailed(std::string meetingID, std::string detail,
                                    std::string token) const {
  return markFailedTask(*this, std::move(meetingID), std::move(detail), std::move(token));
}

Task<tl::expected<CloudProcess::Started, Failure>> CloudProcess::start(CloudMeta meta,
                                                                       std::string path,
                                                                       bool rowCreated,
                                                                       std::string token) const {
  return startTask(*this, std::move(meta), std::move(path), rowCreated, std::move(token));
}

Task<tl::expected<void, Failure>> CloudProcess::runFull(std::string meetingID,
                                                        std::optional<std::string> run,
                                                        std::optional<std::string> locale,
                                                        std::string token) const {
  return runFullTask(*this, std::move(meetingID), std::move(run), std::move(locale),
                     std::move(token));
}

}  // namespace quill
