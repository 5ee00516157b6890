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

Task<bool> createRowTask(CloudProcess self, CloudMeta meta, std::string path, std::string token) {
  std::set<std::string> dropping;
  for (int retries = 0;; ++retries) {
    const nlohmann::json body = CloudAPI::rowBody(meta, path, dropping, self.now());
    auto sent = self.http->send(
        backendRequest(self, "POST", joinURL(self.base, "rest/v1/meetings"), token, body));
    auto answer = co_await sent;
    if (!answer) co_return false;
    if (answer->status >= 200 && answer->status <= 299) co_return true;
    const auto column = CloudAPI::missingColumn(AudioUpload::message(answer->body));
    if (!column || !body.contains(*column)) co_return false;
    const auto& queue = CloudAPI::queueColumns();
    if (std::find(queue.begin(), queue.end(), *column) != queue.end()) co_return false;
    dropping.insert(*column);
    if (retries == 5) co_return false;
    logger().notice("meetings has no column ", *column, "; sending the row without it");
  }
}

Task<void> markFailedTask(CloudProcess self, std::string meetingID, std::string detail,
                          std::string token) {
  const nlohmann::json body = {{"status", "failed"},
                               {"status_detail", graphemePrefix(detail, 60)},
                               {"status_at", formatISO8601(self.now())}};
  auto sent = self.http->send(backendRequest(
      self, "PATCH", joinURL(self.base, "rest/v1/meetings") + "?id=" + queryValue("eq." + meetingID),
      token, body));
  auto answer = co_await sent;
  if (!answer) logger().notice("failure mark not sent: ", answer.error().message);
}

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

std::optional<std::int64_t> memberInt(const nlohmann::json& line, const char* object,
                                      const char* member) {
  auto found = json::getObject(line, object);
  if (!found) return std::nullopt;
  auto number = json::getDouble(*found, member);
  return number ? std::optional<std::int64_t>(std::int64_t(*number)) : std::nullopt;
}

Task<tl::expected<CloudProcess::Started, Failure>> startTask(CloudProcess self, CloudMeta meta,
                                                             std::string path, bool rowCreated,
                                                             std::string token) {
  auto sent = self.http->send(
      CloudAPI::fromAudio(self.site, token, CloudAPI::fromAudioBody(meta, path, rowCreated)));
  auto answer = co_await sent;
  if (!answer) co_return tl::unexpected(Failure{"network", cannotReachSite(answer.error()), 0});
  const int status = answer->status;
  if (status == 0)
    co_return tl::unexpected(Failure{"refused", CloudAPI::refusal(answer->body, 0), 0});
  if (status == 402)
    co_return tl::unexpected(Failure{"credits", CloudAPI::refusal(answer->body, 402), 402});
  if (status != 200)
    co_return tl::unexpected(Failure{"refused", CloudAPI::refusal(answer->body, status), status});
  if (answer->header("Content-Type").value_or("").find("ndjson") == std::string::npos)
    co_return tl::unexpected(Failure{"refused", CloudAPI::refusal(answer->body, 200), 200});

  const std::vector<nlohmann::json> lines = CloudAPI::lines(answer->body);
  const nlohmann::json* last = CloudAPI::decisive(lines);
  if (!last)
    co_return tl::unexpected(Failure{"cut", tr("Processing was cut off, no result came back"), 200});
  if (auto error = json::getString(*last, "error")) {
    std::string text = *error;
    if (auto next = json::getString(*last, "next"); next && !next->empty()) text += "。" + *next;
    auto lineStatus = json::getDouble(*last, "status");
    co_return tl::unexpected(Failure{"failed", text, lineStatus ? int(*lineStatus) : 500});
  }
  CloudProcess::Started started;
  started.id = json::getString(*last, "id").value_or(meta.meetingID);
  for (const auto& line : lines)
    if (auto warn = json::getString(line, "warn")) started.warnings.push_back(*warn);
  for (auto& warning : texts(json::find(*last, "warnings"))) started.warnings.push_back(warning);
  started.fullEngine = memberText(*last, "full", "engine");
  started.fullRun = memberText(*last, "full", "run");
  started.creditsCharged = memberInt(*last, "credits", "charged");
  started.creditsBalance = memberInt(*last, "credits", "balance");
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
  if (auto error = json::getString(*last, "error")) co_return tl::unexpected(Failure{"failed", *error, 0});
  co_return tl::expected<void, Failure>{};
}

}  // namespace

WallTime CloudProcess::now() const {
  return clock ? clock->wallNow() : std::chrono::system_clock::now();
}

Task<tl::expected<std::string, Failure>> CloudProcess::uploadAudio(std::filesystem::path file,
                                                                   std::string userID,
                                                                   std::string meetingID,
                                                                   std::string token) const {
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
