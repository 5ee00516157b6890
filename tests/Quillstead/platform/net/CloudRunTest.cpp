// Cloud processing, the audio upload and the retries of the cloud service object against the
// backend stand-in: the files each way leaves, the texts the user sees, the marks on the row,
// and one job per folder however many callers start it.
#include "CloudUploadFixture.h"

namespace quill {
namespace {

using nlohmann::json;
using testing::CloudUploads;
using testing::readJSON;
using testing::readText;
using testing::runTask;
using testing::writeText;

// Notes text passed as the fourth argument of meeting(); folders given it upload with notes, and
// the two-uploads test expects no processing call for them while folders without it get exactly
// one.
const char* const kWeekly = R"({"title":"Weekly","summary":"We met"})";
// Fixed meeting id shared by most tests; the outcome table instead builds its own ids from a
// prefix of this one so that each case creates a new row.
const char* const kMeeting = "6f1c2d3e-4b5a-4c6d-8e7f-9a0b1c2d3e4f";

// Builds one answer line that finishes the draft; the later draft test expects its nested full and
// credits values flattened into cloud.json as full_engine, full_run, credits_charged and
// credits_balance, with warnings kept as an array.
std::string draftLine(const std::string& id) {
  return json{{"done", true},
              {"id", id},
              {"full", {{"engine", "tab"}, {"run", "run-7"}}},
              {"credits", {{"charged", 2}, {"balance", 8}}},
              {"warnings", {"short meeting"}}}
      .dump();
}

// Every way out of one cloud run, with announce on: cloud.json, upload.json's audio keys, the
// mark on the row and the one notice.
TEST_F(CloudUploads, ACloudRunRecordsEachOutcome) {
  struct Case {
    const char* name;
    std::function<void(test::BackendStandIn&)> arrange;
    const char* state;
    std::optional<std::string> kind;
    const char* audio;
    bool marked;
    std::function<std::string(const std::string& lastMessage)> notice;
  };
  // Three ways to build the expected notice: a fixed success text that ignores the error, the
  // error after a fixed prefix, and the error unchanged, which only the no-credits case uses.
  auto uploaded = [](const std::string&) { return std::string("Uploaded, it is on the site now"); };
  auto unfinished = [](const std::string& m) { return "Processing did not finish: " + m; };
  auto asIs = [](const std::string& m) { return m; };
  // Each case's expectations trace to its arrangement; for example a bucket limit of 8 bytes makes
  // storage refuse the audio, so both the job's kind and the record's audio are tooLarge, while a
  // dropped processing call still leaves audio done because storage had already taken the file.
  const std::vector<Case> cases = {
      {"done at once", [](auto&) {}, "done", std::nullopt, "done", false, uploaded},
      {"draft, then the full version",
       [](auto& s) { s.scriptProcessing(Route::fromAudio, {draftLine(kMeeting)}); }, "done",
       std::nullopt, "done", false, uploaded},
      {"full version cut after the draft",
       [](auto& s) {
         // The draft route answers with the finished draft, then the full route sends only a stage
         // line and ends, so the job fails as cut even though a draft arrived.
         s.scriptProcessing(Route::fromAudio, {draftLine(kMeeting)});
         s.scriptProcessing(Route::full, {R"({"stage":"writing"})"});
       },
       "failed", "cut", "done", true, unfinished},
      {"no credits",
       [](auto& s) {
         // A 402 answer with a JSON body becomes kind credits, and the notice is the body's error
         // text without the processing prefix.
         s.scriptProcessing(Route::fromAudio, {R"({"error":"Out of credits","next":"Top up"})"},
                            402, "application/json");
       },
       "failed", "credits", "done", true, asIs},
      {"the service's error line",
       [](auto& s) { s.scriptProcessing(Route::fromAudio, {R"({"error":"engine broke"})"}); },
       "failed", "failed", "done", false, unfinished},
      {"an answer cut before its end",
       [](auto& s) { s.scriptProcessing(Route::fromAudio, {R"({"stage":"queued"})"}); }, "failed",
       "cut", "done", true, unfinished},
      {"no network for processing",
       [](auto& s) {
         // The processing connection is dropped before any headers arrive, which the run records
         // as kind network.
         Fault drop;
         drop.dropBeforeHeaders = true;
         s.fault(Route::fromAudio, drop);
       },
       "failed", "network", "done", true, unfinished},
      {"413 from storage", [](auto& s) { s.setBucketLimit(8); }, "failed", "tooLarge", "tooLarge",
       true, unfinished},
      // A refused token is renewed once and the upload sent again.
      {"expired token at storage", [](auto& s) { s.fault(Route::storage, Fault::jwtExpired()); },
       "done", std::nullopt, "done", false, uploaded},
      {"token refused at storage twice",
       [](auto& s) {
         // Two refusals outlast the single renewal shown in the case above, so the second upload
         // attempt is refused too and the job fails with kind storage while the record's audio is
         // failed.
         s.fault(Route::storage,
                 Fault{.status = 401, .body = R"({"message":"JWT expired"})", .times = 2});
       },
       "failed", "storage", "failed", true, unfinished},
      {"a missing column",
       [](auto& s) {
         // The meetings table offers only these columns; the run must still create the row and
         // finish with the success notice.
         s.setMeetingColumns({"id", "title", "started_at", "duration_sec", "audio_path", "status",
                              "status_detail", "status_at", "summary"});
       },
       "done", std::nullopt, "done", false, uploaded},
  };
  // Suffix counter: the first case's id ends in 10, the next in 11, and so on, so each id keeps
  // the length of kMeeting while the table has fewer than 90 cases.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clearRecordings();
    // A meeting of its own for each case, so that each creates its row.
    const std::string id = "6f1c2d3e-4b5a-4c6d-8e7f-9a0b1c2d3e" + std::to_string(10 + n++);
    // Faults left by the previous case are removed before this case adds its own.
    standIn.clearFaults();
    c.arrange(standIn);
    const auto folder = meeting(std::string("c-") + c.name);
    // A new job that already carries the case's id; upload must return this same id.
    writeText(folder / "cloud.json", json{{"state", "new"}, {"meeting_id", id}}.dump());
    // The notice list and the decision log are emptied so the single-notice check and the logged()
    // checks see only this case.
    alert->asked.clear();
    decisions.clear();
    auto cloud = make();
    signIn(*cloud);
    // Counted before the run so the check on marks counts only the PATCHes this case adds.
    const auto patchesBefore = to("/rest/v1/meetings", "PATCH").size();
    // Failing cases also return the id, since the job keeps it in cloud.json.
    EXPECT_EQ(runTask(cloud->upload(folder, true)), id);
    settle(*cloud);
    // The default bucket limit of 104857600 bytes (100 × 1024 × 1024) and the full column list are
    // restored only after settle, so the run that may still be in progress sees the case's
    // settings until it ends.
    standIn.setBucketLimit(104857600);
    standIn.setMeetingColumns({});

    const json job = readJSON(folder / "cloud.json");
    EXPECT_EQ(job["state"], c.state);
    EXPECT_EQ(job["meeting_id"], id);
    EXPECT_EQ(job.contains("kind"), c.kind.has_value());
    if (c.kind) {
      EXPECT_EQ(job["kind"], *c.kind);
    }
    // Storage path is the signed-in user's id, a slash, the meeting id and .m4a; for the first
    // case it ends in "3e10.m4a".
    EXPECT_EQ(job["audio_path"], session.userID + "/" + id + ".m4a");
    // No captions.json was written in these folders, so the job counts zero captions.
    EXPECT_EQ(job["captions"], 0);
    EXPECT_EQ(job["duration_sec"], 61);
    const json record = readJSON(folder / "upload.json");
    EXPECT_EQ(record["state"], "done");
    EXPECT_EQ(record["how"], std::string("meeting ") + id + ", processed in the cloud");
    EXPECT_EQ(record["audio"], c.audio);
    // audio_error is present exactly when the audio did not end as done.
    EXPECT_EQ(record.contains("audio_error"), std::string(c.audio) != "done");
    // Cut, credits, network, tooLarge and refused-token runs mark the row once; the service's own
    // error line and every success leave it unmarked.
    EXPECT_EQ(to("/rest/v1/meetings", "PATCH").size() - patchesBefore, c.marked ? 1u : 0u);
    // The notice's text is the last message.
    ASSERT_EQ(alert->asked.size(), 1u);
    // The expected notice is built from the error stored in cloud.json, or from an empty text when
    // there is none, which the success builder ignores.
    EXPECT_EQ(alert->asked[0].first.message, c.notice(job.value("error", "")));
    EXPECT_EQ(cloud->lastMessage.get(), alert->asked[0].first.message);
    // Failed runs log their kind before the status; successful runs log the done line with the
    // folder name.
    if (c.kind) {
      EXPECT_TRUE(logged("cloud process failed folder=" + folder.filename().string() +
                         " kind=" + *c.kind + " status="));
    } else {
      EXPECT_TRUE(logged("cloud process done folder=" + folder.filename().string()));
    }
  }
}

// A draft followed by the full version must carry the draft's extra keys into the finished job
// without raising a notice.
TEST_F(CloudUploads, ADraftKeepsItsExtraKeysThroughTheFullVersion) {
  standIn.scriptProcessing(Route::fromAudio, {draftLine(kMeeting)});
  const auto folder = meeting("drafted");
  writeText(folder / "cloud.json", json{{"state", "new"}, {"meeting_id", kMeeting}}.dump());
  // One caption entry, so the finished job's captions count is 1.
  writeText(folder / "captions.json", R"([{"t":1.5,"text":"hello"}])");
  auto cloud = make();
  signIn(*cloud);
  // Announce is off here, which is why no notice is expected below.
  runTask(cloud->processInCloud(folder, false));
  settle(*cloud);
  const json job = readJSON(folder / "cloud.json");
  EXPECT_EQ(job["state"], "done");
  EXPECT_EQ(job["full_engine"], "tab");
  EXPECT_EQ(job["full_run"], "run-7");
  EXPECT_EQ(job["credits_charged"], 2);
  EXPECT_EQ(job["credits_balance"], 8);
  EXPECT_EQ(job["warnings"], json::array({"short meeting"}));
  EXPECT_EQ(job["captions"], 1);
  // Exactly one request reaches the full route for this meeting, and its body carries locale ja.
  const auto full = to("/api/meetings/" + std::string(kMeeting) + "/full");
  ASSERT_EQ(full.size(), 1u);
  EXPECT_EQ(json::parse(full[0].body)["locale"], "ja");
  // Keeps only the cloud process log lines, cut before " folder=", in the order they were logged,
  // to check that the steps run start, audio, draft, done.
  std::vector<std::string> steps;
  for (const auto& line : decisions)
    if (line.rfind("cloud process ", 0) == 0)
      steps.push_back(line.substr(0, line.find(" folder=")));
  EXPECT_EQ(steps, (std::vector<std::string>{"cloud process start", "cloud process audio done",
                                             "cloud process draft done", "cloud process done"}));
  EXPECT_TRUE(
      logged("cloud process draft done folder=drafted full=tab warnings=[\"short meeting\"]"));
  EXPECT_TRUE(alert->asked.empty());
  EXPECT_EQ(cloud->lastMessage.get(), std::nullopt);
}

// Every early stop must return no id and leave cloudBusy empty so the folder can be started again.
TEST_F(CloudUploads, AStartThatCannotGoOnLeavesTheFolderFree) {
  auto cloud = make();
  // Not signed in: pending, with the reason.
  const auto unsigned_ = meeting("not-signed-in", R"({"state":"consented","consent":2})");
  // Without a session the run stops before any network work and writes the reason into upload.json
  // and lastMessage.
  EXPECT_EQ(runTask(cloud->processInCloud(unsigned_, true)), std::nullopt);
  EXPECT_EQ(readJSON(unsigned_ / "upload.json")["error"],
            "Not signed in, it uploads again after you sign in");
  EXPECT_EQ(cloud->lastMessage.get(), "Not signed in, it uploads again after you sign in");
  EXPECT_TRUE(cloud->cloudBusy->empty());

  // No audio: pending with the mixer's text, the job failed with its earlier id kept.
  signIn(*cloud);
  // Created with false as the third argument, so the run finds no audio; the existing cloud.json
  // gives the job an id to keep.
  const auto silent = meeting("silent", R"({"state":"consented","consent":2})", false);
  writeText(silent / "cloud.json", json{{"state", "new"}, {"meeting_id", kMeeting}}.dump());
  // Announce off: the folder goes back to pending with the missing-audio text, the job fails as
  // noFile and no notice is shown.
  EXPECT_EQ(runTask(cloud->processInCloud(silent, false)), std::nullopt);
  EXPECT_EQ(readJSON(silent / "upload.json")["state"], "pending");
  EXPECT_EQ(readJSON(silent / "upload.json")["error"], testing::kNoAudio);
  const json job = readJSON(silent / "cloud.json");
  EXPECT_EQ(job["state"], "failed");
  EXPECT_EQ(job["kind"], "noFile");
  EXPECT_EQ(job["meeting_id"], kMeeting);
  EXPECT_TRUE(logged(std::string("cloud process failed folder=silent: ") + testing::kNoAudio));
  EXPECT_TRUE(alert->asked.empty());
  EXPECT_TRUE(cloud->cloudBusy->empty());
  alert->asked.clear();
  // The same run with announce on shows exactly one notice: the fixed failure text followed by the
  // reason.
  EXPECT_EQ(runTask(cloud->processInCloud(silent, true)), std::nullopt);
  EXPECT_EQ(alert->messages(),
            std::vector<std::string>{std::string("Upload did not succeed, the recording is still "
                                                 "on this computer. Reason: ") +
                                     testing::kNoAudio});

  // Busy without an id: nothing at all.
  const auto busy = meeting("busy", R"({"state":"consented"})");
  // The folder's name is already in cloudBusy and it has no job id, so the run returns without
  // touching upload.json, creating cloud.json or asking for a row.
  cloud->cloudBusy.set({"busy"});
  EXPECT_EQ(runTask(cloud->processInCloud(busy, true)), std::nullopt);
  EXPECT_EQ(readText(busy / "upload.json"), R"({"state":"consented"})");
  EXPECT_FALSE(std::filesystem::exists(busy / "cloud.json"));
  EXPECT_TRUE(to("/rest/v1/meetings").empty());

  // A new object made after the site configuration is removed stops with the configuration message
  // even for this folder.
  std::filesystem::remove(resources / "web-config.json");
  auto bare = make();
  EXPECT_EQ(runTask(bare->processInCloud(busy, true)), std::nullopt);
  EXPECT_EQ(bare->lastMessage.get(), "This build has no site configuration");
}

// Row creation fails and processing is then dropped, so the run must not mark the uncreated row;
// the audio object is still stored once and the processing request says row_created false.
TEST_F(CloudUploads, ARowThatWasNotCreatedIsNeverMarked) {
  standIn.fault(Route::meetings, Fault::answer(500, R"({"message":"resting"})"));
  Fault drop;
  drop.dropBeforeHeaders = true;
  standIn.fault(Route::fromAudio, drop);
  const auto folder = meeting("unrowed");
  auto cloud = make();
  signIn(*cloud);
  ASSERT_TRUE(runTask(cloud->processInCloud(folder, false)));
  settle(*cloud);
  EXPECT_EQ(readJSON(folder / "cloud.json")["kind"], "network");
  // One stored object shows the audio went up even though the row was not created.
  EXPECT_EQ(standIn.objects().size(), 1u);
  EXPECT_EQ(json::parse(to("/api/meetings/from-audio").at(0).body)["row_created"], false);
  EXPECT_TRUE(to("/rest/v1/meetings", "PATCH").empty());
}

// The folder's audio is already done and its job is at processing, so signing in alone resumes it:
// the test starts no upload, no storage request is made and exactly one processing call finishes
// the job.
TEST_F(CloudUploads, AResumedJobWithItsAudioUpGoesStraightToProcessing) {
  const auto folder = meeting(
      "up",
      json{{"state", "done"}, {"meeting_id", kMeeting}, {"audio", "done"}, {"consent", 2}}.dump());
  writeText(folder / "mix.m4a", "aac");
  writeText(folder / "cloud.json", json{{"state", "processing"}, {"meeting_id", kMeeting}}.dump());
  auto cloud = make();
  signIn(*cloud);
  EXPECT_TRUE(to("/storage/").empty());
  EXPECT_EQ(to("/api/meetings/from-audio").size(), 1u);
  EXPECT_EQ(readJSON(folder / "cloud.json")["state"], "done");
  EXPECT_TRUE(logged("cloud process retry folder=up state=processing"));
}

// The audio upload's ways out and what each leaves in the record.
TEST_F(CloudUploads, TheAudioUploadRecordsEveryStep) {
  // Each early return names its reason; with no meeting_id the audio is marked failed before any
  // session is checked.
  auto cloud = make();
  const auto noID = meeting("no-id", R"({"state":"done","consent":2,"how":"meeting soon"})");
  EXPECT_EQ(runTask(cloud->uploadAudio(noID)),
            "Notes are not uploaded yet, the meeting is not on the site");
  EXPECT_EQ(readJSON(noID / "upload.json")["audio"], "failed");
  EXPECT_TRUE(logged("audio upload failed folder=no-id: Notes are not uploaded yet"));

  const json done = {
      {"state", "done"}, {"consent", 2}, {"meeting_id", kMeeting}, {"at", "2026-12-10T21:00:00Z"}};
  const auto folder = meeting("2026-12-10-205150", done.dump());
  // Not signed in returns the sign-in text and still clears audioBusy.
  EXPECT_EQ(runTask(cloud->uploadAudio(folder)),
            "Not signed in, it uploads again after you sign in");
  EXPECT_TRUE(cloud->audioBusy->empty());

  signIn(*cloud);
  // The row is placed owned by the signed-in user, so storage is given a meeting it can attach the
  // audio to.
  standIn.putMeeting({{"id", kMeeting}, {"user_id", session.userID}});
  // No mix yet: noFile, never retried.
  auto noFile = runTask(cloud->uploadAudio(folder));
  ASSERT_TRUE(noFile);
  EXPECT_EQ(readJSON(folder / "upload.json")["audio"], "noFile");
  EXPECT_EQ(readJSON(folder / "upload.json")["audio_error"], *noFile);

  writeText(folder / "mix.m4a", "aac bytes");
  // With the mix present the upload succeeds, returns no error, drops audio_error and writes
  // audio_path.
  EXPECT_EQ(runTask(cloud->uploadAudio(folder)), std::nullopt);
  json record = readJSON(folder / "upload.json");
  EXPECT_EQ(record["audio"], "done");
  EXPECT_FALSE(record.contains("audio_error"));
  const std::string path = session.userID + "/" + kMeeting + ".m4a";
  EXPECT_EQ(record["audio_path"], path);
  for (const char* key : {"state", "at", "consent", "meeting_id"})
    EXPECT_EQ(record[key], done[key]);
  EXPECT_TRUE(
      logged("audio upload start folder=2026-12-10-205150 meeting=" + std::string(kMeeting)));
  EXPECT_TRUE(logged("audio upload done folder=2026-12-10-205150 path=" + path));

  // A failure after the success keeps the old path beside the new failure.
  Fault drop;
  drop.dropBeforeHeaders = true;
  // A dropped storage connection marks the audio failed with its error, while audio_path still
  // names the earlier successful upload.
  standIn.fault(Route::storage, drop);
  auto network = runTask(cloud->uploadAudio(folder));
  ASSERT_TRUE(network);
  record = readJSON(folder / "upload.json");
  EXPECT_EQ(record["audio"], "failed");
  EXPECT_EQ(record["audio_error"], *network);
  EXPECT_EQ(record["audio_path"], path);

  // A 4-byte limit is below the 9 bytes of "aac bytes", so storage refuses the file and the audio
  // is tooLarge.
  standIn.setBucketLimit(4);
  ASSERT_TRUE(runTask(cloud->uploadAudio(folder)));
  EXPECT_EQ(readJSON(folder / "upload.json")["audio"], "tooLarge");
  EXPECT_TRUE(cloud->audioBusy->empty());
}

// A second upload of a folder already uploading must return no error at once, without writing the
// record or logging.
TEST_F(CloudUploads, ASecondAudioUploadOfTheSameFolderReturnsAtOnce) {
  const auto folder = meeting("held", json{{"state", "done"}, {"meeting_id", kMeeting}}.dump());
  writeText(folder / "mix.m4a", "aac");
  auto cloud = make();
  signIn(*cloud);
  standIn.putMeeting({{"id", kMeeting}, {"user_id", session.userID}});
  // The storage answer waits until the second upload has been asked, however slow the machine.
  Fault hold;
  // The storage answer is held under this name until release() below, so the first upload stays in
  // flight.
  hold.heldBy = "first upload";
  standIn.fault(Route::storage, hold);
  // Outer optional stays empty until the first upload ends; the inner one is its result.
  std::optional<std::optional<std::string>> first;
  spawn([](Cloud* c, std::filesystem::path f,
           std::optional<std::optional<std::string>>* out) -> Task<void> {
    auto t = c->uploadAudio(f);
    *out = co_await t;
  }(cloud.get(), folder, &first));
  // A storage request being seen proves the first upload is in flight before the second is asked.
  ASSERT_TRUE(runUntil([&] { return !to("/storage/").empty(); }));
  const std::string during = readText(folder / "upload.json");
  const auto lines = decisions.size();
  // The second call returns no error while the record text and the number of log lines stay the
  // same.
  EXPECT_EQ(runTask(cloud->uploadAudio(folder)), std::nullopt);
  EXPECT_EQ(readText(folder / "upload.json"), during);
  EXPECT_EQ(decisions.size(), lines);
  standIn.release("first upload");
  ASSERT_TRUE(runUntil([&] { return first.has_value(); }));
  // The first upload succeeds after release, and the object was written only once.
  EXPECT_EQ(*first, std::nullopt);
  EXPECT_EQ(standIn.objects().begin()->second.writes, 1);
}

// Without site configuration, the failed audio upload writes only audio, audio_error and audio_at.
TEST_F(CloudUploads, WithoutConfigurationTheAudioRecordHoldsOnlyItsKeys) {
  std::filesystem::remove(resources / "web-config.json");
  const auto folder = meeting("bare");
  auto cloud = make();
  EXPECT_EQ(runTask(cloud->uploadAudio(folder)), "This build has no site configuration");
  const json record = readJSON(folder / "upload.json");
  EXPECT_EQ(record.size(), 3u);
  EXPECT_EQ(record["audio"], "failed");
  EXPECT_EQ(record["audio_error"], "This build has no site configuration");
  EXPECT_TRUE(record.contains("audio_at"));
  // No client: the retries do nothing at all.
  runTask(cloud->retryAudio());
  runTask(cloud->retryCloud());
  EXPECT_EQ(readJSON(folder / "upload.json"), record);
}

// Only folders whose audio is still owed may be uploaded by the audio retry.
TEST_F(CloudUploads, RetryAudioUploadsOnlyWhatItOwes) {
  struct Case {
    const char* name;
    json record;
    std::optional<std::string> job;
    bool uploads;
  };
  const json base = {{"state", "done"}, {"meeting_id", kMeeting}, {"consent", 2}};
  // Copies base and sets the key, or erases it when given null, to make one differing record per
  // case.
  auto with = [&](const char* key, json value) {
    json r = base;
    if (value.is_null())
      r.erase(key);
    else
      r[key] = value;
    return r;
  };
  // An upload is expected only with state done, consent as the number 2, no cloud.json, and audio
  // missing, pending, uploading or failed; the text "2" does not count as consent.
  const std::vector<Case> cases = {
      {"audio missing", base, std::nullopt, true},
      {"audio pending", with("audio", "pending"), std::nullopt, true},
      {"audio uploading", with("audio", "uploading"), std::nullopt, true},
      {"audio failed", with("audio", "failed"), std::nullopt, true},
      {"audio done", with("audio", "done"), std::nullopt, false},
      {"audio tooLarge", with("audio", "tooLarge"), std::nullopt, false},
      {"audio noFile", with("audio", "noFile"), std::nullopt, false},
      {"consent 1", with("consent", 1), std::nullopt, false},
      {"consent missing", with("consent", nullptr), std::nullopt, false},
      {"consent as text", with("consent", "2"), std::nullopt, false},
      {"a cloud job", base, std::string(R"({"state":"failed","kind":"credits"})"), false},
      {"state pending", with("state", "pending"), std::nullopt, false},
  };
  auto cloud = make();
  signIn(*cloud);
  for (const Case& c : cases) {
    const auto folder = meeting(c.name, c.record.dump());
    // Every folder gets a mix, so only the record and job decide whether it uploads.
    writeText(folder / "mix.m4a", "aac");
    if (c.job) writeText(folder / "cloud.json", *c.job);
  }
  decisions.clear();
  runTask(cloud->retryAudio());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A space follows the folder name so the match stops at the end of that name.
    EXPECT_EQ(logged(std::string("audio upload start folder=") + c.name + " "), c.uploads);
  }
}

