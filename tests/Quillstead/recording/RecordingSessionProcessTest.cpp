/*
 * Exercises RecordingSession after a recording ends: process() and reprocess() on a prepared
 * meeting folder, pickUpUnprocessed() at launch and followSetup() when the panel is shown. Each
 * test builds a Rig whose session shares the rig's test clock and fakes, so a test steers the
 * session by advancing the clock or changing a fake's fields. A folder's plan.json tells the fake
 * script what to do. The tests watch status.json and write a next file to step through a gated
 * run. Assertions read the session's state, lastFolder and lastNotes, the folders handed to
 * showNotes and the fakes' counters.
 */
#include "recording/RecordingSession.h"

#include <gtest/gtest.h>

#include "../RunTask.h"
#include "../TempFolder.h"
#include "SessionFakes.h"
#include "core/Time.h"

namespace quill {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using testing::FakePermissions;
using testing::FakeProcessing;
using testing::FakeRecorders;
using testing::LogLines;
using testing::readJSON;
using testing::runTask;
using testing::TempFolder;
using testing::writeText;
using State = RecordingSession::State;
using Processing = RecordingSession::Processing;
using ProcessingFailed = RecordingSession::ProcessingFailed;

struct Rig {
  TestClock clock{*parseISO8601("2026-12-10T20:51:50Z")};
  FakeRecorders recorders;
  FakePermissions permissions;
  FakeProcessing processing;
  TempFolder home;
  // Members are built in declaration order, so the clock, fakes and home exist before the session
  // is constructed from them; moving session above them would hand it unbuilt objects.
  RecordingSession session{{clock, recorders, permissions, processing, home / "recordings"}};
  std::vector<fs::path> shown;

