/*
 * Runs a plain-HTTP TestHttpServer that answers every path through handle and imitates auth, REST,
 * storage and processing endpoints for tests. All backend data (users, one-time codes, tokens,
 * sessions, meeting rows, stored objects, scripted processing answers and queued faults) sits in
 * State behind one mutex, with its own seconds clock that only advance moves. handle sorts a
 * request into a Route, takes any queued fault for it, and either answers with the fault's status
 * or calls route, then lays the fault's delivery behaviour over the reply. Tests drive the state
 * directly through the public methods, or through command, which maps a JSON cmd to the same
 * methods.
 */
#include "BackendStandIn.h"

#include <algorithm>
#include <deque>
#include <sstream>
#include <variant>

namespace quill::test {

using nlohmann::json;

namespace {

// Bits collect in value, and whenever six or more are pending the top six pick a symbol; value
// keeps growing and wraps as unsigned, which is harmless because only its low bits are read. For
// "M" (0x4D), bits reaches 2, so index 0x4D >> 2 = 19 ('T') is emitted and bits drops to -4.
std::string base64url(const std::string& data) {
  static const char* alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  unsigned value = 0;
  int bits = -6;
  for (unsigned char c : data) {
    value = (value << 8) + c;
    bits += 8;
    while (bits >= 0) {
      out.push_back(alphabet[(value >> bits) & 0x3F]);
      bits -= 6;
    }
  }
  // Leftover bits are moved to the top of a last six-bit group: for "M" the last two bits 01
  // become 010000 = 16 ('Q'), giving "TQ" with no padding.
  if (bits > -6) out.push_back(alphabet[((value << 8) >> (bits + 8)) & 0x3F]);
  return out;
}

// Serializes the JSON value into a JSON reply with the given status.
ScriptedReply jsonReply(const json& body, int status) {
  return ScriptedReply::json(body.dump(), status);
}

// Builds the {"message": ...} error body that most refusals share.
ScriptedReply message(int status, const std::string& text) {
  return jsonReply(json{{"message", text}}, status);
}

// Only a header with the exact, case-sensitive "Bearer " prefix (7 characters) yields a token; a
// missing header or another scheme gives nullopt.
std::optional<std::string> bearer(const RecordedRequest& request) {
  auto value = request.header("Authorization");
  if (!value || value->rfind("Bearer ", 0) != 0) return std::nullopt;
  return value->substr(7);
}

// "eq.<value>" of a PostgREST filter.
std::optional<std::string> equalsFilter(const RecordedRequest& request, const std::string& column) {
  // Any other operator also gives nullopt: id=eq.5 yields "5", but id=neq.5 yields nothing.
  auto filter = request.queryParam(column);
  if (!filter || filter->rfind("eq.", 0) != 0) return std::nullopt;
  return filter->substr(3);
}

// No select or "*" keeps the whole row; otherwise the comma list is split untrimmed and columns
// the row lacks are skipped, so select "id,title" on {"id":1,"notes":"x"} gives {"id":1}.
json selectColumns(const json& row, const std::optional<std::string>& select) {
  if (!select || *select == "*") return row;
  json picked = json::object();
  std::stringstream list(*select);
  std::string column;
  while (std::getline(list, column, ','))
    if (row.contains(column)) picked[column] = row[column];
  return picked;
}

}  // namespace

// Every public method and route locks mutex before touching these members; hex, uuid, userFor,
// issue and check take no lock and expect the caller to hold it. It is mutable so the const
// getters can lock.
struct BackendStandIn::State {
  mutable std::mutex mutex;
  // Seeded from random_device, so ids, codes and tokens differ on every run; tests must read them
  // from replies or the outbox.
  std::mt19937_64 random{std::random_device{}()};
  // Token expiry and the code rate limits compare against this clock rather than wall time.
  std::int64_t clock = 1796083200;  // seconds on the stand-in's own clock