TEST_F(CloudUploads, RetryPendingSignsInUploadsWaitingFoldersThenRetriesAudio) {
  const auto waiting = meeting("waiting", R"({"state":"pending","consent":2})", true, kWeekly);
  writeText(waiting / "mix.m4a", "aac");
  auto cloud = make();
  // The sign-in window is closed without signing in.
  cloud->showSignIn = [&] { postToMain([&] { cloud->cancelSignIn(); }); };
  runTask(cloud->retryPending());
  EXPECT_EQ(UploadRecord::state(waiting), "pending");
  EXPECT_TRUE(standIn.requests().empty());

  signIn(*cloud);
  // Once signed in, the waiting folder uploads its notes and audio, making one row.
  runTask(cloud->retryPending());
  settle(*cloud);
  EXPECT_EQ(UploadRecord::state(waiting), "done");
  EXPECT_EQ(readJSON(waiting / "upload.json")["audio"], "done");
  EXPECT_EQ(standIn.meetings().size(), 1u);

  // Nothing pending: the audio retry still runs.
  UploadRecord::writeAudio(waiting, {"failed", std::string("earlier"), std::nullopt});
  const int writes = standIn.objects().begin()->second.writes;
  runTask(cloud->retryPending());
  EXPECT_EQ(readJSON(waiting / "upload.json")["audio"], "done");
  EXPECT_EQ(standIn.objects().begin()->second.writes, writes + 1);
}