  Rig() {
    // Collects every folder the session asks to show notes for, so a test can check that notes
    // appear only after a script run that succeeded.
    session.showNotes = [this](const fs::path& folder) { shown.push_back(folder); };
  }
  // A stopped meeting folder with the fixture script's plan.
  fs::path meeting(const Json& plan) {
    // Every call returns the same home/meeting folder and overwrites its plan.json. A later test
    // that needs another plan rewrites the file directly instead.
    const fs::path folder = home / "meeting";
    writeText(folder / "plan.json", plan.dump());
    return folder;
  }
};

// Stores process()'s result through the pointer so a test can spawn the run and keep moving the
// clock and writing files while it waits at a gate. The result stays empty until the run ends, and
// the optional must outlive the task.
Task<void> processInto(RecordingSession& session, fs::path folder,
                       std::vector<std::string> unsetting, std::optional<bool>* result) {
  auto processing = session.process(std::move(folder), std::move(unsetting), true);
  result->emplace(co_await std::move(processing));
}

TEST(RecordingSessionProcess, TakesTheLocalOrTheCloudRoad) {
  struct Case {
    const char* name;
    bool local;
    std::vector<std::string> unsetting;
    Json plan;
    std::optional<std::string> mixFailure;
    bool ok;
    std::optional<std::string> failure;  // the failed state's message
    int pipelineRuns, mixes;
    std::vector<std::string> statuses;
  };
  // Each case traces one route. Cloud mode mixes once and reports a status line. Local mode, or a
  // non-empty unsetting list, runs the script once with no mix and no status. For example, "the
  // script fails" runs once and leaves ProcessingFailed with "PIPE_FAILED no speech key" and
  // pipeline.log.
  const std::vector<Case> cases{
      {"cloud: mixed and marked recorded",
       false,
       {},
       Json::object(),
       std::nullopt,
       true,
       std::nullopt,
       0,
       1,
       {"recorded ok"}},
      {"cloud: the mix fails",
       false,
       {},
       Json::object(),
       "The track files hold no audio",
       false,
       "The track files hold no audio",
       0,
       1,
       {"failed failed The track files hold no audio"}},
      {"local mode runs the script",
       true,
       {},
       Json{{"steps", {"done"}}},
       std::nullopt,
       true,
       std::nullopt,
       1,
       0,
       {}},
      {"a name to unset forces the script",
       false,
       {"QUILL_TEST_KEY"},
       Json::object(),
       std::nullopt,
       true,
       std::nullopt,
       1,
       0,
       {}},
      {"the script fails",
       true,
       {},
       Json{{"fail", "no speech key"}},
       std::nullopt,
       false,
       "PIPE_FAILED no speech key",
       1,
       0,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogLines log;
    Rig rig;
    rig.processing.local = c.local;
    rig.processing.mixFailure = c.mixFailure;
    const fs::path folder = rig.meeting(c.plan);
    // runTask drives process() to completion before the counters are read, so no spawn or drain is
    // needed here.
    EXPECT_EQ(runTask(rig.session.process(folder, c.unsetting, true)), c.ok);
    EXPECT_EQ(rig.processing.pipelineRuns, c.pipelineRuns);
    EXPECT_EQ(rig.processing.mixes, c.mixes);
    EXPECT_EQ(rig.processing.statuses, c.statuses);
    // lastFolder is set on every route, whether it succeeds or fails.
    EXPECT_EQ(*rig.session.lastFolder, folder);
    // Only a script run yields notes. A successful cloud mix leaves lastNotes empty and shows
    // nothing.
    const bool ranScript = c.pipelineRuns > 0;
    EXPECT_EQ(*rig.session.lastNotes,
              c.ok && ranScript ? std::optional<fs::path>(folder / "notes.html") : std::nullopt);
    EXPECT_EQ(rig.shown,
              c.ok && ranScript ? std::vector<fs::path>{folder} : std::vector<fs::path>{});
    if (c.failure) {
      // A script that ran and failed leaves its whole output beside the recording.
      const auto output =
          ranScript ? std::optional<fs::path>(folder / "pipeline.log") : std::nullopt;
      // The third field is false for a run that was attempted and failed. The cases where nothing
      // could start expect true and no output path.
      EXPECT_EQ(*rig.session.state, (State{ProcessingFailed{folder, *c.failure, false, output}}));
      // The log prefix follows the route: the cloud mix case expects "Session: mix failed: The
      // track files hold no audio", and the script case "Session: pipeline failed: PIPE_FAILED no
      // speech key".
      EXPECT_EQ(log.count(std::string("Session: ") + (ranScript ? "pipeline" : "mix") +
                          " failed: " + *c.failure),
                1);
    } else {
      EXPECT_EQ(*rig.session.state, State{RecordingSession::Idle{}});
    }
  }
}

// A gated plan waits at each step until a next file appears. The menu's step name changes only
// when the clock moves, which shows the step is polled once per second.
TEST(RecordingSessionProcess, TheStepFollowsTheScriptOncePerSecond) {
  LogLines log;
  Rig rig;
  rig.processing.local = true;
  const fs::path folder =
      rig.meeting(Json{{"steps", {"transcribe", "notes", "done"}}, {"gate", true}});
  std::optional<bool> result;
  spawn(processInto(rig.session, folder, {}, &result));
  // Once started, the state is Processing with no step name until the first poll has read
  // status.json.
  drainMainContext();
  EXPECT_EQ(*rig.session.state, (State{Processing{folder, std::nullopt}}));
  for (const auto& [key, name] : std::vector<std::pair<std::string, std::string>>{
           {"transcribe", "Transcribing"}, {"notes", "Writing notes"}, {"done", "Done"}}) {
    SCOPED_TRACE(key);
    // Waits for the script to write this step into status.json before moving the clock, so the
    // poll has something to read.
    ASSERT_TRUE(runUntil([&] {
      const Json status = readJSON(folder / "status.json");
      return status.is_object() && status.value("step", "") == key;
    }));
    // One second triggers exactly one poll, which maps the step key to its display name, e.g.
    // "notes" to "Writing notes".
    rig.clock.advance(1s);
    EXPECT_EQ(*rig.session.state, (State{Processing{folder, name}}));
    // Each step name is logged once, even though the state could be polled again while the step
    // stays the same.
    EXPECT_EQ(log.count("Session: menu shows step " + name), 1);
    // Releases the gate so the script moves on to its next step.
    writeText(folder / "next", "");
  }
  ASSERT_TRUE(runUntil([&] { return result.has_value(); }));
  EXPECT_TRUE(*result);
  EXPECT_EQ(*rig.session.state, State{RecordingSession::Idle{}});
  // Five more seconds would be five polls if the poll were still running. An Idle state afterwards
  // proves the poll stopped with the run.
  rig.clock.advance(5s);  // the poll has ended: nothing moves the state any more
  EXPECT_EQ(*rig.session.state, State{RecordingSession::Idle{}});
}

// reprocess() acts only on a ProcessingFailed state. From Idle or StartFailed it returns false and
// leaves the state as it was.
TEST(RecordingSessionProcess, ReprocessRetriesOnlyAFailedFolder) {
  Rig rig;
  rig.processing.local = true;
  EXPECT_FALSE(runTask(rig.session.reprocess(true)));  // idle
  EXPECT_EQ(*rig.session.state, State{RecordingSession::Idle{}});

  const fs::path folder = rig.meeting(Json{{"fail", "transcript service down"}});
  EXPECT_FALSE(runTask(rig.session.process(folder, {}, false)));
  EXPECT_EQ(*rig.session.state,
            (State{ProcessingFailed{folder, "PIPE_FAILED transcript service down", false,
                                    folder / "pipeline.log"}}));
  // Rewriting the plan lets the retry succeed on the same folder. pipelineRuns then counts both
  // runs, the failed one and the retry.
  writeText(folder / "plan.json", Json{{"steps", {"done"}}}.dump());
  EXPECT_TRUE(runTask(rig.session.reprocess(true)));
  EXPECT_EQ(*rig.session.state, State{RecordingSession::Idle{}});
  // Only the successful retry shows notes; the failed first run adds nothing to shown.
  EXPECT_EQ(rig.shown, std::vector<fs::path>{folder});
  EXPECT_EQ(rig.processing.pipelineRuns, 2);

  // A refused microphone makes start() end in StartFailed, a state that reprocess() must not
  // replace.
  rig.permissions.grant = false;
  spawn(rig.session.start(false));
  drainMainContext();
  ASSERT_TRUE(std::holds_alternative<RecordingSession::StartFailed>(*rig.session.state));
  EXPECT_FALSE(runTask(rig.session.reprocess(true)));
  EXPECT_TRUE(std::holds_alternative<RecordingSession::StartFailed>(*rig.session.state));
}

// When the fake reports a reason nothing can process the folder, process() returns false without
// starting a mix or a script. It keeps the audio and calls cannotProcess right away with that
// reason.
TEST(RecordingSessionProcess, AMeetingNothingCanProcessIsKeptAndExplainedAtOnce) {
  struct Case {
    const char* name;
    bool local;
    std::vector<std::string> unsetting;
  };
  for (const Case& c : {Case{"cloud without a configuration", false, {}},
                        Case{"local without a script", true, {}},
                        Case{"the test run's forced local run", false, {"QUILL_TEST_KEY"}}}) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.processing.local = c.local;
    rig.processing.unprocessableCloud = "needs a configuration";
    rig.processing.unprocessableLocal = "needs the script";
    // The local reason applies whenever the script route would be taken. In the third case local
    // is false, but the non-empty unsetting list still selects "needs the script".
    const std::string why = c.local || !c.unsetting.empty() ? "needs the script"
                                                            : "needs a configuration";
    std::vector<std::pair<fs::path, std::string>> told;
    rig.session.cannotProcess = [&](const fs::path& folder, const std::string& text) {
      told.emplace_back(folder, text);
    };
    const fs::path folder = rig.meeting(Json{{"steps", {"done"}}});
    writeText(folder / "mic.caf", "audio");

    EXPECT_FALSE(runTask(rig.session.process(folder, c.unsetting, true)));
    // The true flag and the missing log path mark a meeting that was kept because nothing could
    // run, unlike a run that failed.
    EXPECT_EQ(*rig.session.state, (State{ProcessingFailed{folder, why, true}}));
    EXPECT_EQ(*rig.session.lastFolder, folder);
    EXPECT_EQ(told, (std::vector<std::pair<fs::path, std::string>>{{folder, why}}));
    // The failure is also reported through the processing status, as "failed failed " followed by
    // the reason.
    EXPECT_EQ(rig.processing.statuses, std::vector<std::string>{"failed failed " + why});
    EXPECT_EQ(rig.processing.pipelineRuns + rig.processing.mixes, 0) << "nothing was started";
    EXPECT_TRUE(fs::exists(folder / "mic.caf"));

    // Asked again while nothing changed: told again, still kept.
    EXPECT_FALSE(runTask(rig.session.reprocess(true)));
    EXPECT_EQ(told.size(), 2u);
    EXPECT_TRUE(fs::exists(folder / "mic.caf"));

    // Once a configuration or the script is there, the same meeting is processed.
    rig.processing.unprocessableCloud.reset();
    rig.processing.unprocessableLocal.reset();
    EXPECT_TRUE(runTask(rig.session.reprocess(true)));
    EXPECT_EQ(*rig.session.state, State{RecordingSession::Idle{}});
    EXPECT_EQ(rig.processing.pipelineRuns + rig.processing.mixes, 1);
    // A successful run does not call cannotProcess again, so the count stays at the two earlier
    // calls.
    EXPECT_EQ(told.size(), 2u);
  }
}

// pickUpUnprocessed() turns the fake's leftover record into a panel state; the first block shows
// that no leftover keeps the panel Idle.
TEST(RecordingSessionProcess, ALaunchTakesUpTheMeetingLeftWithoutNotes) {
  using How = LeftUnprocessed::How;
  {
    Rig rig;
    rig.session.pickUpUnprocessed();
    EXPECT_EQ(*rig.session.state, State{RecordingSession::Idle{}}) << "nothing left over";
  }
  const std::optional<fs::path> log = fs::path("/r/m/pipeline.log");
  struct Case {
    const char* name;
    LeftUnprocessed left;
    std::optional<std::string> cannot;  // why nothing can process it now
    std::optional<ProcessingFailed> taken;
    bool local = false;
  };
  const fs::path folder = "/r/m";
  // Waited-for-setup and interrupted runs are always taken up. They show the current reason with
  // the true flag when nothing can process them, and otherwise a retry message. Never-processed
  // and killed recordings are taken up only when processing is possible. A keptHere meeting is
  // taken up only in local mode.
  for (const Case& c : {
           Case{"waited for a configuration that is still missing",
                {folder, How::waitedForSetup},
                "needs a configuration",
                ProcessingFailed{folder, "needs a configuration", true}},
           Case{"waited for a configuration that is there now",
                {folder, How::waitedForSetup},
                std::nullopt,
                ProcessingFailed{folder, "the notes can be made now"}},
           Case{"its script failed",
                {folder, How::failed, "PIPE_FAILED no speech key", log},
                std::nullopt,
                ProcessingFailed{folder, "PIPE_FAILED no speech key", false, log}},
           Case{"its run was cut short",
                {folder, How::runInterrupted, {}, log},
                std::nullopt,
                ProcessingFailed{folder,
                                 "The processing was interrupted before the notes were finished",
                                 false, log}},
           Case{"its run was cut short, and the script is gone since",
                {folder, How::runInterrupted, {}, log},
                "needs the script",
                ProcessingFailed{folder, "needs the script", true}},
           Case{"the app quit while it recorded",
                {folder, How::neverProcessed},
                std::nullopt,
                ProcessingFailed{folder, "Velto ended before the notes were made"}},
           Case{"the app was killed while it recorded",
                {folder, How::recordingInterrupted},
                std::nullopt,
                ProcessingFailed{
                    folder,
                    "The recording was interrupted when Velto ended, before the notes were made"}},
           // Nothing asked for its notes, and nothing could make them: the panel stays ready to
           // record, and the meeting's page says what to add.
           Case{"never processed, nothing set up",
                {folder, How::neverProcessed},
                "needs setup",
                std::nullopt},
           Case{"killed, nothing set up",
                {folder, How::recordingInterrupted},
                "needs setup",
                std::nullopt},
           Case{"kept on this computer, the script there now",
                {folder, How::keptHere},
                std::nullopt,
                ProcessingFailed{folder, "the notes can be made now"},
                true},
           Case{"kept on this computer, nothing set up",
                {folder, How::keptHere},
                "needs setup",
                std::nullopt,
                true},
           // Processing it in the cloud would upload what the person kept here.
           Case{"kept on this computer, the cloud ready",
                {folder, How::keptHere},
                std::nullopt,
                std::nullopt},
       }) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.processing.leftover = c.left;
    rig.processing.local = c.local;
    rig.processing.unprocessableCloud = c.cannot;
    // Both reasons are set to the same value so each case's outcome does not depend on which route
    // the session picks.
    rig.processing.unprocessableLocal = c.cannot;
    rig.session.pickUpUnprocessed();
    // A meeting that is not taken up also leaves lastFolder empty, so reprocess() has nothing to
    // retry.
    if (!c.taken) {
      EXPECT_EQ(*rig.session.state, State{RecordingSession::Idle{}});
      EXPECT_EQ(*rig.session.lastFolder, std::nullopt);
      continue;
    }
    EXPECT_EQ(*rig.session.state, State{*c.taken});
    EXPECT_EQ(*rig.session.lastFolder, folder);
  }

