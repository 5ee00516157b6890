// The storage upload, the meeting-row requests and the processing requests, sent through the
// real libsoup transport to the backend stand-in.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "../../LogLines.h"
#include "../../RunTask.h"
#include "../../TempFolder.h"
#include "BackendStandIn.h"
#include "cloud/AudioUpload.h"
#include "cloud/BackendClient.h"
#include "cloud/CloudProcess.h"
#include "platform/net/SoupTransport.h"

namespace quill {
namespace {

using nlohmann::json;
using test::BackendStandIn;
using test::RecordedRequest;
using test::TestHttpServer;
using testing::runTask;
using testing::TempFolder;
using Route = BackendStandIn::Route;
using Fault = BackendStandIn::Fault;

constexpr const char* kMeeting = "0F8FAD5B-D9CB-469F-A165-70867728950E";
constexpr const char* kMeetingLower = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Writing nothing creates or truncates the file, and resize_file then fills it with zero bytes up
// to `size`, so even a file at the upload limit is made without building its content in memory.
void makeFile(const std::filesystem::path& file, std::uintmax_t size) {
  std::ofstream(file, std::ios::binary) << "";
  std::filesystem::resize_file(file, size);
}

// A wall clock that moves one second each time it is read.
class TickingClock final : public Clock {
 public:
  Instant now() const override { return {}; }
  // The stored time is advanced before it is returned, so two reads always differ by one second;
  // StatusAtIsTakenAnewForEachAttempt relies on that.
  WallTime wallNow() const override { return wall_ += std::chrono::seconds(1); }
  // Scheduling does nothing and returns 0, so no callback given to this clock ever runs.
  TimerId schedule(Duration, std::function<void()>) override { return 0; }
  void cancel(TimerId) override {}

 private:
  mutable WallTime wall_{std::chrono::seconds(1796083200)};
};

class CloudRequests : public ::testing::Test {
 protected:
  BackendStandIn standIn;
  BackendStandIn::Session session = standIn.signIn("ada@example.com");
  std::shared_ptr<HTTPTransport> http = makeSoupTransport();
  TempFolder folder;

  AudioUpload upload() const { return {standIn.baseUrl(), standIn.apiKey(), http}; }
  CloudProcess process(Clock* clock = nullptr) const {
    return {standIn.baseUrl(), standIn.apiKey(), standIn.baseUrl(), http, clock};
  }
  std::vector<RecordedRequest> to(const std::string& prefix) const {
    std::vector<RecordedRequest> out;
    for (auto& r : standIn.requests())
      if (r.path.rfind(prefix, 0) == 0) out.push_back(r);
    return out;
  }
  CloudMeta meta() const {
    CloudMeta m;
    m.meetingID = kMeetingLower;
    m.title = "Weekly";
    m.startedAt = "2026-12-10T20:51:50Z";
    m.durationSec = 60;
    m.language = "eng";
    return m;
  }
  // Storage key: the user id, the lower-cased meeting id and .m4a.
  std::string objectPath() const { return session.userID + "/" + kMeetingLower + ".m4a"; }
};

// A file of exactly fileLimit bytes is accepted; the mixed-case id passed in comes out lower-cased
// in the stored path and in the patch filter.
TEST_F(CloudRequests, UploadsAFileOfExactlyTheLimitAndSetsThePath) {
  const auto file = folder / "mix.m4a";
  makeFile(file, AudioUpload::fileLimit);
  standIn.putMeeting({{"id", kMeetingLower}, {"user_id", session.userID}});
  auto path = runTask(upload().run(file, session.userID, kMeeting, session.accessToken));
  ASSERT_TRUE(path) << path.error().description;
  EXPECT_EQ(*path, objectPath());
  EXPECT_EQ(standIn.objects().at(objectPath()).size, AudioUpload::fileLimit);

  const auto stored = to("/storage/");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].method, "POST");
  EXPECT_EQ(stored[0].path, "/storage/v1/object/recordings/" + objectPath());
  EXPECT_EQ(stored[0].header("Authorization"), "Bearer " + session.accessToken);
  EXPECT_EQ(stored[0].header("apikey"), standIn.apiKey());
  EXPECT_EQ(stored[0].header("Content-Type"), "audio/mp4");
  EXPECT_EQ(stored[0].header("x-upsert"), "true");
  EXPECT_EQ(stored[0].header("Cache-Control"), "max-age=3600");
  // After storage comes one PATCH on the row, asking for id and audio_path back so the answer
  // shows which rows changed.
  const auto patched = to("/rest/");
  ASSERT_EQ(patched.size(), 1u);
  EXPECT_EQ(patched[0].method, "PATCH");
  EXPECT_EQ(patched[0].queryParam("id"), std::string("eq.") + kMeetingLower);
  EXPECT_EQ(patched[0].queryParam("select"), "id,audio_path");
  EXPECT_EQ(patched[0].header("Prefer"), "return=representation");
  EXPECT_EQ(json::parse(patched[0].body), (json{{"audio_path", objectPath()}}));
  EXPECT_EQ(standIn.meetings()[0]["audio_path"], objectPath());
}

