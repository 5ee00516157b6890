/*
 * Implements the backend client. `request` builds JSON calls to the auth and REST routes, and
 * `interpret` maps each transport result to "network", "refused" or "server". Session state lives
 * in `session_` and is mirrored into `store_` on every adoption or clear. `sendAuthorized` and
 * `freshToken` call `refreshOnce` when the token nears expiry or is refused. `refreshOnce` lets
 * only one refresh run at a time: later callers wait on `refreshWaiters_`, and a refused refresh
 * clears the session and fires `onSessionEnded`. Meeting lookups and inserts check their row
 * answers with `rowIDs`.
 */
#include "cloud/BackendClient.h"

#include <glib.h>

#include "cloud/CloudAPI.h"
#include "core/AsciiText.h"
#include "core/Json.h"
#include "core/L10n.h"
#include "core/Log.h"

namespace quill {

using Json = nlohmann::json;

namespace {

// Built on first use and shared by every call in this file.
const Logger& logger() {
  static const Logger log("Cloud");
  return log;
}

// The backend's words in an error answer: GoTrue says "msg" or "error_description", PostgREST
// and storage say "message".
std::string answerText(const Json& body, int status) {
  // The first non-empty text among these keys wins; with none, the status alone is reported, e.g.
  // "answered 500".
  for (const char* key : {"msg", "error_description", "message", "error"})
    if (auto text = json::getString(body, key); text && !text->empty()) return *text;
  return tr("The site's database answered %lld", static_cast<long long>(status));
}

// Replaces the request's bearer token.
void setBearer(HTTPRequest& request, const std::string& token) {
  // Matches the header name in any case and only rewrites existing headers; `request` always adds
  // one, so there is always one to replace.
  for (auto& [name, value] : request.headers)
    if (asciiLower(name) == "authorization") value = "Bearer " + token;
}

std::int64_t secondsOf(WallTime time) {
  return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

// What the backend's answer says, as the client's error kinds.
Result<Json> interpret(const Result<HTTPResponse>& answer, const std::string& route) {
  // A "signedOut" failure made by `sendAuthorized` keeps its kind and text; every other transport
  // failure becomes "network".
  if (!answer) {
    if (answer.error().kind == "signedOut") return fail(answer.error());
    return fail("network", tr("A network error stopped the request: %@", answer.error().message),
                route + ": " + answer.error().detail);
  }
  const int status = answer->status;
  // An unreadable body becomes JSON null, which a 2xx answer returns as it is and an error answer
  // reads as having no text.
  Json body = json::parse(answer->body).value_or(Json());
  if (status >= 200 && status < 300) return body;
  // Only 400–499 is "refused"; every other non-2xx status, 3xx and 5xx alike, is "server".
  const std::string kind = status >= 400 && status < 500 ? "refused" : "server";
  return fail(kind, answerText(body, status), route + " answered " + std::to_string(status));
}

// The ids of the rows in an answer that must hold at most one: an array of objects with a text
// `id`. Anything else, several rows among them, is an unreadable answer.
Result<std::vector<std::string>> rowIDs(const Json& answer, const std::string& route,
                                        std::size_t most) {
  // Rows without a text `id` are skipped here, so the size check below catches them:
  // `[{"id":"a"},{"name":"b"}]` yields 1 id for 2 rows and fails.
  std::vector<std::string> ids;
  const bool rows = answer.is_array();
  if (rows)
    for (const Json& row : answer)
      if (auto id = json::getString(row, "id")) ids.push_back(*id);
  if (!rows || ids.size() != answer.size()) {
    logger().error(route, ": the answer is not a list of rows with an id");
    return fail("server", tr("The site's database sent an answer that cannot be read"),
                route + " answered no rows");
  }
  // With `most` 1, two well-formed rows are still refused as unreadable.
  if (ids.size() > most) {
    logger().error(route, ": ", ids.size(), " rows came back where at most ", most,
                   " was expected");
    return fail("server", tr("The site's database sent an answer that cannot be read"),
                route + " answered " + std::to_string(ids.size()) + " rows");
  }
  return ids;
}

}  // namespace

// Writes the same shape `fromJSON` reads, leaving out `email` and `expires_at` when unknown, so a
// stored session loads back equal.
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
  // Both tokens must be present and non-empty; otherwise nothing is restored.
  if (!access || !refresh || access->empty() || refresh->empty()) return std::nullopt;
  BackendSession session{*access, *refresh, json::getInt(value, "expires_at"), {}, {}};
  // Without a stored expiry, the token's own `exp` claim is used; it may still be none.
  if (!session.expiresAt) session.expiresAt = BackendClient::tokenExpiry(*access);
  if (auto user = json::getObject(value, "user")) {
    // A missing user id becomes "", and an empty e-mail counts as none.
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
  return tokenClaim(accessToken, "exp");
}

std::optional<std::int64_t> BackendClient::tokenClaim(const std::string& accessToken,
                                                      const std::string& claim) {
  const auto first = accessToken.find('.');
  // When there is no first dot, the search starts at npos and also finds none, so the check below
  // catches both cases.
  const auto second = accessToken.find('.', first == std::string::npos ? first : first + 1);
  if (first == std::string::npos || second == std::string::npos) return std::nullopt;
  std::string part = accessToken.substr(first + 1, second - first - 1);
  // Converts the base64url alphabet of the middle part to standard base64 for glib.
  for (char& c : part) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  while (part.size() % 4) part.push_back('=');
  gsize length = 0;
  guchar* bytes = ::g_base64_decode(part.c_str(), &length);
  std::string payload(reinterpret_cast<const char*>(bytes), length);
  ::g_free(bytes);
  // A payload that is not JSON gives no claim.
  auto parsed = json::parse(payload);
  if (!parsed) return std::nullopt;
  return json::getWhole(*parsed, claim);
}

Task<void> BackendClient::loadStored() {
  auto loading = store_->load();
  auto text = co_await loading;
  // With nothing stored the client stays signed out; stored JSON that lacks tokens also leaves
  // `session_` empty through `fromJSON`.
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
  // Without a token, the public key itself goes as the bearer, as for sign-in calls.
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
  co_return interpret(answer, route);
}

// Differs from `call` only in going through `sendAuthorized`, which may refresh the token and
// resend once.
Task<Result<Json>> BackendClient::callAuthorized(HTTPRequest r, std::string route) {
  auto sending = sendAuthorized(*http_, std::move(r), std::nullopt);
  auto answer = co_await sending;
  co_return interpret(answer, route);
}

bool BackendClient::expiring(const BackendSession& session) const {
  // A session without a known expiry is never refreshed ahead of time.
  if (!session.expiresAt) return false;
  // A minute ahead, or half the token's life when it lives shorter than two minutes.
  std::int64_t margin = 60;
  // For example, `iat` 940 and `exp` 1000 give a 60-second life and a 30-second margin, so a
  // refresh is due from 970; a one-hour token keeps the 60-second margin.
  if (auto issued = tokenClaim(session.accessToken, "iat"); issued && *session.expiresAt > *issued)
    margin = std::min<std::int64_t>(margin, (*session.expiresAt - *issued) / 2);
  // Compares the backend's expiry with this computer's wall clock.
  return *session.expiresAt - secondsOf(clock_.wallNow()) <= margin;
}

Task<std::optional<std::string>> BackendClient::freshToken() {
  if (!session_) co_return std::nullopt;
  if (expiring(*session_)) {
    auto refreshing = refreshSession();
    auto refreshed = co_await refreshing;
    // A refresh that could not reach the backend keeps the old token: it may still work.
    if (!refreshed && session_)
      logger().notice("the session's refresh failed (", refreshed.error().detail, ")");
  }
  // A refused refresh clears `session_`, so the check is repeated after it.
  if (!session_) co_return std::nullopt;
  co_return session_->accessToken;
}

bool BackendClient::refusesToken(const HTTPResponse& answer) {
  // A 401 always refuses the token; a 400 or 403 does only when its `message` mentions "jwt" in
  // any case.
  if (answer.status == 401) return true;
  // Storage wraps a refused token in a 400 or 403 of its own.
  if (answer.status != 400 && answer.status != 403) return false;
  const Json body = json::parse(answer.body).value_or(Json());
  const std::string said = asciiLower(json::getString(body, "message").value_or(""));
  return said.find("jwt") != std::string::npos;
}

Task<Result<HTTPResponse>> BackendClient::sendAuthorized(
    HTTPTransport& transport, HTTPRequest request, std::optional<std::filesystem::path> file) {
  // The lambda takes each request by value, so `request` survives the first send and can be sent
  // again below.
  auto send = [&transport, &file](HTTPRequest r) {
    return file ? transport.send(std::move(r), *file) : transport.send(std::move(r));
  };
  // Without a session, the request keeps whatever Authorization it was built with.
  if (!session_) {
    auto sending = send(request);
    co_return co_await sending;
  }
  auto fetching = freshToken();
  const std::optional<std::string> token = co_await fetching;
  if (!token) {
    co_return fail("signedOut", tr("Not signed in, it uploads again after you sign in"),
                   "the backend refused the session's refresh");
  }
  setBearer(request, *token);
  auto sending = send(request);
  auto answer = co_await sending;
  // Returns as is on transport failure, on any answer that does not refuse the token, or when the
  // session has already gone.
  if (!answer || !refusesToken(*answer) || !session_) co_return answer;
  // Another request may have renewed the token meanwhile; otherwise renew it once here.
  if (session_->accessToken == *token) {
    logger().notice("the backend refused the access token; refreshing it once");
    auto refreshing = refreshSession();
    auto refreshed = co_await refreshing;
    // A failed refresh returns the first refused answer rather than the refresh's error.
    if (!refreshed) co_return answer;
  }
  // The refresh above may have ended the session.
  if (!session_) co_return answer;
  setBearer(request, session_->accessToken);
  auto again = send(request);
  co_return co_await again;
}

Task<Result<void>> BackendClient::adoptAnswer(Result<Json> answer) {
  // Transport and HTTP failures pass through unchanged; a 2xx answer without both tokens is
  // reported as "server".
  if (!answer) co_return fail(answer.error());
  auto session = BackendSession::fromJSON(*answer);
  if (!session)
    co_return fail("server", tr("The sign-in answer held no session"),
                   "session answer without tokens");
  session_ = std::move(session);
  // The session is stored as the JSON `toJSON` writes, which `loadStored` reads back on the next
  // run.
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
  // An access token already past its `exp` is not checked with the backend; the refresh token is
  // traded instead, and that refresh adopts and stores the new pair.
  if (expiry && *expiry <= nowSeconds) {
    auto refreshing = refreshOnce(refreshToken);
    co_return co_await refreshing;
  }
  // Sends the given token directly, not through `sendAuthorized`, so a refused token fails here
  // instead of being refreshed.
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
  // A failed verification passes through `adoptAnswer` unchanged.
  auto adopting = adoptAnswer(std::move(answer));
  co_return co_await adopting;
}

Task<Result<void>> BackendClient::refreshSession() {
  if (!session_)
    co_return fail("refused", tr("Not signed in, it uploads again after you sign in"),
                   "refresh without a session");
  auto refreshing = refreshOnce(session_->refreshToken);
  co_return co_await refreshing;
}

Task<Result<void>> BackendClient::refreshOnce(std::string refreshToken) {
  // While a refresh is in flight, later callers wait for its outcome instead of sending the same
  // one-use refresh token again.
  if (refreshing_) {
    auto waiting = refreshWaiters_.wait();
    co_return co_await waiting;
  }
  // Set before the first suspension, so any caller that arrives during the request sees it.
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
    // Only a 4xx answer ends the session; network and server failures keep the old session, which
    // may still work.
    if (answer.error().kind == "refused") {
      logger().notice("the backend refused the session's refresh (", answer.error().detail,
                      "); signing out on this computer");
      auto clearing = clearSession();
      co_await clearing;
      outcome = fail("signedOut", tr("Not signed in, it uploads again after you sign in"),
                     answer.error().detail);
    }
  }
  // The flag is cleared before the waiters resume, and every waiter gets this same outcome.
  refreshing_ = false;
  // The callback fires only when this refresh failed and no session is left.
  const bool ended = !session_ && !outcome;
  refreshWaiters_.resumeAll(outcome);
  if (ended && onSessionEnded) onSessionEnded();
  co_return outcome;
}

Task<void> BackendClient::signOut(std::string scope) {
  // The backend's answer is only logged; the local session is cleared either way.
  if (session_) {
    auto sending = call(request("POST", "auth/v1/logout?scope=" + scope, session_->accessToken),
                        "auth/v1/logout");
    auto answer = co_await sending;
    if (!answer) logger().notice("sign-out at the backend failed (", answer.error().detail, ")");
  }
  auto clearing = clearSession();
  co_await clearing;
}

Task<Result<std::optional<std::string>>> BackendClient::findMeeting(std::string id) {
  if (!session_)
    co_return fail("signedOut", tr("Not signed in, it uploads again after you sign in"),
                   "lookup without a session");
  // Filters with `id=eq.<id>` as given, without changing its case.
  auto r = request("GET", "rest/v1/meetings?select=id&id=" + queryValue("eq." + id),
                   session_->accessToken);
  auto asking = callAuthorized(std::move(r), "rest/v1/meetings");
  auto answer = co_await asking;
  if (!answer) co_return fail(answer.error());
  auto ids = rowIDs(*answer, "rest/v1/meetings lookup", 1);
  if (!ids) co_return fail(ids.error());
  if (ids->empty()) co_return std::optional<std::string>();
  co_return std::optional<std::string>(ids->front());
}

Task<Result<std::string>> BackendClient::insertMeeting(Json row, std::string id) {
  if (!session_)
    co_return fail("signedOut", tr("Not signed in, it uploads again after you sign in"),
                   "insert without a session");
  // The row's `id` is always set to the given id, replacing any id it held.
  row["id"] = id;
  auto r = request("POST", "rest/v1/meetings?select=id", session_->accessToken);
  // Asks for the inserted row back, so its id can be read from the answer.
  r.headers.emplace_back("Prefer", "return=representation");
  r.body = row.dump();
  auto sending = callAuthorized(std::move(r), "rest/v1/meetings");
  auto answer = co_await sending;
  if (!answer) {
    // The row may be there already: an earlier attempt whose answer never came (a conflict
    // says so), or this one when the connection broke after the backend stored it.
    if (answer.error().kind != "refused" && answer.error().kind != "network")
      co_return fail(answer.error());
    const std::string reason = answer.error().detail;
    auto looking = findMeeting(id);
    auto found = co_await looking;
    // A row found under the same id counts as the insert's result. A failed lookup, or no row,
    // returns the insert's own error.
    if (found && *found) {
      logger().notice("meetings already holds the row (", reason, "); taking it");
      co_return **found;
    }
    co_return fail(answer.error());
  }
  auto ids = rowIDs(*answer, "rest/v1/meetings insert", 1);
  if (!ids) co_return fail(ids.error());
  // An empty array passes `rowIDs` but means nothing was inserted, so it fails too.
  if (ids->size() != 1) {
    logger().error("rest/v1/meetings insert: no row came back");
    co_return fail("server", tr("The site's database sent an answer that cannot be read"),
                   "meetings insert without a row");
  }
  co_return ids->front();
}

}  // namespace quill
