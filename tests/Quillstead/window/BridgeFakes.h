/*
 * Test doubles and a fixture for the main window's bridge. FakeNotices and FakeView only record
 * what they are told. BridgeRig wires a real RecordingSession and MainBridge to fakes and a test
 * clock, all inside a temporary home folder. The constructor builds the bridge first from
 * BridgeServices that refer to the rig's own members, then an optional MainWindow whose view
 * factory hands back a FakeView and keeps a raw pointer to it. Tests send commands through run(),
 * which blocks until the bridge's task finishes, and read replies, recorded scripts and counters
 * off the rig.
 */
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../../support/FakeCloud.h"
#include "../../support/FakePermissionCenter.h"
#include "CaptionFakes.h"
#include "Quillstead/RunTask.h"
#include "Quillstead/TempFolder.h"
#include "SessionFakes.h"
#include "core/Clock.h"
#include "core/Json.h"
#include "recording/RecordingSession.h"
#include "window/BridgeServices.h"
#include "window/MainBridge.h"
#include "window/MainWindow.h"

namespace quill::window::testing {

using quill::testing::FakeCaptionNetwork;
using quill::testing::FakeCloud;
using quill::testing::FakePermissionCenter;
using quill::testing::FakePermissions;
using quill::testing::FakeProcessing;
using quill::testing::FakeRecorders;
using quill::testing::Hold;
using quill::testing::TempFolder;

// Keeps the last locale it was handed. For each folder it is asked to post about, it keeps only
// the final path component, so tests compare short names rather than full temporary paths.
class FakeNotices final : public BridgeNotices {
 public:
  std::optional<std::string> locale;
  std::vector<std::string> posted;
  void setPageLocale(std::string tag) override { locale = std::move(tag); }
  void postIfFull(const std::filesystem::path& folder) override {
    posted.push_back(folder.filename().string());
  }
};

// The notes window's web view, recording the scripts it was given.
struct FakeView final : WebView {
  // Every script passed to evaluate, in call order; events() parses the pushed events back out of
  // these.
  std::vector<std::string> scripts;
  std::string url;
  // visible follows present and hide. key and active start true, so the window counts as in front
  // until a test clears one of them.
  bool visible = false, key = true, active = true;

  void load(const std::string& u) override { url = u; }
  // Only the base URL is kept, so currentURL reports the base as the page's address after
  // loadHTML.
  void loadHTML(const std::string&, const std::string& base) override { url = base; }
  void reload() override {}
  void goBack() override {}
  void stopLoading() override {}
  std::string currentURL() const override { return url; }
  void evaluate(const std::string& script) override { scripts.push_back(script); }
  // Never produces a value; every caller gets an empty optional.
  Task<std::optional<nlohmann::json>> callAsync(std::string) override { co_return std::nullopt; }
  void openInBrowser(const std::string&) override {}
  std::string localAudioURL(const std::string& k) const override {
    return "http://127.0.0.1:4242/audio/" + k;
  }
  void present() override { visible = true; }
  void hide() override { visible = false; }
  bool isVisible() const override { return visible; }
  bool isKey() const override { return key; }
  bool appActive() const override { return active; }

  // The events pushed into the page, oldest first.
  std::vector<nlohmann::json> events() const {
    std::vector<nlohmann::json> out;
    for (const auto& script : scripts) {
      // Takes the text between the first _emit( and the last ); of a script and parses it as JSON.
      // A script lacking either marker is skipped, and a payload that is not valid JSON makes
      // parse throw.
      const auto open = script.find("_emit(");
      const auto close = script.rfind(");");
      if (open == std::string::npos || close == std::string::npos) continue;
      // 6 is the length of _emit(, so the substring starts just after the parenthesis and ends
      // before the closing );.
      out.push_back(nlohmann::json::parse(script.substr(open + 6, close - open - 6)));
    }
    return out;
  }
  std::vector<nlohmann::json> events(const std::string& type) const {
    std::vector<nlohmann::json> out;
    for (auto& event : events())
      if (event.value("type", "") == type) out.push_back(event);
    return out;
  }
};

// The bridge over the real recording session with fake recorders, the test clock and fakes for
// the account, permissions, notices and the caption network; a window with a fake view.
struct BridgeRig {
  static constexpr const char* site = "http://127.0.0.1:9/";