// Size checks run before any request: one byte over the limit is tooLarge, while an empty file and
// a missing one are both noFile with the same wording.
TEST_F(CloudRequests, RefusesMissingEmptyAndOversizedFilesWithoutARequest) {
  makeFile(folder / "big.m4a", AudioUpload::fileLimit + 1);
  makeFile(folder / "empty.m4a", 0);
  struct Case {
    const char* file;
    AudioUpload::Failure failure;
  };
  for (const Case& c :
       {Case{"big.m4a", AudioUpload::tooLarge(AudioUpload::fileLimit + 1)},
        Case{"empty.m4a", {"noFile", "empty.m4a is not on this computer for this meeting, there is no recording to upload"}},
        Case{"gone.m4a", {"noFile", "gone.m4a is not on this computer for this meeting, there is no recording to upload"}}}) {
    SCOPED_TRACE(c.file);
    auto path = runTask(upload().run(folder / c.file, session.userID, kMeeting, session.accessToken));
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error(), c.failure);
    auto viaProcess = runTask(process().uploadAudio(folder / c.file, session.userID, kMeeting, session.accessToken));
    ASSERT_FALSE(viaProcess);
    // CloudProcess reports the same kind and text with status 0, as no server answered.
    EXPECT_EQ(viaProcess.error(), (CloudProcess::Failure{c.failure.kind, c.failure.description, 0}));
  }
  EXPECT_NE(AudioUpload::tooLarge(AudioUpload::fileLimit + 1).description.find("100 MB,"), std::string::npos);
  EXPECT_TRUE(standIn.requests().empty());
}

TEST_F(CloudRequests, ReadsEveryStorageRefusal) {
  const auto file = folder / "mix.m4a";
  makeFile(file, 2048);
  struct Case {
    const char* name;
    std::function<void()> arrange;
    CloudProcess::Failure failure;
  };
  const std::string tooLarge = AudioUpload::tooLarge(2048).description;
  for (const Case& c : {
           Case{"bucket limit", [&] { standIn.setBucketLimit(1000); }, {"tooLarge", tooLarge, 400}},
           Case{"413", [&] { standIn.fault(Route::storage, Fault::answer(413, "")); }, {"tooLarge", tooLarge, 413}},
           Case{"capitals", [&] { standIn.fault(Route::storage, Fault::answer(400, R"({"message":"MAXIMUM ALLOWED SIZE"})")); },
                {"tooLarge", tooLarge, 400}},
           Case{"500 with hint", [&] { standIn.fault(Route::storage, Fault::answer(500, R"({"message":"boom","hint":"later"})")); },
                {"storage", "Storage answered 500: boom later", 500}},
           Case{"long HTML", [&] { standIn.fault(Route::storage, Fault::answer(502, std::string(400, 'x'))); },
                {"storage", "Storage answered 502: " + std::string(300, 'x'), 502}},
           Case{"expired token", [&] { standIn.advance(std::chrono::hours(2)); },
                {"storage", "Storage answered 400: JWT expired Unauthorized", 400}},
           Case{"dropped", [&] { standIn.fault(Route::storage, Fault{.dropBeforeHeaders = true}); },
                {"network", "Cannot reach Supabase: Connection terminated unexpectedly", 0}},
       }) {
    SCOPED_TRACE(c.name);
    BackendStandIn fresh;
    // Faults and the bucket limit are reset before each arrange, so each case sees only its own
    // refusal.
    standIn.clearFaults();
    standIn.setBucketLimit(AudioUpload::fileLimit);
    c.arrange();
    auto path = runTask(process().uploadAudio(file, session.userID, kMeeting, session.accessToken));
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error(), c.failure);
    // AudioUpload::run must give the same kind and description, without a status, for the cases it
    // is rerun on.
    if (c.failure.kind != "network" && std::string(c.name) != "expired token") {
      c.arrange();
      auto viaRun = runTask(upload().run(file, session.userID, kMeeting, session.accessToken));
      ASSERT_FALSE(viaRun);
      EXPECT_EQ(viaRun.error(), (AudioUpload::Failure{c.failure.kind, c.failure.description}));
    }
    standIn.advance(-std::chrono::hours(2) * (std::string(c.name) == "expired token"));
  }
  // Every storage call failed, so no row update followed.
  EXPECT_TRUE(to("/rest/").empty());
}

