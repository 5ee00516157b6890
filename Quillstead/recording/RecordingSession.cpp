/*
 * Drives one recording from start to notes. start asks for microphone access, makes a fresh
 * folder, starts the system and mic recorders on a shared meeting start, and spawns a health loop
 * that samples the meters and rewrites session.json every 5 s and a meter loop that updates track
 * activity every 100 ms. setPaused keeps the paused time out of durations and health, stop ends
 * both tracks together and writes the final summary, and process, reprocess and the take-up
 * methods move the observable state through Processing, ProcessingFailed and Idle. processRun_
 * numbers each processing run so that a stale run never overwrites a newer one's state.
 */
#include "recording/RecordingSession.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <system_error>
#include <utility>

#include "core/AtomicFile.h"
#include "core/Json.h"
#include "core/L10n.h"
#include "permissions/PermissionChecking.h"

namespace quill {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

double secondsBetween(WallTime from, WallTime to) {
  return std::chrono::duration<double>(to - from).count();
}

double roundedTo(double value, double scale) { return std::round(value * scale) / scale; }

std::string fixed(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%f", value);
  return text;
}

// A folder that already holds a recording's files is never written into again.
bool holdsRecording(const fs::path& folder) {
  // A missing file and an error while checking both count as no recording here.
  std::error_code ec;
  for (const char* name : {"system.caf", "mic.caf", "session.json"})
    if (fs::exists(folder / name, ec)) return true;
  return false;
}

}  // namespace

RecordingSession::RecordingSession(Services services)
    : services_(std::move(services)), lastHealthSample_(services_.clock.wallNow()) {}

// Stops the loops before the recorders, so no tick can reach a recorder being stopped.
RecordingSession::~RecordingSession() {
  // The loops hold the session only as long as it exists.
  stopTasks();
  stepTask_.cancel();
  if (system_) system_->stop();
  if (mic_) mic_->stop();
}

void RecordingSession::stopTasks() {
  healthTask_.cancel();
  healthTask_ = {};
  meterTask_.cancel();
  meterTask_ = {};
}

std::string RecordingSession::folderName(WallTime time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  // Year-month-day-hhmmss in UTC, so folders sort by start time.
  std::strftime(text, sizeof text, "%Y-%m-%d-%H%M%S", &utc);
  return text;
}

Result<fs::path> RecordingSession::makeFolder(WallTime now) const {
  const std::string base = folderName(now);
  fs::path folder = services_.recordings / base;
  // Two starts within one second would share the name; the later recording
  // gets the next free suffix instead of replacing the earlier one's tracks.
  for (int n = 2; holdsRecording(folder); ++n)
    folder = services_.recordings / (base + "-" + std::to_string(n));
  // For example a second start in the same second lands in "<name>-2", a third in "<name>-3".
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail("io", ec.message(), "creating " + folder.string());
  return folder;
}

Task<void> RecordingSession::start(bool test) {
  // starting_ blocks a second start while this one waits for the permission answer.
  if (starting_ || std::holds_alternative<Recording>(*state)) co_return;
  starting_ = true;
  auto request = services_.permissions.request(PermissionKind::microphone);
  const bool granted = co_await std::move(request) == PermissionStatus::granted;
  if (!granted) {
    starting_ = false;
    state = StartFailed{
        tr("No microphone to record from. Choose your microphone as the input device in the "
           "sound settings")};
    co_return;
  }

  std::unique_ptr<SystemAudioRecorder> system;
  std::unique_ptr<MicRecorder> mic;
  // Stops whichever recorder was already made, e.g. the system recorder when the mic fails to
  // start, and leaves the session idle with the message shown.
  const auto failed = [&](const std::string& message) {
    if (system) system->stop();
    if (mic) mic->stop();
    starting_ = false;
    state = StartFailed{message};
    logger_.error("start failed: ", message);
  };

  const auto folder = makeFolder(services_.clock.wallNow());
  if (!folder) {
    failed(folder.error().message);
    co_return;
  }
  // Both tracks and the summary count from this moment, whenever each recorder's
  // stream begins to deliver.
  const auto meetingStart = services_.clock.now();
  const WallTime startedAt = services_.clock.wallNow();
  // The system recorder starts before the mic; both get their caption inputs and the meeting start
  // before their own start.
  system = services_.recorders.makeSystemAudioRecorder();
  system->setCaptions(systemCaptions);
  system->setMeetingStart(meetingStart);
  if (auto started = system->start(*folder / "system.caf", *source); !started) {
    failed(started.error().message);
    co_return;
  }
  mic = services_.recorders.makeMicRecorder();
  mic->setCaptions(micCaptions);
  mic->setMeetingStart(meetingStart);
  if (auto started = mic->start(*folder / "mic.caf"); !started) {
    failed(started.error().message);
    co_return;
  }

  // The recorders become the session's only after both started, so a failed start leaves system_
  // and mic_ as they were.
  system_ = std::move(system);
  mic_ = std::move(mic);
  isTest_ = test;
  recordingSource = *source;
  isPaused = false;
  pausedAt_.reset();
  pausedTotal_ = 0;
  starting_ = false;
  state = Recording{*folder, startedAt};
  logger_.info("recording to ", folder->string());

  health_ = RecordingHealth{};
  lastHealthSample_ = services_.clock.wallNow();
  // The summary is written at once so the folder holds session.json from the start.
  writeSummary(*folder, startedAt, false);
  healthTask_ = spawn(healthLoop(*folder, startedAt));

  micActivity = TrackActivity{};
  systemActivity = TrackActivity{};
  systemSilent = false;
  meterTask_ = spawn(meterLoop());
}

