#pragma once

#include <coroutine>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../TempFolder.h"
#include "../recording/SessionFakes.h"
#include "core/UserDefaults.h"
#include "permissions/PermissionFlow.h"
#include "recording/RecordingSession.h"

namespace quill::testing {

// Processing whose mix waits until the test lets it finish, as a slow mixer would.
class HeldProcessing final : public FolderProcessing {
 public:
  Hold hold;
  std::vector<std::filesystem::path> mixed;
  // What notes need, as a data home without a configuration or the script says; none: nothing.
  std::optional<std::string> missing;

  bool localMode() override { return false; }
  Task<Result<std::filesystem::path>> runPipeline(std::filesystem::path,
                                                  std::vector<std::string>) override {
    co_return fail("pipeline", "not used");
  }
  std::optional<std::string> currentStep(const std::filesystem::path&) override { return {}; }
  std::optional<std::string> stepName(const std::string&) override { return {}; }
  void writeStatus(const std::filesystem::path&, const std::string&, bool,
                   const std::optional<std::string>&) override {}
  std::optional<std::string> cannotProcess(bool) override { return missing; }
  Task<Result<std::filesystem::path>> mix(std::filesystem::path folder) override {
    auto gate = hold.wait();
    co_await gate;
    mixed.push_back(folder);
    co_return folder / "mix.m4a";
  }
};

// A session on fake recorders in virtual time, its permission centre and one flow, with every
// hook recording what it was asked.
struct FlowRig {
  TestClock clock{*parseISO8601("2026-12-10T20:51:50Z")};
  FakeRecorders recorders;
  FakePermissions checker;
  HeldProcessing processing;
  TempFolder home;
  std::filesystem::path recordings = home / "recordings";
  RecordingSession session{{clock, recorders, checker, processing, recordings}};
  PermissionCenter center{checker};
  MemoryDefaults defaults;
  std::vector<std::filesystem::path> trashed;
  std::vector<std::filesystem::path> offered;
  std::vector<PermissionKind> settingsOpened;
  int relaunches = 0;
  std::shared_ptr<PermissionFlow> flow = PermissionFlow::make(
      {center, session, clock, defaults,
       PermissionFlow::Hooks{
           [this](std::filesystem::path folder) { return offer(this, std::move(folder)); },
           [this](const std::filesystem::path& folder) { trashed.push_back(folder); },
           [this](PermissionKind kind) { settingsOpened.push_back(kind); },
           [this](RecordingSession&) { ++relaunches; }}});

  static Task<void> offer(FlowRig* rig, std::filesystem::path folder) {
    rig->offered.push_back(std::move(folder));
    co_return;
  }

  // Starts a test as the window's Start does: a task nobody awaits.
  void startTest() {
    spawn(run(flow));
    drainMainContext();
  }
  static Task<void> run(std::shared_ptr<PermissionFlow> flow) {
    auto test = flow->startTest();
    co_await std::move(test);
  }

  // Feeds both meters for `seconds` in steps of 0.1 s: a peak per track (0 is silence, a
  // negative peak feeds no frames at all).
  void play(double seconds, float micPeak, float systemPeak) {
    const int steps = static_cast<int>(seconds * 10 + 0.5);
    for (int i = 0; i < steps; ++i) {
      feed(recorders.script.micMeter, micPeak);
      feed(recorders.script.systemMeter, systemPeak);
      clock.advance(std::chrono::milliseconds(100));
    }
  }
  static void feed(TrackMeter* meter, float peak) {
    if (!meter || peak < 0) return;
    std::vector<float> samples(4800, peak);
    meter->add(AudioBuffer::interleavedFrames(samples.data(), 4800, 1, 48000));
  }

  bool testing() const { return std::holds_alternative<PermissionFlow::Testing>(*flow->phase); }
  std::optional<std::filesystem::path> recordingFolder() const {
    const auto* r = std::get_if<RecordingSession::Recording>(&*session.state);
    if (!r) return std::nullopt;
    return r->folder;
  }
};

}  // namespace quill::testing