TEST_F(CloudRequests, ThePathUpdateMustChangeExactlyThisRow) {
  const auto file = folder / "mix.m4a";
  makeFile(file, 10);
  // No row at all: the mixed-case id goes out lower-cased and comes back as passed.
  auto none = runTask(upload().run(file, session.userID, kMeeting, session.accessToken));
  ASSERT_FALSE(none);
  // The message names the id as passed, in capitals, with the count of rows changed.
  EXPECT_EQ(none.error(),
            (AudioUpload::Failure{"patch", std::string("The recording uploaded, but no meeting ") + kMeeting +
                                               " to set audio_path on (0 rows changed)"}));
  // An answer with one row whose audio_path is a different path is refused too: a row came back,
  // but not this one.
  standIn.fault(Route::meetings, Fault::answer(200, R"([{"id":"x","audio_path":"other/path.m4a"}])"));
  auto other = runTask(upload().run(file, session.userID, kMeeting, session.accessToken));
  ASSERT_FALSE(other);
  EXPECT_NE(other.error().description.find("(1 rows changed)"), std::string::npos);
  standIn.fault(Route::meetings, Fault::answer(403, R"({"message":"permission denied"})"));
  auto refused = runTask(upload().run(file, session.userID, kMeeting, session.accessToken));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().description,
            "The recording uploaded, but meetings.audio_path was not updated (403): permission denied");
  EXPECT_EQ(standIn.objects().at(objectPath()).writes, 3);  // the object stays; nothing rolls back

  // Cloud processing's upload stops after the storage answer.
  standIn.server().clearRequests();
  // uploadAudio sends just the storage request, one request after the clear.
  auto path = runTask(process().uploadAudio(file, session.userID, kMeeting, session.accessToken));
  ASSERT_TRUE(path);
  EXPECT_EQ(standIn.requests().size(), 1u);
}

TEST_F(CloudRequests, CreatesTheRowDroppingMissingColumns) {
  struct Case {
    const char* name;
    std::set<std::string> columns;  // empty: every column
    BackendStandIn::MissingColumn form;
    bool created;
    std::size_t posts;
    std::vector<std::string> lastLacks;
  };
  const std::set<std::string> all = {"id", "user_id", "title", "started_at", "duration_sec", "audio_path",
                                     "language", "status", "status_detail", "status_at", "summary"};
  auto without = [&](std::initializer_list<const char*> names) {
    std::set<std::string> columns = all;
    for (const char* n : names) columns.erase(n);
    return columns;
  };
  using MC = BackendStandIn::MissingColumn;
  for (const Case& c : {
           // Case results: a missing language or title costs one extra post and the row is
           // created; a missing status_at is not dropped and creation stops after one post; with
           // six columns absent, six posts are made, the last lacking five, and no row is created.
           Case{"all there", {}, MC::schemaCache, true, 1, {}},
           Case{"no language", without({"language"}), MC::schemaCache, true, 2, {"language"}},
           Case{"no title, second form", without({"title"}), MC::doesNotExist, true, 2, {"title"}},
           Case{"no status_at", without({"status_at"}), MC::schemaCache, false, 1, {}},
           Case{"six missing", {"user_id", "status", "status_detail", "status_at", "summary"}, MC::schemaCache, false, 6,
                {"audio_path", "duration_sec", "id", "language", "started_at"}},
       }) {
    SCOPED_TRACE(c.name);
    BackendStandIn fresh;
    auto user = fresh.signIn("ada@example.com");
    fresh.setMeetingColumns(c.columns, c.form);
    CloudProcess cp{fresh.baseUrl(), fresh.apiKey(), fresh.baseUrl(), http, nullptr};
    EXPECT_EQ(runTask(cp.createRow(meta(), "u/m.m4a", user.accessToken)), c.created);
    const auto posts = fresh.requests();
    ASSERT_EQ(posts.size(), c.posts);
    for (const auto& post : posts) {
      EXPECT_EQ(post.method, "POST");
      EXPECT_EQ(post.path, "/rest/v1/meetings");
      EXPECT_EQ(post.header("Prefer"), "return=minimal");
      EXPECT_EQ(post.header("Accept"), "application/json");
      EXPECT_EQ(post.header("apikey"), fresh.apiKey());
    }
    const json last = json::parse(posts.back().body);
    for (const auto& column : c.lastLacks) EXPECT_FALSE(last.contains(column)) << column;
    // The full row has nine keys, so each dropped column takes one away: "no language" ends with
    // eight.
    EXPECT_EQ(last.size(), 9 - c.lastLacks.size());
  }
}