Task<void> RecordingSession::healthLoop(fs::path folder, WallTime startedAt) {
  for (;;) {
    // Runs until stopTasks cancels it; the first sample comes 5 s after start.
    co_await sleepFor(services_.clock, 5s);
    takeHealthSample();
    writeSummary(folder, startedAt, false);
  }
}

Task<void> RecordingSession::meterLoop() {
  for (;;) {
    // Updates first, then sleeps, so the meters refresh as soon as the loop starts.
    updateMeters(services_.clock.wallNow());
    co_await sleepFor(services_.clock, 100ms);
  }
}

void RecordingSession::updateMeters(WallTime now) {
  // While paused the activity is left untouched; setPaused moves its lastUpdate on resume.
  if (*isPaused) return;
  if (mic_) {
    TrackActivity activity = *micActivity;
    const float peak = mic_->meter().takeRecentPeak();
    activity.update(peak, mic_->meter().counts().frames, now);
    micActivity = std::move(activity);
  }
  if (system_) {
    TrackActivity activity = *systemActivity;
    const float peak = system_->meter().takeRecentPeak();
    activity.update(peak, system_->meter().counts().frames, now);
    systemActivity = std::move(activity);
  }
  const bool silent = systemActivity->isSilent(now);
  // The log line is written only when set returns true.
  if (systemSilent.set(silent))
    logger_.info("menu: system track silent ", silent ? "true" : "false");
}

void RecordingSession::takeHealthSample() {
  const WallTime now = services_.clock.wallNow();
  // While paused only the baseline moves, so the paused span never reaches the health runs.
  if (*isPaused) {
    lastHealthSample_ = now;
    return;
  }
  const double elapsed = secondsBetween(lastHealthSample_, now);
  lastHealthSample_ = now;
  // A span of half a second or less is dropped, not carried over: the baseline has already moved
  // to now.
  if (elapsed <= 0.5) return;
  // Before sampling, app recordings follow their current playback streams.
  if (system_) (void)system_->refreshAppProcesses();
  const auto sample = [&](const char* track, TrackMeter& meter) {
    for (const RecordingHealth::Event& event : health_.sample(track, meter.counts(), elapsed)) {
      switch (event.kind) {
        case RecordingHealth::Event::Kind::silent:
          logger_.error(event.track, " track: no sound for ", fixed(RecordingHealth::eventAfter),
                        " s");
          break;
        case RecordingHealth::Event::Kind::noData:
          logger_.error(event.track, " track: no frames written for ",
                        fixed(RecordingHealth::eventAfter), " s");
          break;
        case RecordingHealth::Event::Kind::recovered:
          logger_.info(event.track, " track: sound back after ", fixed(event.after), " s");
          break;
      }
    }
  };
  if (system_) sample("system", system_->meter());
  if (mic_) sample("mic", mic_->meter());
}

bool RecordingSession::isTestRecording() const {
  return isTest_ && std::holds_alternative<Recording>(*state);
}

