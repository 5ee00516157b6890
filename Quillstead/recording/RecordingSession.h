#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/Clock.h"
#include "core/Log.h"
#include "core/Observable.h"
#include "core/Task.h"
#include "core/Time.h"
#include "recording/AudioSource.h"
#include "recording/CaptionInput.h"
#include "recording/FolderProcessing.h"
#include "recording/RecorderInterfaces.h"
#include "recording/RecordingHealth.h"
#include "recording/TestProblem.h"
#include "recording/TrackActivity.h"

namespace quill {

class PermissionChecking;

// The app's one recording controller: records a meeting as two tracks into a
// new meeting folder, keeps levels and health while it records, writes
// session.json, pauses, stops and hands the folder to processing. Lives on the
// main loop; every member runs there.
class RecordingSession {
 public:
  struct Recording {
    std::filesystem::path folder;
    WallTime startedAt;
    bool operator==(const Recording&) const = default;
  };
  struct Processing {
    std::filesystem::path folder;
    std::optional<std::string> step;  // display text of the current step
    bool operator==(const Processing&) const = default;
  };
  struct StartFailed {
    std::string message;
    bool operator==(const StartFailed&) const = default;
  };
  struct ProcessingFailed {
    std::filesystem::path folder;
    std::string message;
    // Nothing could process it: the message says what to add, and where.
    bool setupNeeded = false;
    // The processing script's output, where a run of it failed.
    std::optional<std::filesystem::path> log = std::nullopt;
    bool operator==(const ProcessingFailed&) const = default;
  };
  struct Idle {
    bool operator==(const Idle&) const = default;
  };
  using State = std::variant<Recording, Processing, StartFailed, ProcessingFailed, Idle>;

  // What the session works with; all of it outlives the session.
  struct Services {
    Clock& clock;
    RecorderFactory& recorders;
    PermissionChecking& permissions;
    FolderProcessing& processing;
    std::filesystem::path recordings;  // the data home's recordings folder
  };

  explicit RecordingSession(Services services);
  ~RecordingSession();
  RecordingSession(const RecordingSession&) = delete;
  RecordingSession& operator=(const RecordingSession&) = delete;

  Observable<State> state{Idle{}};
  Observable<std::optional<std::filesystem::path>> lastFolder;
  Observable<std::optional<std::filesystem::path>> lastNotes;
  // What the next recording's system track records; the menu and page set it.
  Observable<AudioSource> source{AudioSource::allSystem()};
  Observable<AudioSource> recordingSource{AudioSource::allSystem()};
  Observable<TrackActivity> micActivity;
  Observable<TrackActivity> systemActivity;
  Observable<bool> systemSilent{false};
  Observable<bool> isPaused{false};
  // Fed by the recorders, drained by live captions; live as long as the session.
  const std::shared_ptr<CaptionInput> micCaptions = std::make_shared<CaptionInput>();
  const std::shared_ptr<CaptionInput> systemCaptions = std::make_shared<CaptionInput>();

  // Opens a meeting in the notes window; set by the composition root.
  std::function<void(const std::filesystem::path&)> showNotes;
  // Posts the completion notice when the folder holds the full notes.
  std::function<void(const std::filesystem::path&)> postIfFull;
  // Tells the person that a stopped recording cannot be processed at all, and why.
  std::function<void(const std::filesystem::path& folder, const std::string& why)> cannotProcess;

  // Failures show only as the state startFailed.
  Task<void> start(bool test);
  // The stopped recording's folder; none when nothing was recording.
  std::optional<std::filesystem::path> stop();
  // True while the running recording is a self-test's.
  bool isTestRecording() const;
  // True while a recording runs, whether or not the pause state changed.
  bool setPaused(bool paused);
  // Seconds recorded by `at`, pauses excluded; 0 when not recording.
  double activeSeconds(WallTime at) const;
  // Processes a stopped recording's folder; true on success. A non-empty
  // `unsetting` forces the local processing script and keeps those variables
  // from its environment.
  Task<bool> process(std::filesystem::path folder, std::vector<std::string> unsetting,
                     bool openNotes);
  // Processes again the folder whose processing failed.
  Task<bool> reprocess(bool openNotes);
  // At launch: takes up the newest meeting when it was left without notes, so that the panel
  // offers to process it; one that was never processed only once its notes can be made.
  void pickUpUnprocessed();
  // The panel is shown again: a script or configuration added or removed since may change what
  // its meeting without notes needs, and the panel then says what a launch would say now.
  void followSetup();

  // Adds the self-test's verdict to a stopped test recording's session.json,
  // the problems' causes in the app's language and list order.
  static void recordTestResult(const std::filesystem::path& folder,
                               const std::vector<TestProblem>& problems);

  // The folder name for a recording started at `time`: 2026-12-10-205150 (UTC).
  static std::string folderName(WallTime time);

 private:
  Task<void> healthLoop(std::filesystem::path folder, WallTime startedAt);
  Task<void> meterLoop();
  Task<void> stepPoll(std::filesystem::path folder, std::uint64_t run);
  void updateMeters(WallTime now);
  void takeHealthSample();
  // `at`: the moment the summary speaks of; now when none.
  void writeSummary(const std::filesystem::path& folder, WallTime startedAt, bool finished,
                    std::optional<WallTime> at = std::nullopt);
  Result<std::filesystem::path> makeFolder(WallTime now) const;
  void enterProcessing(Processing processing);
  // What the panel says of a meeting that a launch found without notes.
  static std::string leftMessage(const LeftUnprocessed& left);
  // The panel's state for `left` as a launch takes it up; none where the panel stays ready to
  // record.
  std::optional<ProcessingFailed> takeUp(const LeftUnprocessed& left);
  bool ownsProcessingState(std::uint64_t run) const;
  void stopTasks();

  Services services_;
  Logger logger_{"Session"};
  std::unique_ptr<SystemAudioRecorder> system_;
  std::unique_ptr<MicRecorder> mic_;
  RecordingHealth health_;
  TaskHandle healthTask_;
  TaskHandle meterTask_;
  TaskHandle stepTask_;
  WallTime lastHealthSample_;
  bool isTest_ = false;
  std::optional<WallTime> pausedAt_;
  double pausedTotal_ = 0;
  // Set from the first check of `start` until its state is settled, so a second
  // start while the microphone answer is awaited returns at once.
  bool starting_ = false;
  // Each process run's number; only the run whose number is current may move
  // the state away from its processing state.
  std::uint64_t processRun_ = 0;
};

}  // namespace quill
