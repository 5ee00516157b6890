// A quit at each step of an upload with cloud processing, in one process: the cloud service
// object is dropped (its tasks cancelled) while the step is under way, and a new one over the
// same folders and session store finishes the meeting once the page's session is adopted.
#include "CloudUploadFixture.h"

namespace quill {
namespace {

using nlohmann::json;
using testing::CloudUploads;
using testing::readJSON;
using testing::runTask;

// Cuts a cloud-processing upload at one step per case and checks that a fresh Cloud finishes it
// exactly once. Each case sets a hold before the offer starts, and the loop runs until the case's
// reached check holds. It then cancels the offer task and releases the first Cloud, and a second
// Cloud from the same fixture adopts the page's session, settles and retries pending work. The
// checks then demand done in cloud.json and upload.json, one new row, one new stored object and
// every progress log line, while draftLine builds the scripted processing answer line for both
// passes.
std::string draftLine() {
  return json{{"done", true}, {"full", {{"engine", "tab"}, {"run", "run-1"}}}, {"warnings", json::array()}}
      .dump();
}

// A page that never answers: the upload waits at its first step until the quit.
Task<std::optional<WebSession>> silentPage(std::shared_ptr<Waiters<std::optional<WebSession>>> w) {
  // wait() is called before the co_await, so the waiter is counted by the time the task suspends;
  // the first case's reached check looks for that count of 1.
  auto waiting = w->wait();
  co_return co_await waiting;
}

TEST_F(CloudUploads, AQuitAtAnyStepEndsWithOneFinishedMeeting) {
  struct Case {
    const char* name;
    // Arranges the hold before the start; the cut comes once `reached` is true.
    std::function<void(Cloud&)> hold;
    std::function<bool()> reached;
  };
  Fault held;
  // A request held this long is still unanswered when the cut comes, which follows as soon as the
  // request is recorded.
  held.delay = std::chrono::seconds(60);
  // Requests of the current case only.
  std::size_t from = 0;
  // Copies every recorded request and drops the first `from`, taken just before this case's hold,
  // so requests of earlier cases cannot satisfy a check.
  auto since = [this, &from] {
    auto all = standIn.requests();
    return std::vector<test::RecordedRequest>(all.begin() + std::ptrdiff_t(from), all.end());
  };
  // Builds a check for a request of this case whose path starts with `prefix`; rfind at position 0
  // is a prefix test.
  auto sent = [since](const char* prefix) {
    return [since, prefix] {
      for (const auto& r : since())
        if (r.path.rfind(prefix, 0) == 0) return true;
      return false;
    };
  };
  auto hang = std::make_shared<Waiters<std::optional<WebSession>>>();
  const std::vector<Case> cases = {
      {"after the consent",
       [hang](Cloud& cloud) {
         cloud.freshSession = [hang] { return silentPage(hang); };
       },
       [hang] { return hang->size() == 1; }},
      {"during the mix", [this](Cloud&) { mixGate->close(); },
       [this] { return mixGate->waiting() == 1; }},
      {"while the row is created",
       [this, held](Cloud&) { standIn.fault(Route::meetings, held); },
       sent("/rest/v1/meetings")},
      {"during the storage upload",
       [this, held](Cloud&) { standIn.fault(Route::storage, held); },
       sent("/storage/")},
      {"before the processing answer",
       [this, held](Cloud&) { standIn.fault(Route::fromAudio, held); },
       sent("/api/meetings/from-audio")},
      {"during the full version",
       [this, held](Cloud&) { standIn.fault(Route::full, held); },
       [since] {
         // A suffix test on "/full", guarded by the length so compare never starts before the
         // path's beginning.
         for (const auto& r : since())
           if (r.path.size() > 5 && r.path.compare(r.path.size() - 5, 5, "/full") == 0) return true;
         return false;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clearRecordings();
    decisions.clear();
    const auto folder = meeting("2026-12-10-205150");
    const std::string name = folder.filename().string();
    const auto rowsBefore = standIn.meetings().size();
    const auto objectsBefore = standIn.objects().size();
    // Two answers are queued so one remains for the second Cloud even when the cut request took
    // the first.
    standIn.scriptProcessing(Route::fromAudio, {draftLine()});
    standIn.scriptProcessing(Route::fromAudio, {draftLine()});
    alert->answer = Answer::clicked(1, "mouse click on 「Upload」");

    auto first = make();
    signIn(*first);
    // The session is copied out while signed in; the second Cloud receives it only through adopt.
    const WebSession page{session.accessToken, session.refreshToken};
    from = standIn.requests().size();
    c.hold(*first);
    TaskHandle offer = spawn(first->offerUpload(folder));
    ASSERT_TRUE(runUntil([&] { return c.reached(); }));

    // The quit.
    offer.cancel();
    // The gate opens and the faults clear only after the task is cancelled and the first Cloud
    // released, so the held step cannot complete for the first pass.
    first.reset();
    mixGate->open();
    standIn.clearFaults();
    drainMainContext();

    auto second = make();
    EXPECT_TRUE(runTask(second->adopt(page)));
    settle(*second);
    // retryPending picks up what the cut pass left pending; the settle around it lets spawned work
    // finish before the checks.
    runTask(second->retryPending());
    settle(*second);

    const json job = readJSON(folder / "cloud.json");
    ASSERT_TRUE(job.is_object()) << ::testing::PrintToString(decisions)
                                 << ::testing::PrintToString(logs.lines());
    EXPECT_EQ(job["state"], "done") << job.dump();
    const json record = readJSON(folder / "upload.json");
    EXPECT_EQ(record["state"], "done") << record.dump();
    EXPECT_EQ(record["audio"], "done");
    EXPECT_EQ(record["consent"], 2);
    // One more row and one more object than before the case: a resumed run that creates a second
    // row fails here.
    EXPECT_EQ(standIn.meetings().size(), rowsBefore + 1);
    EXPECT_EQ(standIn.objects().size(), objectsBefore + 1);
    for (const char* step : {"upload decision folder=", "cloud process start folder=",
                             "cloud process audio done folder=",
                             "cloud process draft done folder=", "cloud process done folder="}) {
      EXPECT_TRUE(logged(step + name)) << step;
    }
    EXPECT_FALSE(logged("cloud process failed folder=" + name));
    EXPECT_EQ(second->pendingCount.get(), 0);
  }
}

// A cut while the processing request is held must not repeat the storage upload: the second Cloud
// resends only the processing request, so storage is hit once and processing twice in all.
TEST_F(CloudUploads, AQuitDuringTheProcessingAnswerSendsNoSecondStorageUpload) {
  const auto folder = meeting("2026-12-11-090000");
  alert->answer = Answer::clicked(1, "mouse click on 「Upload」");
  Fault held;
  held.delay = std::chrono::seconds(60);
  standIn.fault(Route::fromAudio, held);
  auto first = make();
  signIn(*first);
  const WebSession page{session.accessToken, session.refreshToken};
  TaskHandle offer = spawn(first->offerUpload(folder));
  ASSERT_TRUE(runUntil([&] { return !to("/api/meetings/from-audio").empty(); }));
  offer.cancel();
  first.reset();
  standIn.clearFaults();
  drainMainContext();

  auto second = make();
  runTask(second->adopt(page));
  settle(*second);
  EXPECT_EQ(to("/storage/").size(), 1u);
  EXPECT_EQ(to("/api/meetings/from-audio").size(), 2u);
  EXPECT_EQ(readJSON(folder / "cloud.json")["state"], "done");
  EXPECT_TRUE(logged("cloud process retry folder=2026-12-11-090000 state=processing"));
}

}  // namespace
}  // namespace quill