  // Creates the recordings folder before anything reads it, and starts processing in local mode,
  // which tests switch off where needed.
  explicit BridgeRig(bool withWindow = true) {
    std::filesystem::create_directories(recordings);
    processing.local = true;
    bridge = std::make_unique<MainBridge>(BridgeServices{
        session, cloud, permissions, notices, processing, network, clock, recordings,
        [this] { ++permissionWindows; }, [this] { ++relaunches; }, [this] { return apps; },
        [this](const std::filesystem::path& folder) {
          // The name is recorded before the move, so trashed lists a folder even when the rename
          // fails; the callback returns true only when the rename left no error.
          trashed.push_back(folder.filename().string());
          std::error_code error;
          std::filesystem::rename(folder, home / folder.filename(), error);
          return !error;
        }});
    // With withWindow false there is no window and view stays null, so showPage must not be
    // called.
    if (withWindow) {
      window = std::make_unique<MainWindow>(*bridge, clock,
                                            MainWindow::Config{site, "1.0",
                                                               [this](MainWindow&) {
                                                                 auto made =
                                                                     std::make_unique<FakeView>();
                                                                 // The view exists only once MainWindow asks its
                                                                 // factory for one. The window owns it and the rig
                                                                 // keeps a non-owning pointer.
                                                                 view = made.get();
                                                                 return made;
                                                               },
                                                               [this] { return recordings; }});
    }
  }
  // The window goes first because it was built on a reference to the bridge; the other members
  // then go in reverse declaration order.
  ~BridgeRig() {
    window.reset();
    bridge.reset();
  }

  // Shows the window with the site loaded and the window in front.
  FakeView& showPage() {
    window->show();
    window->loadFinished(site);
    return *view;
  }
  // A real click in the window `ago` before now.
  void clickedAgo(Clock::Duration ago) {
    window->userEvent();
    clock.advance(ago);
  }

  nlohmann::json run(BridgeCommand command) {
    // Runs the command's task to completion on the spot and returns its JSON reply.
    return quill::testing::runTask(bridge->handle(std::move(command)));
  }
  nlohmann::json run(const nlohmann::json& message) { return run(BridgeCommand::parse(message)); }

  // A finished recording folder with session.json and what `files` adds.
  std::filesystem::path meeting(const std::string& name, const nlohmann::json& session = {
                                                             {"started_at", "2026-12-10T20:51:50Z"},
                                                             {"duration_seconds", 61.5}}) {
    // Only session.json is written, holding the given object; it defaults to a start time and a
    // 61.5 second duration. The returned path lets tests add more files to the folder.
    const auto folder = recordings / name;
    quill::testing::writeText(folder / "session.json", session.dump());
    return folder;
  }

  // Members initialize in declaration order, so home must come before recordings, which is built
  // from it, and every path-using member follows both.
  TempFolder home;
  std::filesystem::path recordings = home / "recordings";
  TestClock clock;
  FakeRecorders recorders;
  FakePermissions microphone;
  FakeProcessing processing;
  // Built from the clock, recorders, microphone, processing and recordings, which is why it is
  // declared after all of them.
  RecordingSession session{{clock, recorders, microphone, processing, recordings}};
  FakeCloud cloud;
  FakePermissionCenter permissions;
  FakeNotices notices;
  FakeCaptionNetwork network;
  std::vector<AudioApp> apps;
  std::vector<std::string> trashed;
  int permissionWindows = 0, relaunches = 0;
  // Held by pointer so the constructor can build them after every service member exists, and the
  // destructor can choose their order.
  std::unique_ptr<MainBridge> bridge;
  std::unique_ptr<MainWindow> window;
  FakeView* view = nullptr;
};

}  // namespace quill::window::testing