TEST_F(CloudRequests, CreateRowGivesUpOnOtherRefusals) {
  // A conflict over a row of somebody else's: the lookup finds none of the caller's.
  standIn.putMeeting({{"id", kMeetingLower}, {"user_id", "someone-else"}});
  // The conflicting post is followed by a lookup for the caller's own row, hence two requests.
  EXPECT_FALSE(runTask(process().createRow(meta(), "u/m.m4a", session.accessToken)));  // 409
  EXPECT_EQ(to("/rest/").size(), 2u);
  // An unknown column the row does not carry ends the attempt after one post.
  standIn.fault(Route::meetings, Fault::answer(400, R"({"message":"Could not find the 'colour' column of 'meetings'"})"));
  EXPECT_FALSE(runTask(process().createRow(meta(), "u/m.m4a", session.accessToken)));
  // The same column reported again after it was dropped ends the loop.
  standIn.fault(Route::meetings, Fault{.status = 400, .body = R"({"message":"'title' column"})", .times = 0});
  EXPECT_FALSE(runTask(process().createRow(meta(), "u/m.m4a", session.accessToken)));
  // Two for the conflict, one for the unknown column, two for the repeated title.
  EXPECT_EQ(to("/rest/").size(), 2u + 1u + 2u);
  // No answer at all, and no row of the caller's behind it.
  standIn.clearFaults();
  // times = 2 drops the next two requests on this route before any headers.
  standIn.fault(Route::meetings, Fault{.status = 503, .body = "", .dropBeforeHeaders = true, .times = 2});
  EXPECT_FALSE(runTask(process().createRow(meta(), "u/m.m4a", session.accessToken)));
}

TEST_F(CloudRequests, StatusAtIsTakenAnewForEachAttempt) {
  // The listed columns lack language, so the first post is refused and a second follows.
  standIn.setMeetingColumns({"id", "title", "started_at", "duration_sec", "audio_path", "status", "status_detail",
                             "status_at", "user_id"});
  TickingClock clock;
  EXPECT_TRUE(runTask(process(&clock).createRow(meta(), "u/m.m4a", session.accessToken)));
  const auto posts = to("/rest/");
  ASSERT_EQ(posts.size(), 2u);
  // Each attempt reads the ticking clock afresh, so status_at differs between the two posts.
  EXPECT_NE(json::parse(posts[0].body)["status_at"], json::parse(posts[1].body)["status_at"]);
}