// Returns false only when no recording runs; asking for the current state again changes nothing
// and returns true.
bool RecordingSession::setPaused(bool paused) {
  if (!std::holds_alternative<Recording>(*state)) return false;
  if (*isPaused == paused) return true;
  const WallTime now = services_.clock.wallNow();
  if (paused) {
    pausedAt_ = now;
  } else if (pausedAt_) {
    // The paused span joins pausedTotal_, which activeSeconds and writeSummary subtract.
    pausedTotal_ += secondsBetween(*pausedAt_, now);
    pausedAt_.reset();
    // The paused span never counts as silence or missing data, nor as audible time.
    lastHealthSample_ = now;
    for (Observable<TrackActivity>* activity : {&micActivity, &systemActivity}) {
      // Tracks never updated keep no lastUpdate, so there is nothing to move.
      if (!(*activity)->lastUpdate) continue;
      TrackActivity resumed = **activity;
      resumed.lastUpdate = now;
      *activity = std::move(resumed);
    }
  }
  isPaused = paused;
  if (system_) system_->setPaused(paused);
  if (mic_) mic_->setPaused(paused);
  logger_.info("recording ", paused ? "paused" : "resumed");
  return true;
}

// Example: started 100 s ago, 30 s paused earlier and paused for the last 10 s gives 100 - 40 =
// 60; a negative result is clamped to 0.
double RecordingSession::activeSeconds(WallTime at) const {
  const auto* recording = std::get_if<Recording>(&*state);
  if (!recording) return 0;
  double paused = pausedTotal_;
  if (pausedAt_) paused += secondsBetween(*pausedAt_, at);
  const double active = secondsBetween(recording->startedAt, at) - paused;
  return active < 0 ? 0 : active;
}

std::optional<fs::path> RecordingSession::stop() {
  const auto* recording = std::get_if<Recording>(&*state);
  if (!recording) return std::nullopt;
  const fs::path folder = recording->folder;
  const WallTime startedAt = recording->startedAt;
  // Resuming first adds the open pause to pausedTotal_ before the final summary.
  if (*isPaused) setPaused(false);
  // The loops are cancelled before the recorders stop, so no meter or health tick reads a stopping
  // recorder.
  stopTasks();
  systemSilent = false;
  // Both tracks end at this moment; stopping waits for the sound still owed up to it.
  const auto end = services_.clock.now();
  const WallTime endWall = services_.clock.wallNow();
  // Both tracks get the end before either stops, so the second stop does not move its track's end
  // later.
  if (system_) system_->finishAt(end);
  if (mic_) mic_->finishAt(end);
  if (system_) system_->stop();
  if (mic_) mic_->stop();
  // The last sample and the final summary read the recorders' meters, so the recorders are
  // released only afterwards.
  takeHealthSample();
  writeSummary(folder, startedAt, true, endWall);
  system_.reset();
  mic_.reset();
  lastFolder = folder;
  state = Idle{};
  logger_.info("stopped ", folder.string());
  return folder;
}

void RecordingSession::writeSummary(const fs::path& folder, WallTime startedAt, bool finished,
                                    std::optional<WallTime> at) {
  const WallTime now = at ? *at : services_.clock.wallNow();
  // Wall time since start minus paused time, open pause included, then capped below by the
  // shortest track.
  double duration = secondsBetween(startedAt, now) - pausedTotal_;
  if (pausedAt_) duration -= secondsBetween(*pausedAt_, now);
  // Never more than the tracks hold.
  for (const MeetingTrack* track : {static_cast<const MeetingTrack*>(system_.get()),
                                    static_cast<const MeetingTrack*>(mic_.get())}) {
    if (!track) continue;
    if (const auto seconds = track->trackSeconds()) duration = std::min(duration, *seconds);
  }

  const auto track = [&](const char* file, std::string sourceText, const char* name,
                         TrackMeter* meter, const TrackActivity& activity) {
    const TrackMeter::Counts counts = meter ? meter->counts() : TrackMeter::Counts{};
    const auto entry = health_.tracks.find(name);
    const RecordingHealth::Track health =
        entry == health_.tracks.end() ? RecordingHealth::Track{} : entry->second;
    // Peak in dBFS rounded to tenths: a peak of 0.5 gives -6.0206, written as -6.0; no peak at all
    // writes -999.
    const double peakDB = counts.maxPeak > 0
                              ? roundedTo(20 * std::log10(static_cast<double>(counts.maxPeak)), 10)
                              : -999.0;
    return Json{{"file", file},
                {"source", std::move(sourceText)},
                {"frames", counts.frames},
                {"silent_sec", std::round(health.silentSec)},
                {"no_data_sec", std::round(health.noDataSec)},
                {"audible_sec", roundedTo(activity.audibleSeconds, 100)},
                {"audible_spread_sec", activity.spreadSeconds()},
                {"audible_frames", counts.audibleFrames},
                {"max_peak_dbfs", peakDB}};
  };
  const AudioSource& recorded = *recordingSource;
  const AudioSource::App* app = recorded.application();
  const std::string systemSource =
      app ? "app audio " + app->bundleID + " (process tap)" : "system audio (global tap)";

  // Keys other writers added (the page's title and language) stay.
  Json summary = json::readObjectOrEmpty(folder / "session.json");
  summary["started_at"] = formatISO8601(startedAt);
  summary["duration_seconds"] = duration;
  summary["finished"] = finished;
  summary["health_check"] =
      Json{{"interval_sec", 5}, {"silent_after_sec", 10}, {"audible_level_dbfs", -60}};
  summary["tracks"] = Json::array({track("system.caf", systemSource, "system",
                                         system_ ? &system_->meter() : nullptr, *systemActivity),
                                   track("mic.caf", "default microphone", "mic",
                                         mic_ ? &mic_->meter() : nullptr, *micActivity)});
  // The key is removed for a normal recording, so one left by an earlier write does not stay.
  if (isTest_)
    summary["test"] = true;
  else
    summary.erase("test");
  (void)writeFileAtomically(folder / "session.json", json::dumpPretty(summary));
}