TEST_F(CloudUploads, AConsentedFolderThatNothingHoldsWaitsForARetry) {
  const auto left = meeting("left", R"({"state":"consented","consent":2})", true, kWeekly);
  auto cloud = make();
  // refresh counts the consented folder nothing is working on as one pending upload.
  runTask(cloud->refresh());
  EXPECT_EQ(cloud->pendingCount.get(), 1);
  signIn(*cloud);
  runTask(cloud->retryPending());
  settle(*cloud);
  EXPECT_EQ(UploadRecord::state(left), "done");
  EXPECT_EQ(cloud->pendingCount.get(), 0);
  EXPECT_EQ(standIn.meetings().size(), 1u);

  // Stub mode never uploads, so nothing is owed there.
  meeting("stubbed", R"({"state":"consented"})");
  // make(true) builds the stub mode, whose refresh counts no pending upload.
  auto stub = make(true);
  runTask(stub->refresh());
  EXPECT_EQ(stub->pendingCount.get(), 0);
}

TEST_F(CloudUploads, TwoUploadsOfOneFolderMakeOneRowOneObjectOneProcessing) {
  for (bool notes : {true, false}) {
    SCOPED_TRACE(notes ? "with notes" : "cloud processing");
    test::BackendStandIn::Session user;
    const std::string name = notes ? "twice-notes" : "twice-cloud";
    const auto folder = meeting(name, R"({"state":"consented","consent":2})", true,
                                notes ? std::optional<std::string>(kWeekly) : std::nullopt);
    writeText(folder / "mix.m4a", "aac");
    auto cloud = make();
    signIn(*cloud);
    const auto rows = standIn.meetings().size();
    const auto objects = standIn.objects().size();
    const auto processed = to("/api/meetings/from-audio").size();
    // Two uploads of the same folder are started together, and done counts those that have
    // returned.
    std::vector<std::optional<std::string>> ids(2);
    int done = 0;
    for (auto& slot : ids)
      spawn([](Cloud* c, std::filesystem::path f, std::optional<std::string>* out,
               int* done) -> Task<void> {
        auto t = c->upload(f, false);
        *out = co_await t;
        ++*done;
      }(cloud.get(), folder, &slot, &done));
    ASSERT_TRUE(runUntil([&] { return done == 2; }));
    settle(*cloud);
    ASSERT_TRUE(ids[0]);
    // Both callers get the same id from a single row and a single object, each written once; only
    // the folder without notes gets one processing call.
    EXPECT_EQ(ids[1], ids[0]);
    EXPECT_EQ(standIn.meetings().size(), rows + 1);
    EXPECT_EQ(standIn.objects().size(), objects + 1);
    for (const auto& [object, stored] : standIn.objects()) EXPECT_EQ(stored.writes, 1) << object;
    EXPECT_EQ(to("/api/meetings/from-audio").size(), processed + (notes ? 0 : 1));
  }
}