  // What an access token stands for; expires is on the clock above.
  struct TokenInfo {
    std::string userID;
    std::string sessionID;
    std::int64_t expires = 0;
  };
  // Setting ended revokes every access and refresh token of the session, because both are checked
  // against it on each use.
  struct SessionInfo {
    std::string userID;
    bool ended = false;
  };
  // userFor keeps users and emails as inverse maps.
  std::map<std::string, std::string> users;  // e-mail -> id
  std::map<std::string, std::string> emails;  // id -> e-mail
  // Each (e-mail, code) pair in the order the codes were sent; tests read codes here.
  std::vector<std::pair<std::string, std::string>> outbox;
  // One code per address: a new code replaces the old one, and a successful verify erases it, so a
  // code works once.
  std::map<std::string, std::string> pendingCodes;  // e-mail -> code
  // Per-address time of the last code, for the minimum interval between codes.
  std::map<std::string, std::int64_t> lastCodeAt;   // e-mail -> clock
  // Times of codes to every address, for the hourly cap.
  std::vector<std::int64_t> codesSent;               // clock of every code
  std::map<std::string, TokenInfo> accessTokens;
  // Maps a refresh token to its session and whether it has been exchanged.
  std::map<std::string, std::pair<std::string, bool>> refreshTokens;  // -> session, spent
  std::map<std::string, SessionInfo> sessions;

  // When non-empty, inserts and updates naming any other column are refused, in the error shape
  // chosen by form.
  std::set<std::string> columns;  // empty: every column exists
  MissingColumn form = MissingColumn::schemaCache;
  // Rows are stored as JSON; the owner is the user_id that route writes on insert.
  std::vector<json> meetings;
  // Keyed by the object name after "recordings/".
  std::map<std::string, StoredObject> objects;

  // A canned processing answer: each line becomes one newline-ended line of the body.
  struct Script {
    std::vector<std::string> lines;
    int status = 200;
    std::string contentType;
  };
  // Per-route queues: route takes one script per processing request, and handle takes faults
  // according to their times count.
  std::map<Route, std::deque<Script>> scripts;
  std::map<Route, std::deque<Fault>> faults;

  std::string hex(int digits) {
    static const char* symbols = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < digits; ++i) out.push_back(symbols[random() % 16]);
    return out;
  }
  // Forces the version nibble to 4 and the variant nibble to one of 8, 9, a or b, then splits 32
  // hex digits 8-4-4-4-12 like a version 4 UUID.
  std::string uuid() {
    std::string h = hex(32);
    h[12] = '4';
    h[16] = "89ab"[random() % 4];
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
           "-" + h.substr(20);
  }
  std::string userFor(const std::string& email) {
    // operator[] inserts an empty id for an unknown address, so the first call creates the user
    // and its reverse entry and later calls return the same id.
    auto& id = users[email];
    if (id.empty()) {
      id = uuid();
      emails[id] = email;
    }
    return id;
  }

  // The access token has the header.payload.signature shape in base64url, but its third part is
  // random text; it is valid only because it is looked up in accessTokens. A fresh unspent refresh
  // token for the same session is registered too. With clock 1000 and life 3600, exp and
  // expires_at are both 4600.
  json issue(const std::string& userID, const std::string& sessionID, std::int64_t life) {
    const std::int64_t expires = clock + life;
    json payload = {{"sub", userID},      {"email", emails[userID]}, {"exp", expires},
                    {"iat", clock},       {"role", "authenticated"}, {"session_id", sessionID},
                    {"aud", "authenticated"}};
    std::string access = base64url(R"({"alg":"HS256","typ":"JWT"})") + "." +
                         base64url(payload.dump()) + "." + base64url("standin-" + hex(24));
    std::string refresh = hex(22);
    accessTokens[access] = {userID, sessionID, expires};
    refreshTokens[refresh] = {sessionID, false};
    return {{"access_token", access},
            {"token_type", "bearer"},
            {"expires_in", life},
            {"expires_at", expires},
            {"refresh_token", refresh},
            {"user", {{"id", userID}, {"email", emails[userID]}, {"aud", "authenticated"}}}};
  }

  // The live token's info, or the refusal.
  std::variant<TokenInfo, ScriptedReply> check(const RecordedRequest& request) {
    // Checked in order: missing header, unknown token, ended session, expiry; so an expired token
    // of an ended session reports "Session not found". A token expiring at 4600 is already refused
    // when the clock reads 4600.
    auto token = bearer(request);
    if (!token) return message(401, "No authorization header");
    auto found = accessTokens.find(*token);
    if (found == accessTokens.end()) return message(401, "invalid JWT");
    if (sessions[found->second.sessionID].ended) return message(401, "Session not found");
    if (found->second.expires <= clock) return message(401, "JWT expired");
    return found->second;
  }
};

// A fault with a status replaces the route's answer entirely, so the request changes no state.
BackendStandIn::Fault BackendStandIn::Fault::answer(int status, std::string body) {
  Fault fault;
  fault.status = status;
  fault.body = std::move(body);
  return fault;
}

