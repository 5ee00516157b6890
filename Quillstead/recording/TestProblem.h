#pragma once

#include <string>

#include "permissions/PermissionStatus.h"

namespace quill {

// The action that fixes a problem of the self-test recording; the permission window
// labels its button with `label()`.
struct TestFix {
  enum class Kind { openSettings, retry, useAllSystem, relaunch };

  Kind kind;
  PermissionKind permission = PermissionKind::microphone;  // openSettings only

  static TestFix openSettings(PermissionKind p) { return {Kind::openSettings, p}; }
  static TestFix retry() { return {Kind::retry}; }
  static TestFix useAllSystem() { return {Kind::useAllSystem}; }
  static TestFix relaunch() { return {Kind::relaunch}; }

  std::string label() const;

  friend bool operator==(const TestFix& a, const TestFix& b) {
    return a.kind == b.kind && (a.kind != Kind::openSettings || a.permission == b.permission);
  }
};

// What a failed self-test recording reports: a short cause, a next step and one fix.
struct TestProblem {
  enum class Kind {
    appSilent,
    didNotStart,
    micNotAllowed,
    micNoSignal,
    micSilent,
    systemNotAllowed,
    systemNoData,
    systemSilent,
    systemNeedsRestart,
  };

  Kind kind;
  std::string payload;  // appSilent: the application's name; didNotStart: the message

  static TestProblem appSilent(std::string name) { return {Kind::appSilent, std::move(name)}; }
  static TestProblem didNotStart(std::string message) {
    return {Kind::didNotStart, std::move(message)};
  }
  static TestProblem micNotAllowed() { return {Kind::micNotAllowed, {}}; }
  static TestProblem micNoSignal() { return {Kind::micNoSignal, {}}; }
  static TestProblem micSilent() { return {Kind::micSilent, {}}; }
  static TestProblem systemNotAllowed() { return {Kind::systemNotAllowed, {}}; }
  static TestProblem systemNoData() { return {Kind::systemNoData, {}}; }
  static TestProblem systemSilent() { return {Kind::systemSilent, {}}; }
  static TestProblem systemNeedsRestart() { return {Kind::systemNeedsRestart, {}}; }

  // Localised for the current language.
  std::string cause() const;
  // Localised, except didNotStart's message, which is shown as it came.
  std::string nextStep() const;
  TestFix fix() const;

  bool operator==(const TestProblem&) const = default;
};

}  // namespace quill