  // Process again then makes the notes of the meeting taken up.
  Rig rig;
  const fs::path kept = rig.meeting(Json{{"steps", {"done"}}});
  rig.processing.local = true;
  // A killed recording with the script available is taken up, and reprocess() then runs the script
  // on that same folder.
  rig.processing.leftover = LeftUnprocessed{kept, How::recordingInterrupted};
  rig.session.pickUpUnprocessed();
  EXPECT_TRUE(runTask(rig.session.reprocess(true)));
  EXPECT_EQ(rig.processing.pipelineRuns, 1);
  EXPECT_EQ(*rig.session.lastNotes, kept / "notes.html");
  EXPECT_EQ(*rig.session.state, State{RecordingSession::Idle{}});
}

// A script added or removed while the app runs: each time the panel is shown it says of its
// meeting what a launch would say now.
TEST(RecordingSessionProcess, AShownPanelFollowsWhatIsSetUpNow) {
  using How = LeftUnprocessed::How;
  // followSetup() re-reads the leftover record for the folder the panel shows and recomputes its
  // state the same way a launch would.
  Rig rig;
  rig.processing.unprocessableCloud = "needs a configuration or the script";
  const fs::path folder = rig.meeting(Json{{"steps", {"done"}}});
  writeText(folder / "mic.caf", "audio");
  EXPECT_FALSE(runTask(rig.session.process(folder, {}, true)));
  const State waiting{ProcessingFailed{folder, "needs a configuration or the script", true}};
  ASSERT_EQ(*rig.session.state, waiting);
  // The leftover describes the same folder as waitedForSetup, matching the state process() just
  // left.
  rig.processing.leftover = LeftUnprocessed{folder, How::waitedForSetup};

  rig.session.followSetup();
  EXPECT_EQ(*rig.session.state, waiting) << "nothing changed";

  // The script is put in place: local processing can make the notes.
  rig.processing.local = true;
  rig.processing.unprocessableCloud.reset();
  // With local mode on and no cloud reason, the same leftover now yields the "can be made" state
  // without the true flag.
  rig.session.followSetup();
  const State canBeMade{ProcessingFailed{folder, "the notes can be made now"}};
  EXPECT_EQ(*rig.session.state, canBeMade);

  // And taken away again.
  rig.processing.local = false;
  rig.processing.unprocessableCloud = "needs a configuration or the script";
  rig.session.followSetup();
  EXPECT_EQ(*rig.session.state, waiting);

  // A meeting a launch would not take up leaves the panel ready to record.
  rig.processing.leftover = LeftUnprocessed{folder, How::neverProcessed};
  // With the cloud reason back in place, a never-processed meeting is not one a launch would take
  // up, so the panel returns to Idle.
  rig.session.followSetup();
  EXPECT_EQ(*rig.session.state, State{RecordingSession::Idle{}});

  // Another meeting's news, or none, is not the panel's.
  for (const std::optional<LeftUnprocessed>& other :
       {std::optional<LeftUnprocessed>{},
        std::optional{LeftUnprocessed{"/r/other", How::failed}}}) {
    // The state is set directly each round, so only followSetup() could change it. A missing
    // leftover, or one for another folder, must not change it.
    rig.session.state = waiting;
    rig.processing.leftover = other;
    rig.session.followSetup();
    EXPECT_EQ(*rig.session.state, waiting);
  }

  // Script there: Process again makes the notes of the meeting the panel follows.
  rig.processing.leftover = LeftUnprocessed{folder, How::waitedForSetup};
  rig.processing.local = true;
  rig.processing.unprocessableCloud.reset();
  // followSetup() first moves the panel to the "can be made" state; reprocess() then needs that
  // failed state in order to act.
  rig.session.followSetup();
  EXPECT_TRUE(runTask(rig.session.reprocess(true)));
  EXPECT_EQ(rig.processing.pipelineRuns, 1);
  EXPECT_EQ(*rig.session.state, State{RecordingSession::Idle{}});
}

