#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "TestHttpServer.h"

namespace quill::test {

// A stateful stand-in for the hosted backend and the product's web service, on one
// TestHttpServer at 127.0.0.1 (ephemeral port, one thread per connection). Tests use it
// in-process through the methods below; process tests start `quill-backend-standin`, which
// drives the same object through `command` (see BackendStandInMain.cpp). Thread-safe.
//
// Routes (all answers JSON unless said otherwise):
//   POST /auth/v1/otp                  {"email","create_user"}: a 6-digit code into the outbox;
//                                      429 when the address had one within `codeInterval` or
//                                      the hour's `codesPerHour` are spent
//   POST /auth/v1/verify               {"type":"email","email","token"}: a session
//   POST /auth/v1/token?grant_type=refresh_token  {"refresh_token"}: a new session; the old
//                                      refresh token is spent (a second use is refused)
//   GET  /auth/v1/user                 the token's user
//   POST /auth/v1/logout?scope=global|local       ends every session of the user, or this one
//   POST/GET/PATCH /rest/v1/meetings   the `meetings` table (filters "id=eq.<id>", "select",
//                                      Prefer "return=representation" or "return=minimal")
//   POST|PUT /storage/v1/object/recordings/<user id>/<name>: the `recordings` bucket
//   POST /api/meetings/from-audio      scripted JSON lines (default: a "done" line with the id)
//   POST /api/meetings/<id>/full       scripted JSON lines (default: a "done" line)
//                                      A finished answer (status 200, a last "done" line) writes
//                                      "status" and "notes" on the caller's row of that meeting:
//                                      "draft" when a full version follows, else "done".
// Every route but /auth/v1/otp, /verify and /token wants a live access token; the backend's
// routes also want the header apikey. Access tokens are JWT-shaped (payload: sub, email, exp,
// session_id) and expire on the stand-in's own clock (`advance`); an expired one gets
// 401 {"message":"JWT expired"}.
class BackendStandIn {
 public:
  enum class Route { otp, verify, token, user, logout, meetings, storage, fromAudio, full, other };
  static std::optional<Route> routeNamed(const std::string& name);

  struct Options {
    std::string apiKey = "standin-anon-key";
    std::chrono::seconds tokenLife{3600};
    std::uint64_t bucketLimit = 104857600;
    // E-mailed codes: one per address in this many seconds, and at most this many an hour for
    // the whole project (0: no hourly limit), both on the stand-in's clock.
    std::chrono::seconds codeInterval{60};
    int codesPerHour = 0;
    // A fixed port, for an app built with this origin (0: any free port).
    std::uint16_t port = 0;
  };

  // A fault for the next `times` requests of one route (0: every request from now on). Fields
  // combine: `status` replaces the answer (the route's state is left untouched); the others
  // shape whatever answer the route gives.
  struct Fault {
    std::optional<int> status{};
    std::string body{};
    std::optional<std::string> contentType{};
    std::optional<std::string> redirectTo{};  // a 302 to this address instead of the answer
    std::chrono::milliseconds delay{0};
    std::chrono::milliseconds trickle{0};
    bool dropBeforeHeaders = false;
    bool dropAfterHeaders = false;
    std::optional<std::size_t> cutAfter{};  // body bytes sent before the connection closes
    int times = 1;
    // The answer waits until the test calls release() with this name.
    std::string heldBy{};

    static Fault answer(int status, std::string body);
    static Fault jwtExpired();  // 401 {"message":"JWT expired"}
  };

  // How a missing column is reported: PostgREST's schema-cache message ("Could not find the
  // 'x' column of 'meetings' in the schema cache") or Postgres's ("column "x" of relation
  // "meetings" does not exist").
  enum class MissingColumn { schemaCache, doesNotExist };

  struct Session {
    std::string accessToken;
    std::string refreshToken;
    std::string userID;
    std::string email;
  };

  struct StoredObject {
    std::uint64_t size = 0;
    std::string sha256;
    std::string contentType;
    int writes = 0;
  };

  BackendStandIn();
  explicit BackendStandIn(Options options);
  ~BackendStandIn();

  // The backend project's URL and the site's origin alike: "http://127.0.0.1:<port>".
  std::string baseUrl() const;
  const std::string& apiKey() const { return options_.apiKey; }
  TestHttpServer& server() { return *server_; }
  std::vector<RecordedRequest> requests() const { return server_->requests(); }

  // Seconds on the stand-in's clock; tokens expire on it.
  void advance(std::chrono::seconds by);
  // The life of the access tokens issued from now on.
  void setTokenLife(std::chrono::seconds life);
  std::int64_t now() const;

  // Auth: the e-mails sent (address, code), oldest first; a signed-in session without codes.
  std::vector<std::pair<std::string, std::string>> outbox() const;
  Session signIn(const std::string& email);
  bool tokenLive(const std::string& accessToken) const;
  // Ends every session of the user, as a sign-out elsewhere or a revocation would: their access
  // and refresh tokens are refused from now on.
  void endSessions(const std::string& email);

  // The meetings table: its columns (default: the app's and the queue's), the rows.
  void setMeetingColumns(std::set<std::string> columns, MissingColumn form = MissingColumn::schemaCache);
  std::vector<nlohmann::json> meetings() const;
  void putMeeting(nlohmann::json row);

  // The recordings bucket, by object path inside it.
  std::map<std::string, StoredObject> objects() const;
  void setBucketLimit(std::uint64_t bytes);

  // The processing endpoints' next answers: JSON lines (each one line), a status and a type.
  void scriptProcessing(Route route, std::vector<std::string> lines, int status = 200,
                        std::string contentType = "application/x-ndjson");

  void fault(Route route, Fault fault);
  void clearFaults();
  // Lets the answers of faults held by `name` go.
  void release(const std::string& name);

  // One command of the executable's protocol (a JSON object with "cmd"); the answer object.
  nlohmann::json command(const nlohmann::json& request);

 private:
  struct State;
  ScriptedReply handle(const RecordedRequest& request);
  ScriptedReply route(Route route, const RecordedRequest& request);

  Options options_;
  std::unique_ptr<State> state_;
  std::unique_ptr<TestHttpServer> server_;
};

}  // namespace quill::test