BackendStandIn::Fault BackendStandIn::Fault::jwtExpired() {
  return answer(401, R"({"code":"PGRST301","message":"JWT expired"})");
}

// Turns the route names used by command into Routes; Route::other has no name, so commands cannot
// target it.
std::optional<BackendStandIn::Route> BackendStandIn::routeNamed(const std::string& name) {
  static const std::map<std::string, Route> names = {
      {"otp", Route::otp},           {"verify", Route::verify},   {"token", Route::token},
      {"user", Route::user},         {"logout", Route::logout},   {"meetings", Route::meetings},
      {"storage", Route::storage},   {"fromAudio", Route::fromAudio}, {"full", Route::full}};
  auto found = names.find(name);
  if (found == names.end()) return std::nullopt;
  return found->second;
}

BackendStandIn::BackendStandIn() : BackendStandIn(Options{}) {}

BackendStandIn::BackendStandIn(Options options)
    : options_(std::move(options)), state_(std::make_unique<State>()) {
  // TLS is off, so baseUrl gives a plain http address.
  server_ = std::make_unique<TestHttpServer>(TestHttpServer::Options{.tls = false, .keepBody = 1u << 20, .port = options_.port});
  // Every request path starts with "/", so every request reaches handle, and unknown paths end in
  // the Route::other 404.
  server_->onPrefix("/", [this](const RecordedRequest& request) { return handle(request); });
}

// The destructor body runs before any member is destroyed, so state_ still exists while the server
// that calls handle is torn down.
BackendStandIn::~BackendStandIn() { server_.reset(); }

std::string BackendStandIn::baseUrl() const { return server_->baseUrl(); }

// Locks like every accessor, since handle and test code share State.
std::int64_t BackendStandIn::now() const {
  std::lock_guard lock(state_->mutex);
  return state_->clock;
}

// Moves only the clock, letting tokens expire and rate limits lapse without waiting.
void BackendStandIn::advance(std::chrono::seconds by) {
  std::lock_guard lock(state_->mutex);
  state_->clock += by.count();
}

// Only tokens issued afterwards get the new life; existing tokens keep their expiry.
void BackendStandIn::setTokenLife(std::chrono::seconds life) {
  std::lock_guard lock(state_->mutex);
  options_.tokenLife = life;
}

std::vector<std::pair<std::string, std::string>> BackendStandIn::outbox() const {
  std::lock_guard lock(state_->mutex);
  return state_->outbox;
}

// Skips the code exchange: creates the user if needed, opens a new session and issues tokens,
// leaving the outbox and rate limits untouched.
BackendStandIn::Session BackendStandIn::signIn(const std::string& email) {
  std::lock_guard lock(state_->mutex);
  const std::string user = state_->userFor(email);
  const std::string sessionID = state_->uuid();
  state_->sessions[sessionID] = {user, false};
  json issued = state_->issue(user, sessionID, options_.tokenLife.count());
  return {issued["access_token"], issued["refresh_token"], user, email};
}

// The same tests as check without the header: the token must exist, expire after the current clock
// and belong to a session that has not ended.
bool BackendStandIn::tokenLive(const std::string& accessToken) const {
  std::lock_guard lock(state_->mutex);
  auto found = state_->accessTokens.find(accessToken);
  return found != state_->accessTokens.end() && found->second.expires > state_->clock &&
         !state_->sessions[found->second.sessionID].ended;
}

// An unknown address is a no-op; otherwise every session of the user ends, which also stops its
// refresh tokens.
void BackendStandIn::endSessions(const std::string& email) {
  std::lock_guard lock(state_->mutex);
  auto user = state_->users.find(email);
  if (user == state_->users.end()) return;
  for (auto& [id, session] : state_->sessions)
    if (session.userID == user->second) session.ended = true;
}

// Passing an empty set turns the column check off.
void BackendStandIn::setMeetingColumns(std::set<std::string> columns, MissingColumn form) {
  std::lock_guard lock(state_->mutex);
  state_->columns = std::move(columns);
  state_->form = form;
}

std::vector<json> BackendStandIn::meetings() const {
  std::lock_guard lock(state_->mutex);
  return state_->meetings;
}

// Stored exactly as given, with no id, owner or column check, so the row is visible only to the
// user named in its own user_id.
void BackendStandIn::putMeeting(json row) {
  std::lock_guard lock(state_->mutex);
  state_->meetings.push_back(std::move(row));
}

std::map<std::string, BackendStandIn::StoredObject> BackendStandIn::objects() const {
  std::lock_guard lock(state_->mutex);
  return state_->objects;
}