// A recording started while a script run waits at its gate must not be overwritten, either by the
// step poll or by the run finishing.
TEST(RecordingSessionProcess, ARecordingStartedDuringProcessingKeepsItsState) {
  Rig rig;
  rig.processing.local = true;
  const fs::path folder = rig.meeting(Json{{"steps", {"transcribe"}}, {"gate", true}});
  std::optional<bool> result;
  spawn(processInto(rig.session, folder, {}, &result));
  // A status.json object means the script has reached its gate, so the run is still in progress
  // when recording starts.
  ASSERT_TRUE(runUntil([&] { return readJSON(folder / "status.json").is_object(); }));

  spawn(rig.session.start(false));
  drainMainContext();
  ASSERT_TRUE(std::holds_alternative<RecordingSession::Recording>(*rig.session.state));
  const State recording = *rig.session.state;
  // Two seconds means two polls, and neither may replace the Recording state with Processing.
  rig.clock.advance(2s);  // the step poll leaves a state that is not its own
  EXPECT_EQ(*rig.session.state, recording);

  writeText(folder / "next", "");
  ASSERT_TRUE(runUntil([&] { return result.has_value(); }));
  EXPECT_TRUE(*result);
  // The run's success would normally leave Idle, but here the state stays as the recording left
  // it.
  EXPECT_EQ(*rig.session.state, recording);
  EXPECT_TRUE(rig.session.stop());
  EXPECT_EQ(*rig.session.state, State{RecordingSession::Idle{}});

  // Likewise a process call while recording leaves the recording reachable.
  rig.processing.local = false;
  spawn(rig.session.start(false));
  drainMainContext();
  const State again = *rig.session.state;
  // In cloud mode, process() during a recording still succeeds and keeps the Recording state, so
  // stop() can end it.
  EXPECT_TRUE(runTask(rig.session.process(folder, {}, false)));
  EXPECT_EQ(*rig.session.state, again);
  EXPECT_TRUE(rig.session.stop());
}

}  // namespace
}  // namespace quill