TEST_F(CloudRequests, MarksTheRowFailedWithAShortDetail) {
  standIn.putMeeting({{"id", kMeeting}, {"user_id", session.userID}, {"status", "uploading"}});
  // cp and the token are parameters of the coroutine lambda, so they are copied into its frame and
  // outlive the call expression.
  runTask([](CloudProcess cp, std::string token) -> Task<bool> {
    auto mark = cp.markFailed(kMeeting, std::string(200, 'd'), token);
    co_await mark;
    auto again = cp.markFailed(kMeeting, "short text", token);
    co_await again;
    co_return true;
  }(process(), session.accessToken));
  const auto patches = to("/rest/");
  ASSERT_EQ(patches.size(), 2u);
  EXPECT_EQ(patches[0].method, "PATCH");
  // The id filter keeps the id as passed, without lower-casing.
  EXPECT_EQ(patches[0].queryParam("id"), std::string("eq.") + kMeeting);
  EXPECT_EQ(patches[0].header("Prefer"), "return=minimal");
  // A 200-character detail is cut to 60 characters; a short one is sent as given.
  EXPECT_EQ(json::parse(patches[0].body)["status_detail"], std::string(60, 'd'));
  EXPECT_EQ(json::parse(patches[1].body)["status_detail"], "short text");
  EXPECT_EQ(standIn.meetings()[0]["status"], "failed");
}

TEST_F(CloudRequests, StartReadsTheDecisiveLine) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    int status;
    std::string type;
    std::optional<Fault> fault;
    tl::expected<CloudProcess::Started, CloudProcess::Failure> expected;
  };
  using Started = CloudProcess::Started;
  using Failure = CloudProcess::Failure;
  // Wraps a Failure as an unexpected result so cases state errors as values.
  auto failed = [](Failure f) { return tl::unexpected(std::move(f)); };
  // The text every cut processing answer gives when no decisive line arrives.
  const std::string cut = "Processing was cut off, no result came back";
  // Cases: without an id the lower-cased meeting id is returned and done 1 counts as done; a
  // warnings list holding a non-text is dropped whole; an error line joins error and next with "。"
  // and takes its status, 500 when absent; 402 is a credits failure even as plain JSON; a 200 of
  // the wrong type, a 201, a redirect and an expired token are refused with their HTTP status; an
  // answer cut mid-way is a network failure with status 0.
  for (const Case& c : {
           // Warnings gather in order: the warn fields of the lines, w1 then w3 from the line
           // after the decisive one, then the decisive line's own list, w2; credits 3 and 7.0 read
           // as 3 and 7.
           Case{"id from the line",
                {R"({"warn":"w1"})", R"({"done":true,"id":"web-1","warnings":["w2"],"full":{"engine":"tab","run":"r9"},"credits":{"charged":3,"balance":7.0}})",
                 R"({"stage":"after","warn":"w3"})"},
                200, "application/x-ndjson", {},
                Started{"web-1", {"w1", "w3", "w2"}, "tab", "r9", 3, 7}},
           Case{"no id", {R"({"done":1})"}, 200, "application/x-ndjson", {}, Started{kMeetingLower, {}, {}, {}, {}, {}}},
           Case{"error null", {R"({"done":true,"error":null})"}, 200, "application/x-ndjson", {},
                Started{kMeetingLower, {}, {}, {}, {}, {}}},
           Case{"warnings not all texts", {R"({"done":true,"warnings":["a",1]})"}, 200, "application/x-ndjson", {},
                Started{kMeetingLower, {}, {}, {}, {}, {}}},
           Case{"clean end without a decisive line", {R"({"stage":"a"})", R"({"warn":"x"})"}, 200,
                "application/x-ndjson", {}, failed({"cut", cut, 200})},
           Case{"error with next and status", {R"({"error":"Too long","next":"Split it","status":409})"}, 200,
                "application/x-ndjson", {}, failed({"failed", "Too long。Split it", 409})},
           Case{"error without status", {R"({"error":"Too long","next":""})"}, 200, "application/x-ndjson", {},
                failed({"failed", "Too long", 500})},
           Case{"402", {R"({"error":"No credits","next":"Top up"})"}, 402, "application/json", {},
                failed({"credits", "No credits。Top up", 402})},
           Case{"wrong type", {R"({"done":true})"}, 200, "application/json", {}, failed({"refused", "HTTP 200", 200})},
           Case{"201", {"{}"}, 201, "application/x-ndjson", {}, failed({"refused", "HTTP 201", 201})},
           Case{"drop mid-answer", {R"({"stage":"a"})", R"({"done":true,"id":"web-1"})"}, 200, "application/x-ndjson",
                Fault{.cutAfter = 20}, failed({"network", "Cannot reach Velto's server: The connection closed before the whole answer arrived", 0})},
           Case{"redirect not followed", {R"({"done":true})"}, 200, "application/x-ndjson",
                Fault{.redirectTo = "/elsewhere"}, failed({"refused", "HTTP 302", 302})},
           Case{"jwt expired", {R"({"done":true})"}, 200, "application/x-ndjson", Fault::jwtExpired(),
                failed({"refused", "HTTP 401", 401})},
       }) {
    SCOPED_TRACE(c.name);
    standIn.server().clearRequests();
    standIn.scriptProcessing(Route::fromAudio, c.lines, c.status, c.type);
    if (c.fault) standIn.fault(Route::fromAudio, *c.fault);
    auto started = runTask(process().start(meta(), "u/m.m4a", true, session.accessToken));
    EXPECT_EQ(started, c.expected);
    const auto sent = to("/api/");
    ASSERT_EQ(sent.size(), 1u);
    // The processing request carries the bearer token but no apikey header, and the app's
    // User-Agent prefix.
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + session.accessToken);
    EXPECT_FALSE(sent[0].header("apikey"));
    EXPECT_EQ(sent[0].header("User-Agent")->rfind("VeltoMac/", 0), 0u);
    // row_created mirrors the third argument passed to start.
    EXPECT_EQ(json::parse(sent[0].body)["row_created"], true);
  }
  // The redirect target was never requested: redirects are not followed.
  EXPECT_TRUE(to("/elsewhere").empty());
}

