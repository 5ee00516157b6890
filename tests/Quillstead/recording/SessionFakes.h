#pragma once

#include <coroutine>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../Hold.h"
#include "CaptureTestSupport.h"
#include "cloud/NotesPipeline.h"
#include "core/Clock.h"
#include "core/Log.h"
#include "core/Runtime.h"
#include "permissions/PermissionChecking.h"
#include "recording/AudioSource.h"
#include "recording/FolderProcessing.h"
#include "recording/RecorderInterfaces.h"
#include "recording/RecordingSession.h"

namespace quill::testing {

// What the fake recorders were asked, and what they should answer.
struct RecorderScript {
  // When set, every start of that kind fails with this text as an audio error, before any track
  // file is written or meter registered.
  std::optional<std::string> systemFailure;
  std::optional<std::string> micFailure;
  // Counts of recorders the factory has made, raised before the recorder exists, so the first
  // system recorder's marker reads "system 1" and a second one's "system 2".
  int systemMade = 0;
  int micMade = 0;
  std::vector<std::string> calls;
  // The running recorders' meters, for feeding audio; reset at stop.
  TrackMeter* systemMeter = nullptr;
  TrackMeter* micMeter = nullptr;
  // The meeting's clock as each recorder was told it, and what its track holds once stopped.
  std::vector<std::chrono::steady_clock::time_point> meetingStarts, meetingEnds;
  std::optional<double> systemSeconds, micSeconds;
};

// Writes a marker into the track file, as a real recorder creates its file.
inline void touchTrack(const std::filesystem::path& file, const std::string& marker) {
  // Opening truncates, so a restarted track holds only the newest marker.
  std::ofstream(file, std::ios::binary) << marker;
}

// Stands in for system audio capture, logging calls into the shared script and failing or
// succeeding as it says.
class FakeSystemRecorder final : public SystemAudioRecorder {
 public:
  explicit FakeSystemRecorder(RecorderScript& script) : script_(script) {}
  ~FakeSystemRecorder() override {
    // Another recorder may have taken the slot since this one started; only a pointer to this
    // recorder's own meter is cleared, so none is left dangling.
    if (script_.systemMeter == &meter_) script_.systemMeter = nullptr;
  }
  void setCaptions(std::shared_ptr<CaptionInput> captions) override { captions_ = captions; }
  Result<void> start(const std::filesystem::path& file, const AudioSource& source) override {
    const auto* app = source.application();
    // An application source is logged by its bundle ID, whole-system audio as "all".
    script_.calls.push_back("system start " + file.filename().string() + " " +
                            (app ? app->bundleID : "all"));
    if (script_.systemFailure) return fail("audio", *script_.systemFailure);
    touchTrack(file, "system " + std::to_string(script_.systemMade));
    script_.systemMeter = &meter_;
    return {};
  }
  void setPaused(bool paused) override {
    script_.calls.push_back(paused ? "system paused" : "system resumed");
  }
  TrackMeter& meter() override { return meter_; }
  void stop() override { script_.calls.push_back("system stop"); }
  void setMeetingStart(std::chrono::steady_clock::time_point at) override {
    script_.meetingStarts.push_back(at);
  }
  void finishAt(std::chrono::steady_clock::time_point at) override {
    script_.meetingEnds.push_back(at);
  }
  std::optional<double> trackSeconds() const override { return script_.systemSeconds; }
  // Logged so tests can see when the session refreshes; the answer is always empty.
  std::optional<int> refreshAppProcesses() override {
    script_.calls.push_back("system refresh");
    return std::nullopt;
  }
  // Public so tests can check which caption input the session handed over.
  std::shared_ptr<CaptionInput> captions_;

 private:
  RecorderScript& script_;
  TrackMeter meter_;
};

// Mirror of the system fake for the microphone, with no source argument and no process refresh.
class FakeMicRecorder final : public MicRecorder {
 public:
  explicit FakeMicRecorder(RecorderScript& script) : script_(script) {}
  ~FakeMicRecorder() override {
    if (script_.micMeter == &meter_) script_.micMeter = nullptr;
  }
  void setCaptions(std::shared_ptr<CaptionInput> captions) override { captions_ = captions; }
  Result<void> start(const std::filesystem::path& file) override {
    script_.calls.push_back("mic start " + file.filename().string());
    if (script_.micFailure) return fail("audio", *script_.micFailure);
    touchTrack(file, "mic " + std::to_string(script_.micMade));
    script_.micMeter = &meter_;
    return {};
  }
  void setPaused(bool paused) override {
    script_.calls.push_back(paused ? "mic paused" : "mic resumed");
  }
  TrackMeter& meter() override { return meter_; }
  void stop() override { script_.calls.push_back("mic stop"); }
  void setMeetingStart(std::chrono::steady_clock::time_point at) override {
    script_.meetingStarts.push_back(at);
  }
  void finishAt(std::chrono::steady_clock::time_point at) override {
    script_.meetingEnds.push_back(at);
  }
  std::optional<double> trackSeconds() const override { return script_.micSeconds; }
  std::shared_ptr<CaptionInput> captions_;

