/*
 * Test doubles for the menu's neighbours, plus MenuRig, which wires them into a RecordingSession
 * and a MenuContent. Each fake either writes its calls as text into a shared Calls list or exposes
 * plain fields that a test sets directly. GatedProcessing and FakeConsent park their coroutines on
 * a Hold until the test releases it, so a test can inspect and drive the menu while mixing or a
 * consent question is still pending. Because several fakes push into the same Calls, a test can
 * check the order of side effects across all of them.
 */
#pragma once

#include <coroutine>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "../TempFolder.h"
#include "../../support/FakeCloud.h"
#include "../../support/FakeNotesWindow.h"
#include "../../support/FakePermissionCenter.h"
#include "../recording/SessionFakes.h"
#include "core/Time.h"
#include "shell/MenuContent.h"
#include "shell/MenuServices.h"

namespace quill::testing {

// Cloud-mode processing whose mix waits at a gate, so a test can act while it runs.
class GatedProcessing final : public FolderProcessing {
 public:
  // inner does the actual fake processing; this wrapper only puts the gate in front of mix.
  FakeProcessing inner;
  Hold gate;
  bool localMode() override { return false; }
  Task<Result<std::filesystem::path>> runPipeline(std::filesystem::path folder,
                                                  std::vector<std::string> unsetting) override {
    // The pipeline is not gated: the inner task is created and awaited at once, and its result
    // passes through unchanged.
    auto run = inner.runPipeline(std::move(folder), std::move(unsetting));
    co_return co_await std::move(run);
  }
  std::optional<std::string> currentStep(const std::filesystem::path& f) override {
    return inner.currentStep(f);
  }
  std::optional<std::string> stepName(const std::string& key) override {
    return inner.stepName(key);
  }
  void writeStatus(const std::filesystem::path& f, const std::string& step, bool ok,
                   const std::optional<std::string>& detail) override {
    inner.writeStatus(f, step, ok, detail);
  }
  Task<Result<std::filesystem::path>> mix(std::filesystem::path folder) override {
    // mix suspends here until the test releases gate; the inner mix does not start before then.
    auto wait = gate.wait();
    co_await wait;
    auto mixed = inner.mix(std::move(folder));
    co_return co_await std::move(mixed);
  }
};

class FakePermissionWindow final : public MenuPermissionWindow {
 public:
  FakePermissionWindow() = default;
  // Default-constructed, the window only counts shows; given a Calls list, it also logs each show
  // there.
  explicit FakePermissionWindow(Calls& calls) : calls_(&calls) {}
  int shows = 0;
  void show() override {
    ++shows;
    if (calls_) calls_->push_back("permissionWindow show");
  }

 private:
  Calls* calls_ = nullptr;
};

class FakeUpdates final : public MenuUpdates {
 public:
  std::optional<std::string> version;
  ChangeSignal changes;
  std::optional<std::string> available() const override { return version; }
  std::string downloadURL() const override { return "https://velto.test/download/linux"; }
  // observe forwards to changes, so a test fires the ChangeSignal to make the menu read version
  // again.
  Subscription observe(std::function<void()> changed) override {
    return changes.observe(std::move(changed));
  }
};

class FakeConsent final : public MenuConsent {
 public:
  explicit FakeConsent(Calls& calls) : calls_(calls) {}
  bool stored = false;
  bool answer = true;
  Hold gate;
  bool given() const override { return stored; }
  // ask logs before it waits, so the call shows in Calls while the gate still holds the answer; it
  // returns answer as it stands when the gate opens.
  Task<bool> ask() override {
    calls_.push_back("consent ask");
    auto wait = gate.wait();
    co_await wait;
    co_return answer;
  }
  // record marks consent as stored, so a later given() returns true.
  void record(WallTime at) override {
    calls_.push_back("consent record " + formatISO8601(at));
    stored = true;
  }

 private:
  Calls& calls_;
};

class FakeSystem final : public MenuSystem {
 public:
  explicit FakeSystem(Calls& calls) : calls_(calls) {}
  void quit() override { calls_.push_back("system quit"); }
  void relaunch(RecordingSession&) override { calls_.push_back("system relaunch"); }
  void openURL(const std::string& url) override { calls_.push_back("system openURL " + url); }
  void openFolder(const std::filesystem::path& folder) override {
    calls_.push_back("system openFolder " + folder.string());
  }

 private:
  Calls& calls_;
};

// A recording session with fake recorders, and the menu over fake neighbours; recording
// consent is already given.
struct MenuRig {
  // A fixed start time keeps the times that the fakes format, such as the one in consent record,
  // the same on every run.
  TestClock clock{*parseISO8601("2026-12-10T20:51:50Z")};
  FakeRecorders recorders;
  FakePermissions checker;
  GatedProcessing processing;
  TempFolder home;
  // Members initialise in declaration order, so clock, recorders, checker, processing and home are
  // all built before the session that takes them.
  RecordingSession session{{clock, recorders, checker, processing, home / "recordings"}};
  Calls calls;
  FakeCloud cloud{calls};
  FakePermissionCenter permissions{calls};
  FakePermissionWindow permissionWindow{calls};
  FakeNotesWindow mainWindow{calls};
  FakeUpdates updates;
  FakeConsent consent{calls};
  FakeSystem system{calls};
  // One app is reported as playing by default; a test may change playing before the menu reads it.
  std::vector<AudioApp> playing{AudioApp{"org.mozilla.firefox", "Firefox", {3}, true}};
  int appReads = 0;
  // The app-list callback counts each read in appReads and returns playing as it is at that
  // moment, so a test can check when the menu refreshes its apps.
  MenuContent menu{{session, cloud, permissions, permissionWindow, mainWindow, updates, consent,
                    system, clock,
                    [this] {
                      ++appReads;
                      return playing;
                    },
                    home / "recordings"}};

  // The body runs after every member is built, so it overrides the fakes' defaults: consent is
  // already given, there is no cloud backend and no account.
  MenuRig() {
    consent.stored = true;
    cloud.backend = false;
    cloud.account.reset();
  }
};

}  // namespace quill::testing
