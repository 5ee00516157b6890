// The upload offer and the meeting-row upload of the cloud service object against the backend
// stand-in: when the question is asked, what it records, and what one upload sends.
#include "CloudUploadFixture.h"

namespace quill {
namespace {

using nlohmann::json;
using testing::CloudUploads;
using testing::readJSON;
using testing::readText;
using testing::runTask;
using testing::writeText;

const char* const kWeekly = R"({"title":"Weekly","summary":"We met"})";

// Each row sets configuration, stub, mode, audio tracks and notes; a title means one question
// naming it and a pending-consent record, none means no question, no record and no decision.
TEST_F(CloudUploads, TheOfferAsksOnlyWhereAnUploadCanFollow) {
  struct Case {
    const char* name;
    bool configured;
    bool stub;
    ProcessingMode mode;
    bool tracks;
    std::optional<std::string> webRow;
    std::optional<std::string> title;  // none: no question and no record
  };
  for (const Case& c : {
           Case{"no configuration, no stub", false, false, ProcessingMode::cloud, true, kWeekly,
                std::nullopt},
           Case{"no notes, local mode", true, false, ProcessingMode::local, true, std::nullopt,
                std::nullopt},
           Case{"no notes, cloud mode, no audio", true, false, ProcessingMode::cloud, false,
                std::nullopt, std::nullopt},
           Case{"no notes, cloud mode, tracks", true, false, ProcessingMode::cloud, true,
                std::nullopt, "This meeting"},
           Case{"notes in local mode", true, false, ProcessingMode::local, false, kWeekly,
                "Weekly"},
           Case{"an empty title", true, false, ProcessingMode::cloud, false,
                std::string(R"({"title":""})"), ""},
           Case{"a title that is no text", true, false, ProcessingMode::cloud, false,
                std::string(R"({"title":7})"), "This meeting"},
           Case{"broken notes", true, false, ProcessingMode::cloud, false, std::string("{"),
                "This meeting"},
           Case{"stub mode, no configuration", false, true, ProcessingMode::cloud, false, kWeekly,
                "Weekly"},
       }) {
    SCOPED_TRACE(c.name);
    // An unconfigured case removes web-config.json; the loop's last step rewrites it, so each case
    // starts configured.
    if (!c.configured) std::filesystem::remove(resources / "web-config.json");
    processing = c.mode;
    // The case name goes into the folder name, so no case sees another's files.
    const auto folder = meeting(std::string("m-") + c.name, std::nullopt, c.tracks, c.webRow);
    alert->asked.clear();
    decisions.clear();
    auto cloud = make(c.stub);
    runTask(cloud->offerUpload(folder));
    if (!c.title) {
      EXPECT_TRUE(alert->asked.empty());
      EXPECT_FALSE(std::filesystem::exists(folder / "upload.json"));
      EXPECT_TRUE(decisions.empty());
    } else {
      ASSERT_EQ(alert->asked.size(), 1u);
      // Worked titles: an empty title stays empty, while a title of 7, broken notes or missing
      // notes all ask about "This meeting".
      EXPECT_EQ(alert->asked[0].first.message, "Upload “" + *c.title + "” to the site?");
      EXPECT_EQ(UploadRecord::state(folder), "pending-consent");
    }
    writeText(resources / "web-config.json",
              json{{"url", standIn.baseUrl()}, {"key", standIn.apiKey()}}.dump());
  }
  EXPECT_TRUE(standIn.requests().empty());
}

// A done record still gets the question; what each answer writes replaces the state but keeps
// meeting_id and the audio keys.
TEST_F(CloudUploads, AnOfferAsksAfreshEvenForAnUploadedFolder) {
  const std::string id = "0b6b7e36-8f0e-4a8c-9d57-3c1f4a2b9e01";
  const auto folder = meeting("2026-12-10-205150",
                              json{{"state", "done"},
                                   {"meeting_id", id},
                                   {"consent", 2},
                                   {"audio", "done"},
                                   {"audio_path", "u/" + id + ".m4a"},
                                   {"how", "meeting " + id}}
                                  .dump(),
                              true, kWeekly);
  auto cloud = make();
  signIn(*cloud);
  const auto before = standIn.requests().size();

  // A press by program never counts: the folder waits for a real answer, nothing is sent.
  cloud->phantomPress.set(1);
  alert->answer = Answer::unobserved("「Upload」 pressed without a user event (event none)");
  runTask(cloud->offerUpload(folder));
  ASSERT_EQ(alert->asked.size(), 1u);
  EXPECT_EQ(alert->asked[0].second, 1);
  auto record = readJSON(folder / "upload.json");
  EXPECT_EQ(record["state"], "pending-consent");
  // The record's how carries the answer's own text behind a fixed prefix, so the reason no click
  // was counted stays readable.
  EXPECT_EQ(record["how"], "no click seen: 「Upload」 pressed without a user event (event none)");
  EXPECT_EQ(record["meeting_id"], id);
  EXPECT_EQ(record["audio"], "done");
  // consentCount follows the folders waiting for consent: 1 while this one is pending-consent, 0
  // once it is skipped.
  EXPECT_EQ(cloud->consentCount.get(), 1);
  settle(*cloud);
  // Even after settle the request count is unchanged, so a press without a user event starts no
  // upload.
  EXPECT_EQ(standIn.requests().size(), before);

  // Kept on this computer now: skipped, with the earlier meeting and audio keys still there.
  cloud->phantomPress.set(std::nullopt);
  alert->answer = Answer::clicked(0, "mouse click on 「Keep it on this computer」");
  runTask(cloud->offerUpload(folder));
  record = readJSON(folder / "upload.json");
  EXPECT_EQ(record["state"], "skipped");
  EXPECT_EQ(record["meeting_id"], id);
  EXPECT_EQ(record["audio_path"], "u/" + id + ".m4a");
  EXPECT_EQ(cloud->consentCount.get(), 0);
  EXPECT_EQ(standIn.requests().size(), before);
}

// A locked screen records "not asked" without a question; askAnyway set true makes the next offer
// show it.
TEST_F(CloudUploads, AskAnywayShowsTheQuestionOnALockedScreen) {
  presence->state.locked = true;
  const auto folder = meeting("locked", std::nullopt, false, kWeekly);
  auto cloud = make();
  runTask(cloud->offerUpload(folder));
  EXPECT_TRUE(alert->asked.empty());
  EXPECT_EQ(readJSON(folder / "upload.json")["how"], "not asked: screen locked");

  cloud->askAnyway.set(true);
  runTask(cloud->offerUpload(folder));
  EXPECT_EQ(alert->asked.size(), 1u);
}

TEST_F(CloudUploads, StubModeSkipsSignInAndTheNetwork) {
  std::filesystem::remove(resources / "web-config.json");
  const auto folder = meeting("stubbed", std::nullopt, false, kWeekly);
  auto cloud = make(true);
  alert->answer = Answer::clicked(1, "mouse click on 「Sign in and upload」");
  ::testing::internal::CaptureStdout();
  runTask(cloud->offerUpload(folder));
  const std::string out = ::testing::internal::GetCapturedStdout();
  // With no sign-in the consenting button reads "Sign in and upload".
  EXPECT_EQ(alert->asked.at(0).first.buttons.at(1), "Sign in and upload");
  // Three decisions in order: the skipped sign-in, the recorded consent, then the stub call in
  // place of any network work.
  ASSERT_EQ(decisions.size(), 3u);
  EXPECT_EQ(decisions[0], "stub: sign-in skipped");
  EXPECT_EQ(decisions[1],
            "upload decision folder=stubbed decision=consented how=mouse click on 「Sign in and "
            "upload」");
  EXPECT_EQ(decisions[2], "UPLOAD_STUB_CALLED folder=stubbed, no network");
  // The stub also writes one line with the folder's full path to standard output.
  EXPECT_EQ(out, "UPLOAD_STUB_CALLED " + folder.string() + "\n");
  // The stub leaves the consent as it was recorded.
  EXPECT_EQ(UploadRecord::state(folder), "consented");
  EXPECT_TRUE(standIn.requests().empty());
}

// Three pending folders and one skipped one; on a locked screen each pending folder is
// re-recorded, not asked.
TEST_F(CloudUploads, AskingAgainGoesThroughWaitingFoldersInTheirOrder) {
  presence->state.locked = true;
  std::vector<std::string> names;
  for (const char* name : {"a", "b", "c"}) {
    meeting(name, R"({"state":"pending-consent","at":"2026-01-01T00:00:00Z"})", false, kWeekly);
  }
  meeting("d", R"({"state":"skipped"})", false, kWeekly);
  auto cloud = make();
  // The expected order comes from Cloud::folders itself, so the test checks that askPendingConsent
  // follows that listing, which leaves out the skipped folder d.
  for (const auto& f : Cloud::folders(recordings.path(), "pending-consent"))
    names.push_back(f.filename().string());
  runTask(cloud->askPendingConsent());
  ASSERT_EQ(decisions.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(decisions[i], "upload decision folder=" + names[i] +
                                " decision=pending-consent how=not asked: screen locked");
    const auto record = readJSON(recordings / names[i] / "upload.json");
    EXPECT_EQ(record["state"], "pending-consent");
    // The record's time is rewritten on each pass, so it no longer matches the seeded value.
    EXPECT_NE(record["at"], "2026-01-01T00:00:00Z");
  }
  EXPECT_EQ(cloud->consentCount.get(), 3);
}

TEST_F(CloudUploads, AConsentedOfferSignsInFirstAndUploadsTheRow) {
  const auto folder = meeting("offered", std::nullopt, false, kWeekly);
  auto cloud = make();
  alert->answer = Answer::clicked(1, "mouse click on 「Sign in and upload」");
  // The sign-in window ends with the page's session adopted.
  cloud->showSignIn = [&] {
    session = standIn.signIn("ada@example.com");
    // showSignIn is a plain callback, so adopting the new session is spawned as a task; the
    // lambda's parameters are copied into the coroutine frame and do not depend on this callback's
    // locals.
    spawn([](Cloud* c, WebSession s) -> Task<void> {
      auto adopting = c->adopt(std::move(s));
      co_await adopting;
    }(cloud.get(), WebSession{session.accessToken, session.refreshToken}));
  };
  runTask(cloud->offerUpload(folder));
  settle(*cloud);
  auto record = readJSON(folder / "upload.json");
  EXPECT_EQ(record["state"], "done");
  EXPECT_EQ(record["consent"], 2);
  // The folder has no tracks and no mix file, so the audio part is recorded as noFile.
  EXPECT_EQ(record["audio"], "noFile");
  ASSERT_EQ(standIn.meetings().size(), 1u);
  EXPECT_EQ(record["meeting_id"], standIn.meetings()[0]["id"]);
  EXPECT_EQ(alert->messages().back(), "Uploaded, it is on the site now");
}

// What one upload of a folder with notes sends and records, by consent and announce.
TEST_F(CloudUploads, TheRowUploadRecordsItsOutcome) {
  struct Case {
    const char* name;
    std::optional<json> consent;
    bool announce;
    bool refused;
    bool audio;  // an audio upload follows
  };
  for (const Case& c : {
           Case{"consent 2, announced", json(2), true, false, true},
           Case{"consent 1", json(1), false, false, false},
           Case{"no consent", std::nullopt, false, false, false},
           Case{"consent as text", json("2"), false, false, false},
           Case{"refused, quiet", json(2), false, true, false},
           Case{"refused, announced", json(2), true, true, false},
       }) {
    SCOPED_TRACE(c.name);
    clearRecordings();
    // The record starts with meeting_id "old", so a refused upload can be seen to keep it and a
    // successful one to replace it.
    json record = {{"state", "consented"}, {"meeting_id", "old"}};
    if (c.consent) record["consent"] = *c.consent;
    const auto folder = meeting(std::string("r-") + c.name, record.dump(), true, kWeekly);
    // A mix file exists in every case; only consent 2 as a number leads to an audio upload, the
    // text "2" does not.
    writeText(folder / "mix.m4a", "aac");
    alert->asked.clear();
    auto cloud = make();
    signIn(*cloud);
    // Seeding lastMessage shows that a quiet upload leaves it untouched.
    cloud->lastMessage.set("earlier");
    const auto rowsBefore = standIn.meetings().size();
    // A 500 with a message: the message becomes the record's error and lastMessage, and the folder
    // stays pending for a retry.
    if (c.refused)
      standIn.fault(Route::meetings, Fault::answer(500, R"({"message":"database is resting"})"));
    const auto id = runTask(cloud->upload(folder, c.announce));
    settle(*cloud);
    const json after = readJSON(folder / "upload.json");
    if (c.refused) {
      EXPECT_EQ(id, std::nullopt);
      EXPECT_EQ(after["state"], "pending");
      EXPECT_EQ(after["meeting_id"], "old");
      EXPECT_EQ(after["error"], "database is resting");
      EXPECT_EQ(cloud->lastMessage.get(), "database is resting");
      EXPECT_EQ(cloud->pendingCount.get(), 1);
      // Only an announced refusal shows a message; the quiet one shows none.
      EXPECT_EQ(alert->messages(),
                c.announce ? std::vector<std::string>{"Upload failed, saved to retry later. The "
                                                      "recording and notes are still on this "
                                                      "computer. Reason: database is resting"}
                           : std::vector<std::string>{});
      EXPECT_EQ(standIn.meetings().size(), rowsBefore);
    } else {
      ASSERT_TRUE(id);
      EXPECT_EQ(after["state"], "done");
      EXPECT_EQ(after["how"], "meeting " + *id);
      EXPECT_EQ(after["meeting_id"], *id);
      EXPECT_FALSE(after.contains("error"));
      EXPECT_EQ(standIn.meetings().size(), rowsBefore + 1);
      EXPECT_EQ(cloud->lastMessage.get(),
                c.announce ? "Uploaded, it is on the site now" : "earlier");
    }
    EXPECT_EQ(after.contains("audio"), c.audio);
    if (c.audio) {
      EXPECT_EQ(after["audio"], "done");
      EXPECT_FALSE(after.contains("audio_error"));
      // The stored object's key is the user id, the returned meeting id and .m4a.
      EXPECT_EQ(standIn.objects().count(session.userID + "/" + *id + ".m4a"), 1u);
      ASSERT_EQ(alert->asked.size(), 1u);
      // After the audio the notice offers a second button to open the site.
      EXPECT_EQ(alert->asked[0].first.buttons, (std::vector<std::string>{"OK", "Open the site"}));
    }
  }
}

TEST_F(CloudUploads, TheRowIsTheNotesFileAsWrittenWithTheSessionTitle) {
  processing = ProcessingMode::local;
  const auto folder = meeting("titled", R"({"state":"consented","consent":1})", false,
                              R"({"id":"9d7c1a52-3b1e-4c58-8e2f-1a2b3c4d5e6f","title":"x",
                                  "duration":61,"tags":["a"]})");
  // The title is written into session.json after the folder is made; the row takes it in place of
  // the notes' own "x", while id, duration and tags pass through unchanged.
  auto withTitle = json::parse(readText(folder / "session.json"));
  withTitle["title"] = "Planning";
  writeText(folder / "session.json", withTitle.dump());
  const auto bare = meeting("bare", R"({"state":"consented","consent":1})", false);
  auto cloud = make();
  signIn(*cloud);
  // The returned id is the one in the notes file.
  EXPECT_EQ(runTask(cloud->upload(folder, false)), "9d7c1a52-3b1e-4c58-8e2f-1a2b3c4d5e6f");
  const auto bareID = runTask(cloud->upload(bare, false));
  ASSERT_TRUE(bareID);
  const auto posts = to("/rest/v1/meetings", "POST");
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(json::parse(posts[0].body),
            json::parse(R"({"id":"9d7c1a52-3b1e-4c58-8e2f-1a2b3c4d5e6f","title":"Planning",
                            "duration":61,"tags":["a"]})"));
  // No notes in local mode: an empty row but for the id it was given before it went out, which
  // the record keeps.
  EXPECT_EQ(json::parse(posts[1].body), (json{{"id", *bareID}}));
  EXPECT_EQ(readJSON(bare / "upload.json")["row_id"], *bareID);
  // select=id asks the database to send back only the id.
  EXPECT_EQ(posts[0].queryParam("select"), "id");
}

// Without web-config.json upload returns nothing; in stub mode it prints and records the stub
// line; in neither case does upload.json change, down to its exact text.
TEST_F(CloudUploads, WithoutConfigurationOrInStubModeTheUploadChangesNothing) {
  const std::string record = R"({"state":"consented","consent":2})";
  const auto folder = meeting("quiet", record, true, kWeekly);
  std::filesystem::remove(resources / "web-config.json");
  auto cloud = make();
  EXPECT_EQ(runTask(cloud->upload(folder, true)), std::nullopt);
  auto stub = make(true);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(runTask(stub->upload(folder, true)), std::nullopt);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "UPLOAD_STUB_CALLED " + folder.string() + "\n");
  EXPECT_EQ(decisions, std::vector<std::string>{"UPLOAD_STUB_CALLED folder=quiet, no network"});
  EXPECT_EQ(readText(folder / "upload.json"), record);
  EXPECT_TRUE(alert->asked.empty());
  EXPECT_TRUE(standIn.requests().empty());
}

// Only web_row.json counts: a draft file does not, and an empty web_row.json does, so the check is
// for the file's existence, not its content.
TEST_F(CloudUploads, HasNotesAsksOnlyForTheEntry) {
  const auto folder = meeting("notes", std::nullopt, false);
  EXPECT_FALSE(Cloud::hasNotes(folder));
  writeText(folder / "web_row.draft.json", "{}");
  EXPECT_FALSE(Cloud::hasNotes(folder));
  writeText(folder / "web_row.json", "");
  EXPECT_TRUE(Cloud::hasNotes(folder));
}

}  // namespace
}  // namespace quill