 private:
  RecorderScript& script_;
  TrackMeter meter_;
};

// The script lives here, and every recorder made keeps a reference to it.
class FakeRecorders final : public RecorderFactory {
 public:
  RecorderScript script;
  std::unique_ptr<SystemAudioRecorder> makeSystemAudioRecorder() override {
    ++script.systemMade;
    return std::make_unique<FakeSystemRecorder>(script);
  }
  std::unique_ptr<MicRecorder> makeMicRecorder() override {
    ++script.micMade;
    return std::make_unique<FakeMicRecorder>(script);
  }
};

// Answers the microphone request at once, or holds it until `answer`.
class FakePermissions final : public PermissionChecking {
  // Declared before holdAnswer, which binds to its held flag, so it is constructed first.
  Hold hold_;

 public:
  bool grant = true;
  // Setting this before a request makes the request wait for answer(); left false, the request
  // answers at once.
  bool& holdAnswer = hold_.held;
  int requests = 0;
  // System audio permission comes from this field alone, untouched by grant or answer.
  PermissionStatus system = PermissionStatus::unknown;

  PermissionStatus status(PermissionKind kind) const override {
    if (kind == PermissionKind::systemAudio) return system;
    return grant ? PermissionStatus::granted : PermissionStatus::denied;
  }
  // The status is read after the wait, so the value passed to answer() is the one returned;
  // requests counts each call, answered or not.
  Task<PermissionStatus> request(PermissionKind kind) override {
    ++requests;
    auto answer = hold_.wait();
    co_await answer;
    co_return status(kind);
  }
  void answer(bool granted) {
    // grant is set before release so the resumed request reads the new answer.
    grant = granted;
    hold_.release();
  }
};

// Local runs go to the real pipeline runner on a fixture script; the mixer and
// the job status are scripted and recorded.
class FakeProcessing final : public FolderProcessing {
 public:
  // What localMode reports to the code under test.
  bool local = false;
  // Fixture pipeline, run through /bin/sh by runPipeline and named in terminalCommand.
  std::filesystem::path script = std::filesystem::path(QUILL_SOURCE_DIR) /
                                 "tests/Quillstead/cloud/fixtures/process_meeting.py";
  std::optional<std::string> mixFailure;
  // What cannotProcess answers, by mode; none: processing can run.
  std::optional<std::string> unprocessableLocal;
  std::optional<std::string> unprocessableCloud;
  std::optional<LeftUnprocessed> leftover;
  // Counted on entry, so runs and mixes that fail still count.
  int pipelineRuns = 0;
  int mixes = 0;
  // For example step "mix", ok false, detail "disk full" gives "mix failed disk full"; with no
  // detail, just "mix ok".
  std::vector<std::string> statuses;  // "step ok detail"

  bool localMode() override { return local; }
  Task<Result<std::filesystem::path>> runPipeline(std::filesystem::path folder,
                                                  std::vector<std::string> unsetting) override {
    ++pipelineRuns;
    // Built apart from the co_await: GCC 12 destroys a braced temporary inside
    // a co_await expression twice.
    NotesPipeline::Setup setup{script, "/bin/sh"};
    auto run = NotesPipeline::run(std::move(folder), std::move(unsetting), std::move(setup));
    co_return co_await std::move(run);
  }
  std::optional<std::string> currentStep(const std::filesystem::path& folder) override {
    return NotesPipeline::currentStep(folder);
  }
  std::optional<std::string> stepName(const std::string& key) override {
    // Unknown keys give nullopt rather than a fallback name.
    const auto it = NotesPipeline::stepNames().find(key);
    if (it == NotesPipeline::stepNames().end()) return std::nullopt;
    return it->second;
  }
  void writeStatus(const std::filesystem::path&, const std::string& step, bool ok,
                   const std::optional<std::string>& detail) override {
    statuses.push_back(step + (ok ? " ok" : " failed") + (detail ? " " + *detail : ""));
  }
  // The mode is chosen by the argument alone; the local flag is not consulted here.
  std::optional<std::string> cannotProcess(bool isLocal) override {
    return isLocal ? unprocessableLocal : unprocessableCloud;
  }
  std::optional<std::string> terminalCommand(const std::filesystem::path& folder) override {
    return NotesPipeline::terminalCommand(script, folder);
  }
  std::optional<LeftUnprocessed> leftUnprocessed(const std::filesystem::path&) override {
    return leftover;
  }
  Task<Result<std::filesystem::path>> mix(std::filesystem::path folder) override {
    // Success only names mix.m4a in the folder; nothing is written there.
    ++mixes;
    if (mixFailure) co_return fail("mix", *mixFailure);
    co_return folder / "mix.m4a";
  }
};

}  // namespace quill::testing
