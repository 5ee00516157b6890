// Uploads and cloud runs over a working day against a backend whose access tokens live a few
// seconds: every request keeps the session's token valid, a session the backend ends signs the
// person out visibly and what waits goes up after the next sign-in; and a meeting's row is made
// once, whatever answers are lost on the way.
#include "CloudUploadFixture.h"
#include "cloud/LocalMeetings.h"
#include "cloud/MeetingID.h"

namespace quill {
namespace {

using nlohmann::json;
using testing::CloudUploads;
using testing::readJSON;
using testing::runTask;
using testing::writeText;
using namespace std::chrono_literals;

const std::string kNotes = R"({"title":"Weekly","duration":61})";

class CloudSession : public CloudUploads {
 protected:
  CloudSession() { standIn.setTokenLife(4s); }

  // The rows of the caller's with this id.
  std::size_t rows(const std::string& id) const {
    std::size_t n = 0;
    for (const auto& row : standIn.meetings()) n += row.value("id", "") == id ? 1 : 0;
    return n;
  }
  std::size_t refreshes() const { return to("/auth/v1/token").size(); }
};

TEST_F(CloudSession, UploadsAndCloudRunsGoOnAcrossSeveralExpiries) {
  auto cloud = make();
  signIn(*cloud);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // The token of the last round has run out on both clocks.
    elapse(5s);
    const std::size_t before = refreshes();
    processing = ProcessingMode::local;
    const auto notes = meeting("notes-" + std::to_string(round),
                               R"({"state":"consented","consent":2})", true, kNotes);
    writeText(notes / "mix.m4a", "aac");
    const auto id = runTask(cloud->upload(notes, false));
    settle(*cloud);
    ASSERT_TRUE(id) << cloud->lastMessage.get().value_or("");
    EXPECT_EQ(rows(*id), 1u);
    EXPECT_EQ(readJSON(notes / "upload.json")["audio"], "done");
    EXPECT_EQ(refreshes(), before + 1);

    elapse(5s);
    processing = ProcessingMode::cloud;
    const auto recorded =
        meeting("cloud-" + std::to_string(round), R"({"state":"consented","consent":2})");
    const auto meetingID = runTask(cloud->upload(recorded, false));
    settle(*cloud);
    ASSERT_TRUE(meetingID) << cloud->lastMessage.get().value_or("");
    EXPECT_EQ(readJSON(recorded / "cloud.json")["state"], "done")
        << readJSON(recorded / "cloud.json").dump();
    EXPECT_EQ(rows(*meetingID), 1u);
    EXPECT_EQ(standIn.objects().count(session.userID + "/" + *meetingID + ".m4a"), 1u);
    EXPECT_EQ(cloud->email.get(), "ada@example.com");
  }