// runFull reads lines whatever the content type; unlike start, a 402 is only refused with its
// error text, and an error line keeps just its error, with status 0.
TEST_F(CloudRequests, RunFullReadsItsAnswerWithoutTheContentType) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    int status;
    std::string type;
    tl::expected<void, CloudProcess::Failure> expected;
  };
  using Failure = CloudProcess::Failure;
  for (const Case& c : {
           Case{"done", {R"({"done":true})"}, 200, "application/x-ndjson", {}},
           Case{"JSON type read as lines", {R"({"done":true})"}, 200, "application/json", {}},
           Case{"402 is refused", {R"({"error":"No credits"})"}, 402, "application/json",
                tl::unexpected(Failure{"refused", "No credits", 402})},
           Case{"201 is refused", {"{}"}, 201, "application/x-ndjson", tl::unexpected(Failure{"refused", "HTTP 201", 201})},
           Case{"no decisive line", {R"({"stage":1})"}, 200, "application/x-ndjson",
                tl::unexpected(Failure{"cut", "The full version was cut off, no result came back", 0})},
           Case{"error alone", {R"({"error":"Too long","next":"Split","status":409})"}, 200, "application/x-ndjson",
                tl::unexpected(Failure{"failed", "Too long", 0})},
       }) {
    SCOPED_TRACE(c.name);
    standIn.server().clearRequests();
    standIn.scriptProcessing(Route::full, c.lines, c.status, c.type);
    // The meeting id keeps its case in the path, and the absent third argument adds nothing to the
    // body.
    auto done = runTask(process().runFull("Web-1", std::optional<std::string>("r9"), std::nullopt, session.accessToken));
    ASSERT_EQ(done.has_value(), c.expected.has_value());
    if (!done) {
      EXPECT_EQ(done.error(), c.expected.error());
    }
    const auto sent = to("/api/");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, "/api/meetings/Web-1/full");
    EXPECT_EQ(json::parse(sent[0].body), (json{{"run", "r9"}}));
    // Unlike start, runFull does not send the app's User-Agent prefix.
    EXPECT_FALSE(sent[0].header("User-Agent").value_or("").starts_with("VeltoMac/"));
  }
}

// The processing site here is a TLS test server the transport will not accept: a connection is
// made but no request arrives, so the bearer token is never sent.
TEST_F(CloudRequests, ASelfSignedSiteGetsNoToken) {
  TestHttpServer tls({.tls = true});
  CloudProcess cp{standIn.baseUrl(), standIn.apiKey(), tls.baseUrl(), http, nullptr};
  auto started = runTask(cp.start(meta(), "u/m.m4a", false, session.accessToken));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().kind, "network");
  EXPECT_EQ(started.error().status, 0);
  EXPECT_EQ(started.error().description.rfind("Cannot reach Velto's server: ", 0), 0u);
  EXPECT_GE(tls.connections(), 1u);
  EXPECT_TRUE(tls.requests().empty());
}

