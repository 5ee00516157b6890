#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "CaptionFakes.h"
#include "Quillstead/RunTask.h"
#include "Quillstead/TempFolder.h"
#include "SessionFakes.h"
#include "core/Clock.h"
#include "core/Json.h"
#include "core/Waiters.h"
#include "recording/RecordingSession.h"
#include "window/BridgeServices.h"
#include "window/MainBridge.h"
#include "window/MainWindow.h"

namespace quill::window::testing {

using quill::testing::FakeCaptionNetwork;
using quill::testing::FakePermissions;
using quill::testing::FakeProcessing;
using quill::testing::FakeRecorders;
using quill::testing::Hold;
using quill::testing::TempFolder;

// The account service from a script; records what it was asked.
class FakeCloud final : public BridgeCloud {
 public:
  bool isConfigured = true;
  std::optional<std::string> account = "ann@example.com";
  long long consents = 0;
  std::optional<std::string> message;
  std::optional<std::string> token = "user-access-token";
  // What adopt does to the account.
  bool adoptSignsIn = true;
  // The meeting id an upload answers, or none for a failed one.
  std::optional<std::string> uploadID = "5b1e2f9a-0c3d-4e8f-9a1b-2c3d4e5f6a7b";
  std::optional<std::string> audioFailure;
  std::optional<std::string> audioPath = "recordings/u1/5b1e.m4a";
  Hold uploadGate;

  int refreshes = 0, signOuts = 0, cancels = 0;
  std::vector<WebSession> adopted;
  std::vector<std::string> uploads;
  std::vector<bool> announces;
  std::vector<std::string> audioUploads;
  std::map<std::string, std::shared_ptr<Waiters<std::optional<std::string>>>> uploading;

  bool configured() const override { return isConfigured; }
  std::optional<std::string> email() const override { return account; }
  long long consentCount() const override { return consents; }
  std::optional<std::string> lastMessage() const override { return message; }
  Task<void> refresh() override {
    ++refreshes;
    co_return;
  }
  Task<bool> adopt(WebSession session) override {
    adopted.push_back(session);
    if (adoptSignsIn) account = "ann@example.com";
    co_return account.has_value();
  }
  Task<void> signOutLocal() override {
    ++signOuts;
    account.reset();
    co_return;
  }
  // The page's session once one was adopted.
  Task<std::optional<std::string>> accessToken() override {
    if (!adopted.empty()) co_return adopted.back().accessToken;
    co_return token;
  }
  void cancelSignIn() override { ++cancels; }
  // As the real service does, a second upload of a folder under way takes the first one's
  // outcome; `uploads` lists only the uploads made.
  Task<std::optional<std::string>> upload(std::filesystem::path folder, bool announce) override {
    const std::string name = folder.filename().string();
    if (auto running = uploading.find(name); running != uploading.end()) {
      auto joined = running->second;
      auto wait = joined->wait();
      co_return co_await wait;
    }
    uploads.push_back(name);
    announces.push_back(announce);
    auto waiters = std::make_shared<Waiters<std::optional<std::string>>>();
    uploading[name] = waiters;
    auto wait = uploadGate.wait();
    co_await wait;
    if (!uploadID)
      message =
          "Upload failed, saved to retry later. The recording and notes are still on this computer. "
          "Reason: the site is down";
    uploading.erase(name);
    waiters->resumeAll(uploadID);
    co_return uploadID;
  }
  Task<std::optional<std::string>> uploadAudio(std::filesystem::path folder) override {
    audioUploads.push_back(folder.filename().string());
    if (!audioFailure && audioPath) {
      nlohmann::json object = json::readObjectOrEmpty(folder / "upload.json");
      object["audio_path"] = *audioPath;
      quill::testing::writeText(folder / "upload.json", object.dump());
    }
    co_return audioFailure;
  }
};

class FakeBridgePermissions final : public BridgePermissions {
 public:
  bool ready = true;
  bool grantedThisRun = false;
  int refreshes = 0;
  void refresh() override { ++refreshes; }
  bool readyToRecord() const override { return ready; }
  bool systemAudioGrantedThisRun() const override { return grantedThisRun; }
};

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
  std::vector<std::string> scripts;
  std::string url;
  bool visible = false, key = true, active = true;

  void load(const std::string& u) override { url = u; }
  void loadHTML(const std::string&, const std::string& base) override { url = base; }
  void reload() override {}
  void goBack() override {}
  void stopLoading() override {}
  std::string currentURL() const override { return url; }
  void evaluate(const std::string& script) override { scripts.push_back(script); }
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
      const auto open = script.find("_emit(");
      const auto close = script.rfind(");");
      if (open == std::string::npos || close == std::string::npos) continue;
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

  explicit BridgeRig(bool withWindow = true) {
    std::filesystem::create_directories(recordings);
    processing.local = true;
    bridge = std::make_unique<MainBridge>(BridgeServices{
        session, cloud, permissions, notices, processing, network, clock, recordings,
        [this] { ++permissionWindows; }, [this] { ++relaunches; }, [this] { return apps; },
        [this](const std::filesystem::path& folder) {
          trashed.push_back(folder.filename().string());
          std::error_code error;
          std::filesystem::rename(folder, home / folder.filename(), error);
          return !error;
        }});
    if (withWindow) {
      window = std::make_unique<MainWindow>(*bridge, clock,
                                            MainWindow::Config{site, "1.0",
                                                               [this](MainWindow&) {
                                                                 auto made =
                                                                     std::make_unique<FakeView>();
                                                                 view = made.get();
                                                                 return made;
                                                               },
                                                               [this] { return recordings; }});
    }
  }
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
    return quill::testing::runTask(bridge->handle(std::move(command)));
  }
  nlohmann::json run(const nlohmann::json& message) { return run(BridgeCommand::parse(message)); }

  // A finished recording folder with session.json and what `files` adds.
  std::filesystem::path meeting(const std::string& name, const nlohmann::json& session = {
                                                             {"started_at", "2026-12-10T20:51:50Z"},
                                                             {"duration_seconds", 61.5}}) {
    const auto folder = recordings / name;
    quill::testing::writeText(folder / "session.json", session.dump());
    return folder;
  }

  TempFolder home;
  std::filesystem::path recordings = home / "recordings";
  TestClock clock;
  FakeRecorders recorders;
  FakePermissions microphone;
  FakeProcessing processing;
  RecordingSession session{{clock, recorders, microphone, processing, recordings}};
  FakeCloud cloud;
  FakeBridgePermissions permissions;
  FakeNotices notices;
  FakeCaptionNetwork network;
  std::vector<AudioApp> apps;
  std::vector<std::string> trashed;
  int permissionWindows = 0, relaunches = 0;
  std::unique_ptr<MainBridge> bridge;
  std::unique_ptr<MainWindow> window;
  FakeView* view = nullptr;
};

}  // namespace quill::window::testing
