#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "cloud/HTTPTransport.h"
#include "cloud/SessionStore.h"
#include "core/Clock.h"
#include "core/Result.h"
#include "core/Task.h"
#include "core/Waiters.h"

namespace quill {

// The signed-in session as the backend gave it.
struct BackendSession {
  std::string accessToken;
  std::string refreshToken;
  // Seconds since the epoch on the backend's clock; none when the answer did not say.
  std::optional<std::int64_t> expiresAt;
  std::string userID;
  std::optional<std::string> email;

  nlohmann::json toJSON() const;
  static std::optional<BackendSession> fromJSON(const nlohmann::json& value);
  bool operator==(const BackendSession&) const = default;
};

// Our client of the hosted backend: its authentication (e-mailed codes, sessions, sign-out) and
// the `meetings` rows of uploads, over `HTTPTransport`. Every request that carries the session's
// access token goes through `sendAuthorized`, which keeps the token valid; nothing refreshes on a
// timer. The current session is kept in memory and mirrored into the session store. Main
// thread; one instance per backend project.
//
// Errors: kind "network" (the transport failed), "refused" (the backend answered 4xx),
// "server" (5xx or an unreadable answer), "signedOut" (the backend refused the session's
// refresh, so the session ended here); `message` is the backend's own words, which
// `Cloud::friendly` reads, or our own text; `detail` names the route and status. None carries a
// token or code.
class BackendClient {
 public:
  BackendClient(std::string url, std::string key, std::shared_ptr<HTTPTransport> http,
                std::shared_ptr<SessionStore> store, Clock& clock);

  const std::string& url() const { return url_; }
  const std::string& key() const { return key_; }

  // Takes the session a previous run stored as the current one, without asking the server.
  Task<void> loadStored();
  // The current session from memory; no network.
  const std::optional<BackendSession>& currentSession() const { return session_; }

  // Makes the two tokens the current session: reads their user, or, when the access token has
  // expired, refreshes with the refresh token first.
  Task<Result<void>> setSession(std::string accessToken, std::string refreshToken);
  // E-mails a one-time code, creating the user when there is none.
  Task<Result<void>> requestCode(std::string email);
  // Verifies an e-mailed code; on success the new session is current.
  Task<Result<void>> verifyCode(std::string email, std::string code);
  // Trades the refresh token for a new pair and stores it. Callers at once share one request,
  // since a refresh token works once. A refusal clears the session here.
  Task<Result<void>> refreshSession();
  // Ends the session at the backend ("global" or "local"); the session here is cleared whatever
  // the backend answered.
  Task<void> signOut(std::string scope);

  // Inserts one row into `meetings` under `id` and gives its `id`. A row of that id that is
  // already there (an earlier attempt whose answer was lost) is taken as the inserted one, so a
  // retry never makes a second row.
  Task<Result<std::string>> insertMeeting(nlohmann::json row, std::string id);
  // The caller's row of `meetings` with this id: its `id`, none when there is no such row.
  Task<Result<std::optional<std::string>>> findMeeting(std::string id);

  // The session's access token, refreshed first when it has expired or is about to; none
  // without a session, or when the backend refused the refresh and the session ended.
  Task<std::optional<std::string>> freshToken();
  // Sends `request` with the session's access token as its bearer: a token that has expired or
  // is about to is refreshed first, and an answer that refuses the token refreshes once and
  // sends the request once more. Without a session the request goes as it is; when the session
  // ends on a refused refresh before sending, it fails with kind "signedOut".
  Task<Result<HTTPResponse>> sendAuthorized(HTTPTransport& transport, HTTPRequest request,
                                            std::optional<std::filesystem::path> file);
  // Whether an answer refuses the access token it was sent with (expired or unknown).
  static bool refusesToken(const HTTPResponse& answer);
  // Called after a refused refresh ended the session here.
  std::function<void()> onSessionEnded;

  // The expiry claim of a JWT-shaped access token, unchecked.
  static std::optional<std::int64_t> tokenExpiry(const std::string& accessToken);
  // A numeric claim ("exp", "iat") of a JWT-shaped access token, unchecked; none when it is
  // missing or no whole number of seconds.
  static std::optional<std::int64_t> tokenClaim(const std::string& accessToken,
                                                const std::string& claim);

 private:
  HTTPRequest request(std::string method, std::string path, std::optional<std::string> token) const;
  Task<Result<nlohmann::json>> call(HTTPRequest request, std::string route);
  Task<Result<void>> adoptAnswer(Result<nlohmann::json> answer);
  Task<void> clearSession();
  Task<Result<void>> refreshOnce(std::string refreshToken);
  // The stored token is due for a refresh: expired, or within a margin of its expiry.
  bool expiring(const BackendSession& session) const;
  // `request` through `sendAuthorized` with the transport the client was made with.
  Task<Result<nlohmann::json>> callAuthorized(HTTPRequest request, std::string route);

  std::string url_;
  std::string key_;
  std::shared_ptr<HTTPTransport> http_;
  std::shared_ptr<SessionStore> store_;
  Clock& clock_;
  std::optional<BackendSession> session_;
  bool refreshing_ = false;
  Waiters<Result<void>> refreshWaiters_;
};

}  // namespace quill
