#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "core/Clock.h"
#include "core/Log.h"
#include "core/Observable.h"
#include "core/Task.h"
#include "core/Time.h"
#include "permissions/PermissionCenter.h"
#include "recording/AudioSource.h"
#include "recording/TestProblem.h"
#include "recording/TrackActivity.h"

namespace quill {

class RecordingSession;
class UserDefaults;

// The permission self-test: a short test recording through the app's one session that proves
// both tracks carry sound, or names what is wrong with one fix per problem. One flow per open
// permission window; main loop only. Shared, so a running test keeps it alive.
class PermissionFlow : public std::enable_shared_from_this<PermissionFlow> {
 public:
  struct Testing {
    WallTime startedAt;  // the zero of the 3 s and 30 s limits
    bool operator==(const Testing&) const = default;
  };
  struct Failed {
    std::vector<TestProblem> problems;
    bool operator==(const Failed&) const = default;
  };
  struct Ready {
    bool operator==(const Ready&) const = default;
  };
  struct Passed {
    bool operator==(const Passed&) const = default;
  };
  using Phase = std::variant<Testing, Failed, Ready, Passed>;

  // What the flow reaches outside the recording engine; each may be empty in tests.
  struct Hooks {
    // Decides on the upload of a processed meeting folder (the cloud service).
    std::function<Task<void>(std::filesystem::path)> offerUpload;
    // Moves a folder to the user's Trash; failures are the hook's to ignore.
    std::function<void(const std::filesystem::path&)> trash;
    std::function<void(PermissionKind)> openSettings;
    std::function<void(RecordingSession&)> relaunch;
  };
  struct Services {
    PermissionCenter& permissions;
    RecordingSession& session;
    Clock& clock;
    UserDefaults& defaults;
    Hooks hooks;
  };

  static constexpr double neededAudibleSeconds = 3.0;
  static constexpr int neededSpreadSeconds = 3;
  static constexpr double earliestEnd = 3.0;
  static constexpr double longest = 30.0;
  static constexpr std::string_view passedKey = selfTestPassedKey;

  static std::shared_ptr<PermissionFlow> make(Services services);

  Observable<Phase> phase{Ready{}};
  // True asks the running test to end at its next poll; the window's Stop sets it.
  Observable<bool> stopRequested{false};
  // True makes the ending test discard its recording instead of diagnosing it.
  Observable<bool> cancelled{false};

  PermissionCenter& permissions() const { return services_.permissions; }
  RecordingSession& session() const { return services_.session; }
  Clock& clock() const { return services_.clock; }

  // Runs one self-test from start to diagnosis; returns once `phase` holds the outcome. The
  // test runs in a task of its own, so cancelling the caller never cuts it short.
  Task<void> startTest();
  // Ends a running test without a result; its recording goes to the Trash.
  void cancel();
  // The window went away: cancels a running test, and this flow starts no test again.
  void close();
  Task<void> fix(TestFix fix);
  // Opens the sound settings for `kind`, at once.
  void openSettings(PermissionKind kind) const;

  // 3.0 s of sound, heard at three moments at least 2 s apart.
  static bool proven(const TrackActivity& track);
  // At most one problem of the microphone followed by at most one of system audio.
  static std::vector<TestProblem> diagnose(const TrackActivity& mic, const TrackActivity& system,
                                           const AudioSource& source, PermissionStatus microphone,
                                           PermissionStatus systemAudio, bool grantedThisRun);

 private:
  struct Finish;
  explicit PermissionFlow(Services services) : services_(std::move(services)) {}
  Task<void> run(std::shared_ptr<PermissionFlow> keep, std::shared_ptr<Finish> finish);
  // The folder of the recording this flow's own start made, while it still runs.
  bool ownsRunningRecording(const std::filesystem::path& folder) const;
  void trash(const std::optional<std::filesystem::path>& folder);
  static Task<void> processAndOffer(RecordingSession& session, std::filesystem::path folder,
                                    std::function<Task<void>(std::filesystem::path)> offerUpload);

  Services services_;
  Logger logger_{"PermissionCheck"};
  bool closed_ = false;
};

}  // namespace quill