void RecordingSession::recordTestResult(const fs::path& folder,
                                        const std::vector<TestProblem>& problems) {
  std::vector<std::string> causes;
  for (const TestProblem& problem : problems) causes.push_back(problem.cause());
  const auto text = readFile(folder / "session.json");
  // A missing or unreadable summary, or one that is no JSON object, is left unchanged.
  if (!text) return;
  auto summary = json::parse(*text);
  if (!summary || !summary->is_object()) return;
  (*summary)["test_result"] = Json{{"passed", causes.empty()},
                                   {"problems", causes},
                                   {"needed_audible_sec", 3.0},
                                   {"needed_spread_sec", 3}};
  (void)writeFileAtomically(folder / "session.json", json::dumpPretty(*summary));
}

void RecordingSession::enterProcessing(Processing processing) {
  // A recording that runs keeps its state, so stop can still reach it.
  if (std::holds_alternative<Recording>(*state)) return;
  state = std::move(processing);
}

// A later call to process bumps processRun_, so results of an earlier run stop touching the state.
bool RecordingSession::ownsProcessingState(std::uint64_t run) const {
  return run == processRun_ && std::holds_alternative<Processing>(*state);
}

Task<void> RecordingSession::stepPoll(fs::path folder, std::uint64_t run) {
  for (;;) {
    // Once another run or a recording owns the state, the poll keeps running but changes nothing.
    if (ownsProcessingState(run)) {
      const auto current = std::get<Processing>(*state).step;
      const auto step = services_.processing.currentStep(folder);
      // The state is replaced only when the step changes, so observers see one update per step.
      if (step != current) {
        state = Processing{folder, step};
        logger_.info("menu shows step ", step ? *step : std::string("none"));
      }
    }
    co_await sleepFor(services_.clock, 1s);
  }
}

Task<bool> RecordingSession::process(fs::path folder, std::vector<std::string> unsetting,
                                     bool openNotes) {
  lastFolder = folder;
  lastNotes = std::nullopt;
  const std::uint64_t run = ++processRun_;
  // Unsetting options always forces local processing, even outside local mode.
  const bool local = services_.processing.localMode() || !unsetting.empty();
  if (auto why = services_.processing.cannotProcess(local)) {
    // Nothing is lost: the folder stays, and reprocess runs it once something can.
    services_.processing.writeSetupMissing(folder, *why);
    // A running recording keeps its state; the true flag marks a failure that waits for setup.
    if (!std::holds_alternative<Recording>(*state)) state = ProcessingFailed{folder, *why, true};
    logger_.error("cannot process ", folder.string(), ": ", *why);
    if (cannotProcess) cannotProcess(folder, *why);
    co_return false;
  }
  if (local) {
    enterProcessing(Processing{folder, std::nullopt});
    stepTask_.cancel();
    stepTask_ = spawn(stepPoll(folder, run));
    // A copy of this run's handle, so the cancel below stops this run's poll even after a newer
    // run replaced stepTask_.
    TaskHandle poll = stepTask_;
    auto pipeline = services_.processing.runPipeline(folder, std::move(unsetting));
    auto notes = co_await std::move(pipeline);
    poll.cancel();
    if (notes) {
      lastNotes = *notes;
      // Idle only if no newer run took over the state in the meantime; the callbacks run either
      // way.
      if (ownsProcessingState(run)) state = Idle{};
      if (postIfFull) postIfFull(folder);
      if (openNotes && showNotes) showNotes(folder);
      co_return true;
    }
    if (ownsProcessingState(run)) {
      // A script that ran and failed said why in its log, which may say more than its last line.
      std::optional<fs::path> log;
      // Only a failure of kind "pipeline" points at pipeline.log, and only when the file exists.
      if (std::error_code ec;
          notes.error().kind == "pipeline" && fs::exists(folder / "pipeline.log", ec))
        log = folder / "pipeline.log";
      state = ProcessingFailed{folder, notes.error().message, false, log};
    }
    logger_.error("pipeline failed: ", notes.error().message);
    co_return false;
  }

  // Outside local mode only the mix runs here, shown under the step name of "mix".
  enterProcessing(Processing{folder, services_.processing.stepName("mix")});
  auto mixing = services_.processing.mix(folder);
  auto mix = co_await std::move(mixing);
  if (mix) {
    services_.processing.writeStatus(folder, "recorded", true, std::nullopt);
    if (ownsProcessingState(run)) state = Idle{};
    co_return true;
  }
  const std::string text = mix.error().message;
  services_.processing.writeStatus(folder, "failed", false, text);
  if (ownsProcessingState(run)) state = ProcessingFailed{folder, text};
  logger_.error("mix failed: ", text);
  co_return false;
}