// Checked against each upload's bodySize.
void BackendStandIn::setBucketLimit(std::uint64_t bytes) {
  std::lock_guard lock(state_->mutex);
  options_.bucketLimit = bytes;
}

// Each fromAudio or full request takes one queued script; when the queue is empty the route
// answers with its default lines.
void BackendStandIn::scriptProcessing(Route route, std::vector<std::string> lines, int status,
                                      std::string contentType) {
  std::lock_guard lock(state_->mutex);
  state_->scripts[route].push_back({std::move(lines), status, std::move(contentType)});
}

// Appended behind earlier faults for the route; handle uses only the front one, so they apply in
// order.
void BackendStandIn::fault(Route route, Fault fault) {
  std::lock_guard lock(state_->mutex);
  state_->faults[route].push_back(std::move(fault));
}

void BackendStandIn::release(const std::string& name) { server_->openGate(name); }

// Drops the faults of every route; scripts stay queued.
void BackendStandIn::clearFaults() {
  std::lock_guard lock(state_->mutex);
  state_->faults.clear();
}

ScriptedReply BackendStandIn::handle(const RecordedRequest& request) {
  const std::string& path = request.path;
  Route which = Route::other;
  // Paths match exactly, except storage, which takes any path under /storage/v1/object/, and full,
  // which needs the /api/meetings/ prefix and the /full suffix; /api/meetings/from-audio is
  // matched before that test.
  if (path == "/auth/v1/otp") which = Route::otp;
  else if (path == "/auth/v1/verify") which = Route::verify;
  else if (path == "/auth/v1/token") which = Route::token;
  else if (path == "/auth/v1/user") which = Route::user;
  else if (path == "/auth/v1/logout") which = Route::logout;
  else if (path == "/rest/v1/meetings") which = Route::meetings;
  else if (path.rfind("/storage/v1/object/", 0) == 0) which = Route::storage;
  else if (path == "/api/meetings/from-audio") which = Route::fromAudio;
  else if (path.rfind("/api/meetings/", 0) == 0 && path.size() > 5 &&
           path.compare(path.size() - 5, 5, "/full") == 0)
    which = Route::full;

  // The fault is taken under the lock, and the lock is released before route locks again, since
  // std::mutex cannot be locked twice by one thread.
  std::optional<Fault> fault;
  {
    std::lock_guard lock(state_->mutex);
    auto& queue = state_->faults[which];
    if (!queue.empty()) {
      fault = queue.front();
      // times counts the requests left: with times 2 the first request leaves 1 and the second
      // pops the fault; a times of zero or less is never popped and applies until clearFaults.
      if (queue.front().times > 0 && --queue.front().times == 0) queue.pop_front();
    }
  }
  ScriptedReply reply;
  if (fault && fault->status) {
    reply = ScriptedReply::json(fault->body, *fault->status);
  } else {
    reply = route(which, request);
  }
  // Without a fault the route's reply goes out untouched.
  if (!fault) return reply;
  // A redirect replaces the route's reply, but any state change route already made stays.
  if (fault->redirectTo) reply = ScriptedReply::redirect(*fault->redirectTo);
  if (fault->contentType) {
    // The route's Content-Type is removed first, so the reply carries only the fault's value.
    std::erase_if(reply.headers, [](const auto& h) { return h.first == "Content-Type"; });
    reply.headers.emplace_back("Content-Type", *fault->contentType);
  }
  // Copied whether set or not, so a fault's default values also replace whatever the reply had.
  reply.delay = fault->delay;
  reply.trickle = fault->trickle;
  reply.drop = fault->dropBeforeHeaders;
  reply.dropAfterHeaders = fault->dropAfterHeaders;
  reply.cutAfter = fault->cutAfter;
  reply.heldBy = fault->heldBy;
  return reply;
}