TEST_F(CloudUploads, AStartWhileTheFirstAdoptionResumesJobsRunsTheFolderOnce) {
  // The record and job are both left at uploading, so adoption after sign-in would resume this
  // folder.
  const auto folder = meeting(
      "resumable",
      json{{"state", "done"}, {"consent", 2}, {"meeting_id", kMeeting}, {"audio", "uploading"}}
          .dump());
  writeText(folder / "mix.m4a", "aac");
  writeText(folder / "cloud.json", json{{"state", "uploading"}, {"meeting_id", kMeeting}}.dump());
  auto cloud = make();
  session = standIn.signIn("ada@example.com");
  // The page answers after a real hop, as the notes page does.
  cloud->freshSession = [page = WebSession{session.accessToken, session.refreshToken}]()
      -> Task<std::optional<WebSession>> {
    auto hop = runOnWorker([] {});
    co_await hop;
    co_return page;
  };
  // The overlapping start must run the folder once: one row, one object written once, one
  // processing call and no retry line.
  const auto id = runTask(cloud->upload(folder, false));
  EXPECT_EQ(id, kMeeting);
  settle(*cloud);
  EXPECT_EQ(standIn.meetings().size(), 1u);
  ASSERT_EQ(standIn.objects().size(), 1u);
  EXPECT_EQ(standIn.objects().begin()->second.writes, 1);
  EXPECT_EQ(to("/api/meetings/from-audio").size(), 1u);
  EXPECT_FALSE(logged("cloud process retry folder=resumable"));
  EXPECT_EQ(readJSON(folder / "cloud.json")["state"], "done");
}