// Answers that cannot be what the service means are refused with an error that names them, and
// never read into a wrong number or the first of several rows.
TEST_F(CloudRequests, MalformedAnswersAreRefusedWithAClearError) {
  // Each case feeds one decisive line; a number check names the field and value in the log, while
  // a line that is no JSON falls through to a cut.
  struct Case {
    const char* name;
    std::string line;
    std::string kind;
    std::string named;  // what the log line names
  };
  // Worked cases: -3, 2.5, 1e300 and 18446744073709551615 are refused as counts, a quoted "2" is
  // refused as text, and an error status of 1e300 becomes a failed result with status 500.
  for (const Case& c : {
           Case{"negative balance", R"({"done":true,"credits":{"charged":1,"balance":-3}})",
                "malformed", "credits.balance is -3"},
           Case{"fractional charge", R"({"done":true,"credits":{"charged":2.5,"balance":3}})",
                "malformed", "credits.charged is 2.5"},
           Case{"huge charge", R"({"done":true,"credits":{"charged":1e300}})", "malformed",
                "credits.charged is 1e+300"},
           Case{"beyond 64 bits", R"({"done":true,"credits":{"balance":18446744073709551615}})",
                "malformed", "credits.balance is 18446744073709551615"},
           Case{"a text count", R"({"done":true,"credits":{"charged":"2"}})", "malformed",
                "credits.charged is \"2\""},
           // NaN, and a number beyond any double, are no JSON: the line is no line, and without a
           // decisive line the answer is cut.
           Case{"beyond any double", R"({"done":true,"credits":{"charged":1e400}})", "cut", ""},
           Case{"NaN", R"({"done":true,"credits":{"charged":NaN}})", "cut", ""},
           Case{"error line with a huge status", R"({"error":"engine broke","status":1e300})",
                "failed", "status 1e+300 is no HTTP status"},
       }) {
    SCOPED_TRACE(c.name);
    // A new LogLines per case, so each check reads the lines logged while it lives.
    testing::LogLines logs;
    standIn.scriptProcessing(Route::fromAudio, {c.line});
    auto started = runTask(process().start(meta(), "u/m.m4a", true, session.accessToken));
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().kind, c.kind);
    if (c.kind == "malformed") {
      EXPECT_EQ(started.error().description.rfind("The site's answer cannot be read (credits.", 0), 0u)
          << started.error().description;
    }
    if (c.kind == "failed") {
      EXPECT_EQ(started.error().status, 500);
    }
    if (!c.named.empty()) {
      EXPECT_TRUE(logs.mention(c.named)) << ::testing::PrintToString(logs.lines());
    }
  }

  // A row answer must hold exactly the one row asked for.
  TestClock clock;
  BackendClient client(standIn.baseUrl(), standIn.apiKey(), http,
                       std::make_shared<MemorySessionStore>(), clock);
  ASSERT_TRUE(runTask(client.setSession(session.accessToken, session.refreshToken)));
  struct RowCase {
    const char* name;
    std::string body;
    std::string named;
  };
  // A 201 answer must be a list of exactly one row with a text id; two rows, none, a numeric id or
  // a bare object are all refused.
  for (const RowCase& c : {
           RowCase{"two rows", R"([{"id":"a"},{"id":"b"}])", "2 rows came back"},
           RowCase{"no row", "[]", "no row came back"},
           RowCase{"an id that is no text", R"([{"id":5}])", "not a list of rows with an id"},
           RowCase{"an object, not a list", R"({"id":"a"})", "not a list of rows with an id"},
       }) {
    SCOPED_TRACE(c.name);
    testing::LogLines logs;
    standIn.fault(Route::meetings, Fault::answer(201, c.body));
    auto inserted = runTask(client.insertMeeting({{"title", "Weekly"}}, kMeetingLower));
    ASSERT_FALSE(inserted);
    EXPECT_EQ(inserted.error().message, "The site's database sent an answer that cannot be read");
    EXPECT_TRUE(logs.mention(c.named)) << ::testing::PrintToString(logs.lines());
  }
  // findMeeting also refuses two rows, even two with the same id.
  standIn.fault(Route::meetings, Fault::answer(200, R"([{"id":"a"},{"id":"a"}])"));
  auto found = runTask(client.findMeeting("a"));
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().message, "The site's database sent an answer that cannot be read");
}

}  // namespace
}  // namespace quill