ScriptedReply BackendStandIn::route(Route which, const RecordedRequest& request) {
  State& s = *state_;
  // The lock is held for the whole request, so each request sees and leaves State consistent.
  std::lock_guard lock(s.mutex);
  const bool backendRoute = which != Route::fromAudio && which != Route::full;
  // Auth, REST and storage routes need the apikey header to equal the configured key; a missing
  // header also fails. Processing routes and unknown paths skip this check.
  if (backendRoute && which != Route::other && request.header("apikey") != options_.apiKey)
    return message(401, "Invalid API key");
  // Parsing never throws: an empty or broken body becomes a discarded value, which is neither
  // object nor array, so text() returns "" for every key.
  const json body = json::parse(request.body, nullptr, false);
  auto text = [&](const char* key) -> std::string {
    // Empty when the key is missing or not a string.
    return body.is_object() && body.contains(key) && body[key].is_string() ? body[key].get<std::string>()
                                                                           : std::string();
  };

  switch (which) {
    case Route::otp: {
      const std::string email = text("email");
      // An '@' is the only format check.
      if (email.find('@') == std::string::npos)
        return jsonReply({{"code", 400}, {"msg", "Unable to validate email address: invalid format"}}, 400);
      // create_user defaults to true, so only an explicit false refuses an unknown address.
      if (!s.users.count(email) && body.value("create_user", true) == false)
        return jsonReply({{"code", 422}, {"msg", "Signups not allowed for otp"}}, 422);
      if (auto last = s.lastCodeAt.find(email);
          last != s.lastCodeAt.end() && s.clock - last->second < options_.codeInterval.count()) {
        // With a 60-second interval, a last code at 1000 and the clock at 1045, the reply says to
        // wait 15 seconds.
        const std::int64_t wait = options_.codeInterval.count() - (s.clock - last->second);
        return jsonReply({{"code", 429}, {"error_code", "over_email_send_rate_limit"},
                          {"msg", "For security purposes, you can only request this after " +
                                      std::to_string(wait) + " seconds."}}, 429);
      }
      // A sliding hour over codes to every address: codes 3600 or more seconds old are dropped,
      // then the request fails once the rest reach codesPerHour; zero or less turns the cap off.
      std::erase_if(s.codesSent, [&](std::int64_t at) { return s.clock - at >= 3600; });
      if (options_.codesPerHour > 0 && int(s.codesSent.size()) >= options_.codesPerHour)
        return jsonReply({{"code", 429}, {"error_code", "over_email_send_rate_limit"},
                          {"msg", "Email rate limit exceeded"}}, 429);
      // Refused requests return above without recording anything, so they do not push the wait
      // further out.
      s.lastCodeAt[email] = s.clock;
      s.codesSent.push_back(s.clock);
      s.userFor(email);
      std::string code;
      // Six random decimal digits.
      for (int i = 0; i < 6; ++i) code.push_back(char('0' + s.random() % 10));
      s.pendingCodes[email] = code;
      s.outbox.emplace_back(email, code);
      return jsonReply(json::object(), 200);
    }
    case Route::verify: {
      const std::string email = text("email");
      auto code = s.pendingCodes.find(email);
      // A wrong code leaves the pending one in place, so a later try with the right code still
      // works.
      if (code == s.pendingCodes.end() || code->second != text("token"))
        return jsonReply({{"code", 403}, {"error_code", "otp_expired"},
                          {"msg", "Token has expired or is invalid"}}, 403);
      s.pendingCodes.erase(code);
      const std::string sessionID = s.uuid();
      s.sessions[sessionID] = {s.users[email], false};
      return jsonReply(s.issue(s.users[email], sessionID, options_.tokenLife.count()), 200);
    }
    case Route::token: {
      // grant_type comes from the query, not the body.
      if (request.queryParam("grant_type") != "refresh_token")
        return jsonReply({{"code", 400}, {"msg", "unsupported grant_type"}}, 400);
      auto found = s.refreshTokens.find(text("refresh_token"));
      if (found == s.refreshTokens.end())
        return jsonReply({{"code", 400}, {"error_code", "refresh_token_not_found"},
                          {"msg", "Invalid Refresh Token: Refresh Token Not Found"}}, 400);
      // A spent token and a token of an ended session both give the "already used" reply.
      if (found->second.second || s.sessions[found->second.first].ended)
        return jsonReply({{"code", 400}, {"error_code", "refresh_token_already_used"},
                          {"msg", "Invalid Refresh Token: Already Used"}}, 400);
      // Marked spent before new tokens are issued, so each refresh rotates the pair and the old
      // refresh token works only once.
      found->second.second = true;
      const std::string sessionID = found->second.first;
      return jsonReply(s.issue(s.sessions[sessionID].userID, sessionID, options_.tokenLife.count()), 200);
    }
    case Route::user: {
      auto checked = s.check(request);
      if (auto* refusal = std::get_if<ScriptedReply>(&checked)) return *refusal;
      const auto& info = std::get<State::TokenInfo>(checked);
      return jsonReply({{"id", info.userID}, {"email", s.emails[info.userID]}, {"aud", "authenticated"}}, 200);
    }
    case Route::logout: {
      auto checked = s.check(request);
      if (auto* refusal = std::get_if<ScriptedReply>(&checked)) return *refusal;
      const auto& info = std::get<State::TokenInfo>(checked);
      // No scope or "global" ends all of the user's sessions; any other value ends only the
      // session of the token used.
      if (request.queryParam("scope").value_or("global") == "global") {
        for (auto& [id, session] : s.sessions)
          if (session.userID == info.userID) session.ended = true;
      } else {
        s.sessions[info.sessionID].ended = true;
      }
      ScriptedReply done;
      done.status = 204;
      return done;
    }
    case Route::meetings: {
      auto checked = s.check(request);
      if (auto* refusal = std::get_if<ScriptedReply>(&checked)) return *refusal;
      const auto& info = std::get<State::TokenInfo>(checked);
      // The first column of the row that the set lacks gives a 400: PGRST204 with the schema-cache
      // message, or 42703 with the "does not exist" message.
      auto missing = [&](const json& row) -> std::optional<ScriptedReply> {
        if (s.columns.empty()) return std::nullopt;
        for (const auto& [column, value] : row.items()) {
          if (s.columns.count(column)) continue;
          const std::string said =
              s.form == MissingColumn::schemaCache
                  ? "Could not find the '" + column + "' column of 'meetings' in the schema cache"
                  : "column \"" + column + "\" of relation \"meetings\" does not exist";
          return jsonReply({{"code", s.form == MissingColumn::schemaCache ? "PGRST204" : "42703"},
                            {"details", nullptr}, {"hint", nullptr}, {"message", said}}, 400);
        }
        return std::nullopt;
      };
      // Without return=representation in Prefer, inserts and updates answer with no body.
      const bool represent =
          request.header("Prefer").value_or("").find("return=representation") != std::string::npos;
      const auto id = equalsFilter(request, "id");
      // A row is the caller's when its user_id matches, and, if an id=eq. filter is given, its id
      // matches too; other filters are ignored.
      auto mine = [&](const json& row) {
        return row.value("user_id", "") == info.userID && (!id || row.value("id", "") == *id);
      };
      if (request.method == "GET") {
        json rows = json::array();
        for (const json& row : s.meetings)
          if (mine(row)) rows.push_back(selectColumns(row, request.queryParam("select")));
        return jsonReply(rows, 200);
      }
      if (request.method == "POST") {
        // Either one row or an array of rows may be inserted.
        if (!body.is_object() && !body.is_array()) return message(400, "Empty or invalid json");
        json rows = body.is_array() ? body : json::array({body});
        // Every row is checked before any is stored, so a refused batch stores nothing.
        for (const json& row : rows) {
          if (auto refusal = missing(row)) return *refusal;
          const std::string rowID = row.value("id", "");
          for (const json& existing : s.meetings)
            if (!rowID.empty() && existing.value("id", "") == rowID)
              return jsonReply({{"code", "23505"}, {"details", "Key (id)=(" + rowID + ") already exists."},
                                {"hint", nullptr},
                                {"message", "duplicate key value violates unique constraint \"meetings_pkey\""}},
                               409);
        }
        json stored = json::array();
        for (json row : rows) {
          // Rows without an id get a new one, and user_id is always set to the caller, whatever
          // the body said.
          if (!row.contains("id")) row["id"] = s.uuid();
          row["user_id"] = info.userID;
          s.meetings.push_back(row);
          stored.push_back(selectColumns(row, request.queryParam("select")));
        }
        if (!represent) {
          ScriptedReply created;
          created.status = 201;
          return created;
        }
        return jsonReply(stored, 201);
      }
      // Every body field is written into each matching row; no match gives [] with representation,
      // or 204.
      if (request.method == "PATCH") {
        if (!body.is_object()) return message(400, "Empty or invalid json");
        if (auto refusal = missing(body)) return *refusal;
        json changed = json::array();
        for (json& row : s.meetings) {
          if (!mine(row)) continue;
          for (const auto& [column, value] : body.items()) row[column] = value;
          changed.push_back(selectColumns(row, request.queryParam("select")));
        }
        if (!represent) {
          ScriptedReply done;
          done.status = 204;
          return done;
        }
        return jsonReply(changed, 200);
      }
      return message(405, "method not allowed");
    }
    case Route::storage: {
      auto checked = s.check(request);
      // A token refusal is reshaped into storage's error body, sent as HTTP 400 with statusCode
      // "403" inside.
      if (auto* refusal = std::get_if<ScriptedReply>(&checked)) {
        // Storage wraps the token's refusal in its own error shape.
        json said = json::parse(refusal->body, nullptr, false);
        return jsonReply({{"statusCode", "403"}, {"error", "Unauthorized"},
                          {"message", said.value("message", "")}}, 400);
      }
      const auto& info = std::get<State::TokenInfo>(checked);
      const std::string prefix = "/storage/v1/object/recordings/";
      // Only the recordings bucket exists, and only POST or PUT may write to it.
      if (request.path.rfind(prefix, 0) != 0 || (request.method != "POST" && request.method != "PUT"))
        return jsonReply({{"statusCode", "404"}, {"error", "not_found"}, {"message", "Bucket not found"}}, 400);
      const std::string name = request.path.substr(prefix.size());
      // The object name must start with the caller's user id and "/".
      if (name.rfind(info.userID + "/", 0) != 0)
        return jsonReply({{"statusCode", "403"}, {"error", "Unauthorized"},
                          {"message", "new row violates row-level security policy"}}, 400);
      // An upload over bucketLimit gets statusCode "413" inside an HTTP 400.
      if (request.bodySize > options_.bucketLimit)
        return jsonReply({{"statusCode", "413"}, {"error", "Payload too large"},
                          {"message", "The object exceeded the maximum allowed size"}}, 400);
      auto& object = s.objects[name];
      // An existing object is replaced only when x-upsert is "true".
      if (object.writes > 0 && request.header("x-upsert") != "true")
        return jsonReply({{"statusCode", "409"}, {"error", "Duplicate"},
                          {"message", "The resource already exists"}}, 400);
      // Size, hash, content type and a write count are kept, not the bytes.
      object.size = request.bodySize;
      object.sha256 = request.bodySha256;
      object.contentType = request.header("Content-Type").value_or("");
      ++object.writes;
      return jsonReply({{"Key", "recordings/" + name}, {"Id", s.uuid()}}, 200);
    }
    case Route::fromAudio:
    case Route::full: {
      auto checked = s.check(request);
      if (auto* refusal = std::get_if<ScriptedReply>(&checked)) return *refusal;
      const auto& info = std::get<State::TokenInfo>(checked);
      State::Script script;
      // A queued script wins; otherwise fromAudio answers a queued stage and then done with the
      // body's meeting_id, and full answers done.
      if (auto& queue = s.scripts[which]; !queue.empty()) {
        script = queue.front();
        queue.pop_front();
      } else if (which == Route::fromAudio) {
        script.lines = {R"({"stage":"queued"})",
                        json{{"done", true}, {"id", text("meeting_id")}}.dump()};
        script.contentType = "application/x-ndjson";
      } else {
        script.lines = {R"({"done":true})"};
        script.contentType = "application/x-ndjson";
      }
      ScriptedReply reply;
      reply.status = script.status;
      reply.headers = {{"Content-Type", script.contentType}};
      for (const auto& line : script.lines) reply.body += line + "\n";
      // A finished answer leaves its notes on the meeting's row, as the service does.
      const json last = script.lines.empty() ? json() : json::parse(script.lines.back(), nullptr, false);
      // The answer counts as finished when its last line parses to an object with "done" and a
      // missing or null "error".
      const bool finished = last.is_object() && last.contains("done") &&
                            (!last.contains("error") || last["error"].is_null());
      // Only a 200 answer that finished updates the meeting row.
      if (script.status == 200 && finished) {
        // For full the id sits between "/api/meetings/" (14 characters) and "/full" (5):
        // "/api/meetings/m1/full" has 21 characters, so substr(14, 2) gives "m1".
        const std::string meetingID =
            which == Route::fromAudio
                ? text("meeting_id")
                : request.path.substr(14, request.path.size() - 14 - 5);
        // Only the caller's row with that id changes.
        for (json& row : s.meetings) {
          if (row.value("id", "") != meetingID || row.value("user_id", "") != info.userID) continue;
          // A fromAudio answer whose last line has "full" leaves a draft with draft notes; full
          // leaves done with full notes; fromAudio otherwise leaves done with notes.
          const bool draft = which == Route::fromAudio && last.contains("full");
          row["status"] = draft ? "draft" : "done";
          row["notes"] = which == Route::full ? "full notes" : draft ? "draft notes" : "notes";
        }
      }
      return reply;
    }
    case Route::other: break;
  }
  return message(404, "no route for " + request.path);
}

