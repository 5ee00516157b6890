#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/Time.h"
#include "permissions/PermissionFlow.h"
#include "permissions/PermissionStatus.h"
#include "recording/TestProblem.h"
#include "recording/TrackActivity.h"
#include "shell/VeltoButtonStyle.h"

namespace quill {

// One snapshot of everything the permission window shows.
struct PermissionScreen {
  PermissionStatus microphone = PermissionStatus::unknown;
  PermissionStatus systemAudio = PermissionStatus::unknown;
  PermissionFlow::Phase phase = PermissionFlow::Ready{};
  TrackActivity mic;
  TrackActivity system;
  WallTime now;
  // The session records something other than the self-test.
  bool recordingElsewhere = false;
  // A passed test's recording that nothing could write up for want of a configuration or the
  // processing script: where it is kept. None while notes can be made.
  struct WaitingForSetup {
    std::filesystem::path folder;
    bool operator==(const WaitingForSetup&) const = default;
  };
  std::optional<WaitingForSetup> waitingForSetup;
};

// What the user can do in the permission window.
struct PermissionWindowAction {
  enum class Kind { permission, fix, startTest, stopTest, done };
  Kind kind = Kind::done;
  PermissionKind permission = PermissionKind::microphone;  // permission only
  PermissionAction request = PermissionAction::none;       // permission only
  TestFix testFix = TestFix::retry();                      // fix only

  static PermissionWindowAction forPermission(PermissionKind kind, PermissionAction action) {
    return {Kind::permission, kind, action};
  }
  static PermissionWindowAction fix(TestFix f) {
    return {Kind::fix, PermissionKind::microphone, PermissionAction::none, f};
  }
  static PermissionWindowAction startTest() { return {Kind::startTest}; }
  static PermissionWindowAction stopTest() { return {Kind::stopTest}; }
  static PermissionWindowAction done() { return {Kind::done}; }

  friend bool operator==(const PermissionWindowAction& a, const PermissionWindowAction& b) {
    if (a.kind != b.kind) return false;
    if (a.kind == Kind::permission) return a.permission == b.permission && a.request == b.request;
    if (a.kind == Kind::fix) return a.testFix == b.testFix;
    return true;
  }
};

struct ButtonModel {
  std::string label;
  VeltoButtonStyle style;
  bool enabled = true;
  PermissionWindowAction action;
  bool operator==(const ButtonModel&) const = default;
};

struct PermissionRowModel {
  PermissionKind kind = PermissionKind::microphone;
  std::string title;
  std::string detail;
  PermissionStatus status = PermissionStatus::unknown;
  std::string statusLabel;
  std::optional<ButtonModel> button;
};

struct MeterRowModel {
  std::string title;
  double level = 0;
  bool passed = false;
  bool operator==(const MeterRowModel&) const = default;
};

struct ProblemCardModel {
  std::string cause;
  std::string nextStep;
  ButtonModel button;
};

// What the permission window shows, as plain values: a function of the snapshot alone.
struct PermissionViewModel {
  enum class Section { ready, testing, passed, failed };

  std::string product;  // header
  std::string closeTooltip;
  std::string title;
  std::string subtitle;
  std::vector<PermissionRowModel> rows;  // microphone, then system audio
  std::string testHeading;
  std::string testInstruction;
  Section section = Section::ready;
  std::vector<MeterRowModel> meters;  // none while failed, nor after a pass that waits for a setup
  std::optional<std::string> hint;    // under "Test"
  std::optional<std::int64_t> secondsLeft;
  std::string countdown;  // "Testing, 30 s left"
  std::string resultTitle;
  std::string resultDetail;
  std::vector<ProblemCardModel> cards;
  // "Test", "Stop", "Done", or the separate "Retry"; none when a card carries Retry.
  std::optional<ButtonModel> mainButton;
};

PermissionViewModel permissionView(const PermissionScreen& screen);

}  // namespace quill
