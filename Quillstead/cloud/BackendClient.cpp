#include "cloud/BackendClient.h"

#include <glib.h>

#include "cloud/CloudAPI.h"
#include "core/Json.h"
#include "core/Log.h"

namespace quill {

using Json = nlohmann::json;

namespace {

const Logger& logger() {
  static const Logger log("Cloud");
  return log;
}

// The backend's words in an error answer: GoTrue says "msg" or "error_description", PostgREST
// and storage say "message".
std::string answerText(const Json& body, int status) {
  for (const char* key : {"msg", "error_description", "message", "error"})
    if (auto text = json::getString(body, key); text && !text->empty()) return *text;
  return "The backend answered " + std::to_string(status);
}

}  // namespace

Json BackendSession::toJSON() const {
  Json user = {{"id", userID}};
  if (email) user["email"] = *email;
  Json out = {{"access_token", accessToken}, {"refresh_token", refreshToken}, {"user", user}};
  if (expiresAt) out["expires_at"] = *expiresAt;
  return out;
}

std::optional<BackendSession> BackendSession::fromJSON(const Json& value) {
  auto access = json::getString(value, "access_token");
  auto refresh = json::getString(value, "refresh_token");
  if (!access || !refresh || access->empty() || refresh->empty()) return std::nullopt;
  BackendSession session{*access, *refresh, json::getInt(value, "expires_at"), {}, {}};
  if (!session.expiresAt) session.expiresAt = BackendClient::tokenExpiry(*access);
  if (auto user = json::getObject(value, "user")) {
    session.userID = json::getString(*user, "id").value_or("");
    session.email = json::getString(*user, "email");
    if (session.email && session.email->empty()) session.email.reset();
  }
  return session;
}

BackendClient::BackendClient(std::string url, std::string key, std::shared_ptr<HTTPTransport> http,
                             std::shared_ptr<SessionStore> store, Clock& clock)
    : url_(std::move(url)),
      key_(std::move(key)),
      http_(std::move(http)),
      store_(std::move(store)),
      clock_(clock) {}

std::optional<std::int64_t> BackendClient::tokenExpiry(const std::string& accessToken) {
  const auto first = accessToken.find('.');
  const auto second = accessToken.find('.', first == std::string::npos ? first : first + 1);
  if (first == std::string::npos || second == std::string::npos) return std::nullopt;
  std::string part = accessToken.substr(first + 1, second - first - 1);
  for (char& c : part) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  while (part.size() % 4) part.push_back('=');
  gsize length = 0;
  guchar* bytes = ::g_base64_decode(part.c_str(), &length);
  std::string payload(reinterpret_cast<const char*>(bytes), length);
  ::g_free(bytes);
  auto parsed = json::parse(payload);
  if (!parsed) return std::nullopt;
  if (auto exp = json::getInt(*parsed, "exp")) return exp;
  if (auto exp = json::getDouble(*parsed, "exp")) return static_cast<std::int64_t>(*exp);
  return std::nullopt;
}

Task<void> BackendClient::loadStored() {
  auto loading = store_->load();
  auto text = co_await loading;
  if (!text) co_return;
  auto parsed = json::parse(*text);
  if (!parsed) {
    logger().error("the stored session is unreadable; starting signed out");
    co_return;
  }
  session_ = BackendSession::fromJSON(*parsed);
}

HTTPRequest BackendClient::request(std::string method, std::string path,
                                   std::optional<std::string> token) const {
  HTTPRequest r;
  r.method = std::move(method);
  r.url = joinURL(url_, path);
  r.headers = {{"apikey", key_},
               {"Authorization", "Bearer " + token.value_or(key_)},
               {"Content-Type", "application/json"},
               {"Accept", "application/json"},
               {"User-Agent", CloudAPI::userAgent()}};
  r.idleTimeout = std::chrono::seconds(60);
  return r;
}

Task<Result<Json>> BackendClient::call(HTTPRequest r, std::string route) {
  auto sending = http_->send(std::move(r));
  auto answer = co_await sending;
  if (!answer) {
    co_return fail("network", "A network error stopped the request: " + answer.error().message,
                   route + ": " + answer.error().detail);
  }
  const int status = answer->status;
  Json body = json::parse(answer->body).value_or(Json());
  if (status >= 200 && status < 300) co_return body;
  const std::string kind = status >= 400 && status < 500 ? "refused" : "server";
  co_return fail(kind, answerText(body, status), route + " answered " + std::to_string(status));
}

Task<Result<void>> BackendClient::adoptAnswer(Result<Json> answer) {
  if (!answer) co_return fail(answer.error());
  auto session = BackendSession::fromJSON(*answer);
  if (!session)
    co_return fail("server", "The backend sent no session", "session answer without tokens");
  session_ = std::move(session);
  auto saving = store_->save(session_->toJSON().dump());
  co_await saving;
  co_return Result<void>{};
}

Task<void> BackendClient::clearSession() {
  session_.reset();
  auto removing = store_->remove();
  co_await removing;
}

Task<Result<void>> BackendClient::setSession(std::string accessToken, std::string refreshToken) {
  const auto expiry = tokenExpiry(accessToken);
  const auto nowSeconds =
      std::chrono::duration_cast<std::chrono::seconds>(clock_.wallNow().time_since_epoch()).count();
  if (expiry && *expiry <= nowSeconds) {
    auto refreshing = refreshOnce(refreshToken);
    co_return co_await refreshing;
  }
  auto reading = call(request("GET", "auth/v1/user", accessToken), "auth/v1/user");
  auto user = co_await reading;
  if (!user) co_return fail(user.error());
  BackendSession session{accessToken, refreshToken, expiry,
                         json::getString(*user, "id").value_or(""),
                         json::getString(*user, "email")};
  if (session.email && session.email->empty()) session.email.reset();
  session_ = std::move(session);
  auto saving = store_->save(session_->toJSON().dump());
  co_await saving;
  co_return Result<void>{};
}

Task<Result<void>> BackendClient::requestCode(std::string email) {
  auto r = request("POST", "auth/v1/otp", std::nullopt);
  r.body = Json{{"email", email}, {"create_user", true}}.dump();
  auto sending = call(std::move(r), "auth/v1/otp");
  auto answer = co_await sending;
  if (!answer) co_return fail(answer.error());
  co_return Result<void>{};
}

Task<Result<void>> BackendClient::verifyCode(std::string email, std::string code) {
  auto r = request("POST", "auth/v1/verify", std::nullopt);
  r.body = Json{{"type", "email"}, {"email", email}, {"token", code}}.dump();
  auto sending = call(std::move(r), "auth/v1/verify");
  auto answer = co_await sending;
  auto adopting = adoptAnswer(std::move(answer));
  co_return co_await adopting;
}

Task<Result<void>> BackendClient::refreshSession() {
  if (!session_) co_return fail("refused", "Not signed in", "refresh without a session");
  auto refreshing = refreshOnce(session_->refreshToken);
  co_return co_await refreshing;
}

Task<Result<void>> BackendClient::refreshOnce(std::string refreshToken) {
  if (refreshing_) {
    auto waiting = refreshWaiters_.wait();
    co_return co_await waiting;
  }
  refreshing_ = true;
  auto r = request("POST", "auth/v1/token?grant_type=refresh_token", std::nullopt);
  r.body = Json{{"refresh_token", refreshToken}}.dump();
  auto sending = call(std::move(r), "auth/v1/token");
  auto answer = co_await sending;
  Result<void> outcome;
  if (answer) {
    auto adopting = adoptAnswer(std::move(answer));
    outcome = co_await adopting;
  } else {
    outcome = fail(answer.error());
    if (answer.error().kind == "refused") {
      logger().notice("the backend refused the session's refresh (", answer.error().detail,
                      "); signing out on this computer");
      auto clearing = clearSession();
      co_await clearing;
    }
  }
  refreshing_ = false;
  refreshWaiters_.resumeAll(outcome);
  co_return outcome;
}

Task<void> BackendClient::signOut(std::string scope) {
  if (session_) {
    auto sending = call(request("POST", "auth/v1/logout?scope=" + scope, session_->accessToken),
                        "auth/v1/logout");
    auto answer = co_await sending;
    if (!answer) logger().notice("sign-out at the backend failed (", answer.error().detail, ")");
  }
  auto clearing = clearSession();
  co_await clearing;
}

Task<Result<std::string>> BackendClient::insertMeeting(Json row) {
  if (!session_) co_return fail("refused", "Not signed in", "insert without a session");
  auto r = request("POST", "rest/v1/meetings?select=id", session_->accessToken);
  r.headers.emplace_back("Prefer", "return=representation");
  r.body = row.dump();
  auto sending = call(std::move(r), "rest/v1/meetings");
  auto answer = co_await sending;
  if (!answer) co_return fail(answer.error());
  const Json* first = answer->is_array() && !answer->empty() ? &(*answer)[0] : &*answer;
  if (auto id = json::getString(*first, "id")) co_return *id;
  co_return fail("server", "The backend did not return the new row's id",
                 "meetings insert without id");
}

}  // namespace quill