// Only unfinished jobs with everything needed are resumed, one at a time.
TEST_F(CloudUploads, RetryCloudResumesOnlyUnfinishedJobs) {
  struct Case {
    const char* name;
    json job;
    std::optional<std::string> record;  // upload.json state
    bool mix;
    bool resumed;
  };
  const std::string id = "7e2d9c41-0a1b-4c2d-9e3f-5a6b7c8d9e0f";
  // Builds a job with the shared id and an optional kind.
  auto job = [&](const char* state, std::optional<const char*> kind = {}) {
    json j = {{"state", state}, {"meeting_id", id}};
    if (kind) j["kind"] = *kind;
    return j;
  };
  // Resumed cases need a job at processing or uploading, or failed as network, storage or cut,
  // plus upload.json at done, a non-empty mix and a meeting id.
  const std::vector<Case> cases = {
      {"processing", job("processing"), "done", true, true},
      {"uploading", job("uploading"), "done", true, true},
      {"failed network", job("failed", "network"), "done", true, true},
      {"failed storage", job("failed", "storage"), "done", true, true},
      {"failed cut", job("failed", "cut"), "done", true, true},
      {"failed credits", job("failed", "credits"), "done", true, false},
      {"failed without kind", job("failed"), "done", true, false},
      {"new", job("new"), "done", true, false},
      {"done", job("done"), "done", true, false},
      {"uploading but pending", job("uploading"), "pending", true, false},
      {"no upload record", job("processing"), std::nullopt, true, false},
      {"empty mix", job("processing"), "done", false, false},
      {"no meeting id", json{{"state", "processing"}}, "done", true, false},
  };
  auto cloud = make();
  signIn(*cloud);
  for (const Case& c : cases) {
    const auto folder = meeting(
        c.name, c.record ? json{{"state", *c.record}}.dump() : std::optional<std::string>());
    writeText(folder / "mix.m4a", c.mix ? "aac" : "");
    writeText(folder / "cloud.json", c.job.dump());
  }
  // The folder already in cloudBusy is skipped by the retry, and the stray file is not a folder,
  // so neither is retried.
  meeting("running", json{{"state", "done"}}.dump());
  writeText(recordings / "running" / "mix.m4a", "aac");
  writeText(recordings / "running" / "cloud.json", job("processing").dump());
  writeText(recordings / "stray.txt", "not a folder");
  cloud->cloudBusy.set({"running"});

  // One job at a time, in listing order.
  std::size_t most = 0;
  // Records the largest busy set seen; 2 means each resumed job ran alone beside "running".
  auto watching = cloud->cloudBusy.observe(
      [&](const std::set<std::string>& names) { most = std::max(most, names.size()); });
  decisions.clear();
  runTask(cloud->retryCloud());
  EXPECT_EQ(most, 2u);  // "running" and the one resumed job
  std::vector<std::string> retried, expected;
  for (const auto& line : decisions)
    if (line.rfind("cloud process retry folder=", 0) == 0) retried.push_back(line);
  // The expected retry lines follow the directory listing, the same order the retry must use.
  for (const auto& entry : std::filesystem::directory_iterator(recordings.path()))
    for (const Case& c : cases)
      if (c.resumed && entry.path().filename() == c.name)
        expected.push_back(std::string("cloud process retry folder=") + c.name +
                           " state=" + c.job["state"].get<std::string>());
  EXPECT_EQ(retried, expected);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json after = readJSON(recordings / c.name / "cloud.json");
    if (c.resumed) {
      EXPECT_EQ(after["state"], "done");
    } else {
      // Jobs that are not resumed keep their cloud.json exactly as written.
      EXPECT_EQ(after, c.job);
    }
  }
  EXPECT_EQ(readJSON(recordings / "running" / "cloud.json"), job("processing"));
  // The path comes from the session's user and the job's id, in lower case.
  for (const auto& r : to("/storage/v1/object/recordings/"))
    EXPECT_EQ(r.path, "/storage/v1/object/recordings/" + session.userID + "/" + id + ".m4a");
  EXPECT_TRUE(alert->asked.empty());

  // In local processing mode the retry sends no request, even for a folder set back to processing.
  processing = ProcessingMode::local;
  writeText(recordings / "processing" / "cloud.json", job("processing").dump());
  const auto before = standIn.requests().size();
  runTask(cloud->retryCloud());
  EXPECT_EQ(standIn.requests().size(), before);
}

}  // namespace
}  // namespace quill