// Maps a JSON cmd onto the public methods and answers with a JSON object; missing fields take the
// defaults written in each branch, and an unknown cmd or route gets an error object.
json BackendStandIn::command(const json& request) {
  const std::string cmd = request.value("cmd", "");
  auto routeOf = [&]() -> std::optional<Route> { return routeNamed(request.value("route", "")); };
  if (cmd == "info") return {{"base", baseUrl()}, {"key", apiKey()}};
  if (cmd == "outbox") {
    json list = json::array();
    for (const auto& [email, code] : outbox()) list.push_back({{"email", email}, {"code", code}});
    return {{"outbox", list}};
  }
  if (cmd == "session") {
    Session made = signIn(request.value("email", "user@example.com"));
    return {{"access_token", made.accessToken}, {"refresh_token", made.refreshToken},
            {"user_id", made.userID}, {"email", made.email}};
  }
  if (cmd == "endSessions") {
    endSessions(request.value("email", ""));
    return {{"ok", true}};
  }
  if (cmd == "advance") {
    advance(std::chrono::seconds(request.value("seconds", 0)));
    return {{"ok", true}};
  }
  if (cmd == "tokenLife") {
    setTokenLife(std::chrono::seconds(request.value("seconds", 3600)));
    return {{"ok", true}};
  }
  if (cmd == "columns") {
    std::set<std::string> columns;
    for (const auto& c : request.value("columns", json::array())) columns.insert(c.get<std::string>());
    // "doesNotExist" picks the 42703 error form; any other value picks the schema-cache form.
    setMeetingColumns(std::move(columns), request.value("form", "") == "doesNotExist"
                                              ? MissingColumn::doesNotExist
                                              : MissingColumn::schemaCache);
    return {{"ok", true}};
  }
  if (cmd == "bucketLimit") {
    setBucketLimit(request.value("bytes", std::uint64_t(0)));
    return {{"ok", true}};
  }
  if (cmd == "script") {
    auto which = routeOf();
    if (!which || (*which != Route::fromAudio && *which != Route::full))
      return {{"error", "script wants route fromAudio or full"}};
    std::vector<std::string> lines;
    for (const auto& line : request.value("lines", json::array()))
      lines.push_back(line.is_string() ? line.get<std::string>() : line.dump());
    scriptProcessing(*which, lines, request.value("status", 200),
                     request.value("contentType", "application/x-ndjson"));
    return {{"ok", true}};
  }
  if (cmd == "fault") {
    auto which = routeOf();
    if (!which) return {{"error", "unknown route"}};
    Fault f;
    // Without "status" the fault leaves the route's answer and changes only its delivery.
    if (request.contains("status")) f.status = request["status"].get<int>();
    f.body = request.value("body", "");
    if (request.contains("contentType")) f.contentType = request["contentType"].get<std::string>();
    if (request.contains("redirectTo")) f.redirectTo = request["redirectTo"].get<std::string>();
    f.delay = std::chrono::milliseconds(request.value("delayMs", 0));
    f.trickle = std::chrono::milliseconds(request.value("trickleMs", 0));
    f.dropBeforeHeaders = request.value("dropBeforeHeaders", false);
    f.dropAfterHeaders = request.value("dropAfterHeaders", false);
    if (request.contains("cutAfter")) f.cutAfter = request["cutAfter"].get<std::size_t>();
    // By default a fault applies to one request.
    f.times = request.value("times", 1);
    fault(*which, f);
    return {{"ok", true}};
  }
  if (cmd == "clearFaults") {
    clearFaults();
    return {{"ok", true}};
  }
  if (cmd == "meetings") return {{"meetings", meetings()}};
  if (cmd == "objects") {
    json list = json::object();
    for (const auto& [name, o] : objects())
      list[name] = {{"size", o.size}, {"sha256", o.sha256}, {"content_type", o.contentType},
                    {"writes", o.writes}};
    return {{"objects", list}};
  }
  if (cmd == "requests") {
    json list = json::array();
    for (const auto& r : requests()) {
      json headers = json::array();
      // Headers become [name, value] pairs, which keep their order and any duplicate names.
      for (const auto& [k, v] : r.headers) headers.push_back({k, v});
      list.push_back({{"method", r.method}, {"path", r.path}, {"query", r.query},
                      {"headers", headers}, {"body", r.body}, {"size", r.bodySize}});
    }
    return {{"requests", list}};
  }
  return {{"error", "unknown command: " + cmd}};
}

}  // namespace quill::test