void RecordingSession::pickUpUnprocessed() {
  // Only when idle, so nothing replaces a recording, a running process or a failure already shown.
  if (!std::holds_alternative<Idle>(*state)) return;
  auto left = services_.processing.leftUnprocessed(services_.recordings);
  if (!left) return;
  auto taken = takeUp(*left);
  if (!taken) return;
  lastFolder = left->folder;
  state = std::move(*taken);
  logger_.info("took up ", left->folder.string(), ", left without notes");
}

void RecordingSession::followSetup() {
  const auto* shown = std::get_if<ProcessingFailed>(&*state);
  if (!shown) return;
  auto left = services_.processing.leftUnprocessed(services_.recordings);
  // Only a failure shown for the same folder name is re-evaluated.
  if (!left || left->folder.filename() != shown->folder.filename()) return;
  auto taken = takeUp(*left);
  // Unchanged needs leave the state as it is, with no log line.
  if (taken == *shown) return;
  logger_.info("what ", left->folder.filename().string(), " needs has changed: ",
               taken ? taken->message : std::string("nothing can make its notes"));
  if (taken) {
    state = std::move(*taken);
  } else {
    state = Idle{};
  }
}

std::optional<RecordingSession::ProcessingFailed> RecordingSession::takeUp(
    const LeftUnprocessed& left) {
  using How = LeftUnprocessed::How;
  const bool local = services_.processing.localMode();
  auto why = services_.processing.cannotProcess(local);
  // These three kinds mean processing was never asked for this folder.
  const bool neverProcessed = left.how == How::neverProcessed ||
                              left.how == How::recordingInterrupted || left.how == How::keptHere;
  // Nothing was ever asked of processing here: where it still cannot run, the meeting's own
  // page says what to add, and the panel stays ready to record.
  if (why && neverProcessed) return std::nullopt;
  // Processing a kept meeting in the cloud would upload it, which the person declined.
  if (left.how == How::keptHere && !local) return std::nullopt;
  if (why) return ProcessingFailed{left.folder, *why, true};
  // Processing can run: the folder is offered again with a message for how it was left.
  return ProcessingFailed{left.folder, leftMessage(left), false, left.log};
}

std::string RecordingSession::leftMessage(const LeftUnprocessed& left) {
  switch (left.how) {
    case LeftUnprocessed::How::waitedForSetup:
    case LeftUnprocessed::How::keptHere:
      return tr("the notes can be made now");
    case LeftUnprocessed::How::failed:
      return left.detail.empty() ? tr("the notes can be made now") : left.detail;
    case LeftUnprocessed::How::runInterrupted:
      return tr("The processing was interrupted before the notes were finished");
    case LeftUnprocessed::How::neverProcessed:
      return tr("Velto ended before the notes were made");
    case LeftUnprocessed::How::recordingInterrupted:
      return tr("The recording was interrupted when Velto ended, before the notes were made");
  }
  // Reached only for a value outside the enumeration; gives an empty message.
  return {};
}

Task<bool> RecordingSession::reprocess(bool openNotes) {
  const auto* failed = std::get_if<ProcessingFailed>(&*state);
  // Only a shown failure can be processed again; otherwise nothing runs and the answer is false.
  if (!failed) co_return false;
  // Every awaited call here is made apart from its co_await: GCC 12 destroys
  // temporaries built inside a co_await expression twice.
  auto again = process(failed->folder, std::vector<std::string>(), openNotes);
  co_return co_await std::move(again);
}

}  // namespace quill