  // The backend's clock runs ahead of this computer's: the token looks fresh here but is refused
  // there, so the request renews it once and goes again.
  elapse(1s);
  standIn.advance(10s);
  const std::size_t before = refreshes();
  processing = ProcessingMode::local;
  const auto skewed = meeting("skewed", R"({"state":"consented","consent":1})", true, kNotes);
  const auto id = runTask(cloud->upload(skewed, false));
  ASSERT_TRUE(id);
  EXPECT_EQ(rows(*id), 1u);
  EXPECT_EQ(refreshes(), before + 1);
  for (const auto& line : decisions) EXPECT_EQ(line.find("failed"), std::string::npos) << line;
}

TEST_F(CloudSession, ARefusedRefreshSignsOutVisiblyAndWhatWaitsGoesUpAfterSignIn) {
  resumeByItself = true;
  auto cloud = make();
  signIn(*cloud);
  settle(*cloud);
  std::vector<std::optional<std::string>> seen;
  auto watching =
      cloud->email.observe([&](const std::optional<std::string>& e) { seen.push_back(e); });

  // The session is ended elsewhere while the token runs out.
  standIn.endSessions("ada@example.com");
  elapse(5s);
  processing = ProcessingMode::local;
  const auto notes = meeting("notes", R"({"state":"consented","consent":2})", true, kNotes);
  writeText(notes / "mix.m4a", "aac");
  EXPECT_EQ(runTask(cloud->upload(notes, true)), std::nullopt);
  ASSERT_TRUE(runUntil([&] { return !alert->asked.empty(); }));
  const std::string waiting = "Not signed in, it uploads again after you sign in";
  EXPECT_EQ(readJSON(notes / "upload.json")["state"], "pending");
  EXPECT_EQ(readJSON(notes / "upload.json")["error"], waiting);
  EXPECT_EQ(cloud->email.get(), std::nullopt);
  EXPECT_EQ(seen, (std::vector<std::optional<std::string>>{std::nullopt}));
  EXPECT_FALSE(store->stored());

  // A cloud run started now makes no row and says why, in the record the panel counts.
  processing = ProcessingMode::cloud;
  const auto recorded = meeting("recorded", R"({"state":"consented","consent":2})");
  const auto rowsBefore = standIn.meetings().size();
  EXPECT_EQ(runTask(cloud->upload(recorded, true)), std::nullopt);
  settle(*cloud);
  EXPECT_EQ(standIn.meetings().size(), rowsBefore);
  EXPECT_EQ(readJSON(recorded / "upload.json")["state"], "pending");
  EXPECT_EQ(readJSON(recorded / "upload.json")["error"], waiting);
  EXPECT_EQ(cloud->lastMessage.get(), waiting);
  EXPECT_EQ(cloud->pendingCount.get(), 2);
  // One notice for the whole sign-out.
  EXPECT_EQ(alert->messages(),
            std::vector<std::string>{"You were signed out. Sign in again, and the meetings "
                                     "waiting to upload go up by themselves"});

  // The next sign-in takes both up by itself.
  signIn(*cloud);
  ASSERT_TRUE(runUntil([&] {
    return UploadRecord::state(notes) == "done" && UploadRecord::state(recorded) == "done" &&
           LocalMeetings::json(recorded, "cloud.json").value_or(json()).value("state", "") ==
               "done" &&
           UploadRecord::read(notes).value("audio", "") == "done";
  })) << ::testing::PrintToString(decisions);
  settle(*cloud);
  EXPECT_EQ(rows(*uploadMeetingID(notes)), 1u);
  EXPECT_EQ(rows(*uploadMeetingID(recorded)), 1u);
  EXPECT_EQ(cloud->pendingCount.get(), 0);
  EXPECT_EQ(alert->asked.size(), 1u);
}

TEST_F(CloudSession, WhatWaitsGoesUpAtLaunchAndWhenTheNetworkReturns) {
  resumeByItself = true;
  processing = ProcessingMode::local;
  {
    auto first = make();
    signIn(*first);
  }
  const auto waiting =
      meeting("waiting", R"({"state":"pending","consent":2,"error":"offline"})", true, kNotes);
  writeText(waiting / "mix.m4a", "aac");
  // The launch: the stored session, no window, no page.
  auto cloud = make();
  ASSERT_TRUE(runUntil([&] { return UploadRecord::read(waiting).value("audio", "") == "done"; }));
  EXPECT_EQ(rows(*uploadMeetingID(waiting)), 1u);

  // The network goes, an upload is left waiting; its return takes it up.
  const auto later = meeting("later", R"({"state":"consented","consent":1})", true, kNotes);
  Fault drop;
  drop.status = 503;
  drop.dropBeforeHeaders = true;
  drop.times = 0;
  standIn.fault(Route::meetings, drop);
  EXPECT_EQ(runTask(cloud->upload(later, false)), std::nullopt);
  EXPECT_EQ(UploadRecord::state(later), "pending");
  standIn.clearFaults();
  ASSERT_TRUE(networkBack);
  networkBack();
  ASSERT_TRUE(runUntil([&] { return UploadRecord::state(later) == "done"; }));
  EXPECT_EQ(rows(*uploadMeetingID(later)), 1u);
}

// The backend stores the row, then the connection breaks before its answer: however many answers
// are lost, the meeting ends with one row.
TEST_F(CloudSession, ALostAnswerToTheRowInsertLeavesOneRow) {
  struct Case {
    const char* name;
    bool cloud;
    int drops;  // requests to the table whose answers are lost, in a row
    std::optional<std::string> givenID;
  };
  for (const Case& c : {Case{"notes, one lost answer", false, 1, std::nullopt},
                        Case{"notes, insert and lookup lost", false, 2, std::nullopt},
                        Case{"notes with their own id, three lost", false, 3,
                             "9d7c1a52-3b1e-4c58-8e2f-1a2b3c4d5e6f"},
                        Case{"cloud run, one lost answer", true, 1, std::nullopt},
                        Case{"cloud run, insert and lookup lost", true, 2, std::nullopt}}) {
    SCOPED_TRACE(c.name);
    clearRecordings();
    processing = c.cloud ? ProcessingMode::cloud : ProcessingMode::local;
    json notes = json::parse(kNotes);
    if (c.givenID) notes["id"] = *c.givenID;
    const auto folder =
        c.cloud ? meeting(c.name, R"({"state":"consented","consent":2})")
                : meeting(c.name, R"({"state":"consented","consent":1})", true, notes.dump());
    auto cloud = make();
    signIn(*cloud);
    Fault lost;
    lost.dropBeforeHeaders = true;
    lost.times = c.drops;
    standIn.fault(Route::meetings, lost);
    for (int attempt = 0; attempt < 4 && UploadRecord::state(folder) != "done"; ++attempt) {
      runTask(cloud->upload(folder, false));
      settle(*cloud);
    }
    standIn.clearFaults();
    ASSERT_EQ(UploadRecord::state(folder), "done") << ::testing::PrintToString(decisions);
    const auto id = uploadMeetingID(folder);
    ASSERT_TRUE(id);
    if (c.givenID) {
      EXPECT_EQ(*id, *c.givenID);
    }
    EXPECT_EQ(rows(*id), 1u);
    if (c.cloud) {
      EXPECT_EQ(readJSON(folder / "cloud.json")["state"], "done");
    }
    // No second insert ever made a row, and no retry loops on the conflict.
    EXPECT_LE(to("/rest/v1/meetings", "POST").size(), 4u);
    standIn.server().clearRequests();
  }
}

}  // namespace
}  // namespace quill
