/*
 * Runs the permission self-test. `startTest` spawns `run` as a task of its own and waits on a
 * shared `Finish`, so the caller resumes once `run` has left, by whatever path. `run` starts a
 * test recording through the session and polls until the test can end. It stops only the recording
 * its own start made, then turns the track activity and the permission statuses into problems
 * through `diagnose`. A pass stores `passedKey` in the defaults and spawns processing and the
 * upload offer. `cancel`, `close` and `fix` steer the test from the window.
 */
#include "permissions/PermissionFlow.h"

#include <coroutine>
#include <cstdio>
#include <string>
#include <utility>

#include "core/Runtime.h"
#include "core/UserDefaults.h"
#include "recording/RecordingSession.h"

namespace quill {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The caller of `startTest` waits on this while the test runs in its own task.
struct PermissionFlow::Finish {
  bool done = false;
  std::coroutine_handle<> waiting;

  // The flag is set first, so an awaiter that checks it later never suspends. The handle is taken
  // out by exchange and resumed through `postToMain`, so a second call finds nothing to resume.
  void operator()() {
    done = true;
    if (auto handle = std::exchange(waiting, {})) postToMain([handle] { handle.resume(); });
  }
  struct Awaiter {
    Finish& finish;
    bool await_ready() const noexcept { return finish.done; }
    void await_suspend(std::coroutine_handle<> handle) { finish.waiting = handle; }
    void await_resume() const noexcept {}
  };
};

namespace {

double secondsBetween(WallTime from, WallTime to) {
  return std::chrono::duration<double>(to - from).count();
}

// Granted and unknown both count as allowed, so only these two steer the diagnosis to a permission
// problem.
bool notAllowed(PermissionStatus status) {
  return status == PermissionStatus::notAsked || status == PermissionStatus::denied;
}

// Ends the caller's wait whichever way the test leaves.
struct FinishOnExit {
  std::function<void()> finish;
  // Runs on each exit from `run`, the early returns included, so the caller of `startTest` is
  // released on every one of them.
  ~FinishOnExit() { finish(); }
};

}  // namespace

std::shared_ptr<PermissionFlow> PermissionFlow::make(Services services) {
  // Built with `new` because the constructor is private, which `std::make_shared` cannot reach.
  return std::shared_ptr<PermissionFlow>(new PermissionFlow(std::move(services)));
}

bool PermissionFlow::proven(const TrackActivity& track) {
  return track.audibleSeconds >= neededAudibleSeconds &&
         track.spreadSeconds() >= neededSpreadSeconds;
}

std::vector<TestProblem> PermissionFlow::diagnose(
    const TrackActivity& mic, const TrackActivity& system, const AudioSource& source,
    PermissionStatus microphone, PermissionStatus systemAudio, bool grantedThisRun) {
  std::vector<TestProblem> problems;
  // Each track gives at most one problem. Permission comes first. Then frames with too little
  // sound mean silence, and no frames at all mean no signal.
  if (!proven(mic)) {
    if (notAllowed(microphone))
      problems.push_back(TestProblem::micNotAllowed());
    else
      problems.push_back(mic.frames != 0 ? TestProblem::micSilent() : TestProblem::micNoSignal());
  }
  // System audio is checked in this order: not allowed, granted only this run, no frames, silence
  // from a chosen application, silence from all system audio.
  if (!proven(system)) {
    if (notAllowed(systemAudio)) {
      problems.push_back(TestProblem::systemNotAllowed());
    } else if (systemAudio == PermissionStatus::granted && grantedThisRun) {
      problems.push_back(TestProblem::systemNeedsRestart());
    } else if (system.frames == 0) {
      problems.push_back(TestProblem::systemNoData());
    } else if (const AudioSource::App* app = source.application()) {
      problems.push_back(TestProblem::appSilent(app->name));
    } else {
      problems.push_back(TestProblem::systemSilent());
    }
  }
  return problems;
}

Task<void> PermissionFlow::startTest() {
  auto finish = std::make_shared<Finish>();
  // `run` holds its own shared pointers to this flow and to `finish`, so both outlive this frame
  // if the caller is cancelled.
  spawn(run(shared_from_this(), finish));
  Finish::Awaiter ended{*finish};
  co_await ended;
}

bool PermissionFlow::ownsRunningRecording(const fs::path& folder) const {
  const auto* recording = std::get_if<RecordingSession::Recording>(&*session().state);
  return recording && recording->folder == folder && session().isTestRecording();
}

Task<void> PermissionFlow::run(std::shared_ptr<PermissionFlow>, std::shared_ptr<Finish> finish) {
  FinishOnExit onExit{[finish] { (*finish)(); }};
  if (closed_ || std::holds_alternative<Testing>(*phase)) co_return;
  RecordingSession& recorder = session();
  if (std::holds_alternative<RecordingSession::Recording>(*recorder.state)) co_return;

  // Both flags are cleared before the phase turns Testing, so a Stop or cancel left over from an
  // earlier test cannot end this one at once.
  stopRequested = false;
  cancelled = false;
  const WallTime t0 = clock().wallNow();
  phase = Testing{t0};

  auto starting = recorder.start(true);
  co_await std::move(starting);

  if (const auto* failed = std::get_if<RecordingSession::StartFailed>(&*recorder.state)) {
    // Statuses are read again first, so a microphone that is not granted is reported as that
    // instead of as the start's error message.
    permissions().refresh();
    if (*permissions().microphone != PermissionStatus::granted)
      phase = Failed{{TestProblem::micNotAllowed()}};
    else
      phase = Failed{{TestProblem::didNotStart(failed->message)}};
    co_return;
  }
  // Only the recording this start made is the test's. A start that made none (another
  // recording was starting at the same moment) leaves everything as it is.
  const auto* started = std::get_if<RecordingSession::Recording>(&*recorder.state);
  if (!started || !recorder.isTestRecording()) {
    phase = Ready{};
    co_return;
  }
  const fs::path own = started->folder;

  for (;;) {
    // The loop ends on Stop, when the recording is no longer this test's, at 30 s, or from 3 s on
    // once both tracks are proven. For example, both tracks proven at 2.4 s keeps the loop polling
    // until elapsed reaches 3.0.
    if (*stopRequested || !ownsRunningRecording(own)) break;
    const double elapsed = secondsBetween(t0, clock().wallNow());
    if (elapsed >= longest) break;
    if (elapsed >= earliestEnd && proven(*recorder.micActivity) && proven(*recorder.systemActivity))
      break;
    auto pause = sleepFor(clock(), 100ms);
    co_await pause;
  }

  // These are copies taken before the stop, so the diagnosis sees the tracks as they stood when
  // polling ended.
  const TrackActivity mic = *recorder.micActivity;
  const TrackActivity system = *recorder.systemActivity;
  const AudioSource source = *recorder.recordingSource;
  // Stopped elsewhere, and maybe another meeting under way by now: that one is not the test's to
  // stop, and the test has no folder, so it cannot pass.
  const std::optional<fs::path> folder =
      ownsRunningRecording(own) ? recorder.stop() : std::optional<fs::path>();
  permissions().refresh();

  if (*cancelled) {
    trash(folder);
    phase = Ready{};
    co_return;
  }

  const std::vector<TestProblem> problems =
      diagnose(mic, system, source, *permissions().microphone, *permissions().systemAudio,
               permissions().systemAudioGrantedThisRun());
  // A line longer than 160 bytes is truncated by `snprintf`, not overrun.
  char line[160];
  std::snprintf(line, sizeof line, "test recording: mic %f s, system %f s of sound, problems %zu",
                mic.audibleSeconds, system.audibleSeconds, problems.size());
  logger_.info(line);
  if (folder) RecordingSession::recordTestResult(*folder, problems);

  // A test without a folder of its own fails even when `problems` is empty.
  if (!problems.empty() || !folder) {
    phase = Failed{problems};
    trash(folder);
    co_return;
  }
  // Proven for good: the centre reads system audio as heard before the result shows.
  services_.defaults.setBool(passedKey, true);
  permissions().refresh();
  phase = Passed{};
  // Processing and the upload offer outlive the window and later tests.
  spawn(processAndOffer(recorder, *folder, services_.hooks.offerUpload));
}

Task<void> PermissionFlow::processAndOffer(RecordingSession& session, fs::path folder,
                                           std::function<Task<void>(fs::path)> offerUpload) {
  auto processing = session.process(folder, {}, true);
  const bool processed = co_await std::move(processing);
  // The test's own folder: by now `lastFolder` may name a later meeting.
  if (!processed || !offerUpload) co_return;
  auto offer = offerUpload(folder);
  co_await std::move(offer);
}

void PermissionFlow::cancel() {
  // Only a running test can be cancelled. Otherwise the flags stay as they are, and the next `run`
  // clears them anyway.
  if (!std::holds_alternative<Testing>(*phase)) return;
  cancelled = true;
  stopRequested = true;
}

void PermissionFlow::close() {
  // Set before the cancel, so no later `run` starts a test once this one ends.
  closed_ = true;
  cancel();
}

Task<void> PermissionFlow::fix(TestFix fix) {
  switch (fix.kind) {
    case TestFix::Kind::openSettings:
      openSettings(fix.permission);
      co_return;
    case TestFix::Kind::useAllSystem:
      if (closed_) co_return;
      session().source = AudioSource::allSystem();
      // Falls through: switching to all system audio is followed by a fresh test.
      [[fallthrough]];
    case TestFix::Kind::retry: {
      auto test = startTest();
      co_await std::move(test);
      co_return;
    }
    case TestFix::Kind::relaunch:
      if (services_.hooks.relaunch) services_.hooks.relaunch(session());
      co_return;
  }
}

void PermissionFlow::openSettings(PermissionKind kind) const {
  if (services_.hooks.openSettings) services_.hooks.openSettings(kind);
}

void PermissionFlow::trash(const std::optional<fs::path>& folder) {
  if (folder && services_.hooks.trash) services_.hooks.trash(*folder);
}

}  // namespace quill
