// A cloud service object over the backend stand-in and the real libsoup transport, with a
// scripted alert and presence, a stand-in mixer and meeting folders made to order.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "../../LogLines.h"
#include "../../RunTask.h"
#include "../../TempFolder.h"
#include "../../cloud/ScriptedDesktop.h"
#include "BackendStandIn.h"
#include "cloud/Cloud.h"
#include "cloud/UploadRecord.h"
#include "platform/net/SoupTransport.h"
#include "recording/AudioMixer.h"

namespace quill::testing {

// Holds the mixer's worker thread until the test opens it.
class Gate {
 public:
  // Shuts the gate and restarts the count, so waiting() afterwards reports only the mixer calls
  // that reached the gate since this close.
  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
    waiting_ = 0;
  }
  // notify_all wakes every thread parked in pass(), not just one.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // The caller is counted before it blocks and is never uncounted. A test can therefore wait for
  // waiting() to reach a number and know that this many mix calls got here. The predicate wait
  // keeps a spurious wakeup from letting a call through while the gate is shut.
  void pass() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.wait(lock, [&] { return open_; });
  }
  int waiting() {
    std::lock_guard lock(mutex_);
    return waiting_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  // Open by default, so mixing runs straight through unless a test closes the gate.
  bool open_ = true;
  int waiting_ = 0;
};

inline const char* const kNoAudio =
    "No audio file was recorded for this meeting (system.caf and mic.caf are both empty)";

class CloudUploads : public ::testing::Test {
 protected:
  using Route = test::BackendStandIn::Route;
  using Fault = test::BackendStandIn::Fault;

  CloudUploads() {
    writeText(resources / "web-config.json",
              nlohmann::json{{"url", standIn.baseUrl()}, {"key", standIn.apiKey()}}.dump());
  }
  // Opens the gate so a mixer thread still parked in pass() can finish instead of blocking
  // teardown.
  ~CloudUploads() override { mixGate->open(); }

  // The hooks read fixture state. mode and pageLocale are asked on each call, but resumeByItself
  // is copied now, so a test must set it before calling make.
  std::unique_ptr<Cloud> make(bool stub = false) {
    CloudSetup setup;
    setup.resources = resources.path();
    setup.recordings = recordings.path();
    setup.site = standIn.baseUrl();
    setup.http = http;
    setup.sessions = store;
    setup.clock = &clock;
    setup.alert = alert;
    setup.presence = presence;
    setup.log = [this](const std::string& line) { decisions.push_back(line); };
    setup.openURL = [this](const std::string& url) { opened.push_back(url); };
    setup.mode = [this] { return processing; };
    setup.mix = [gate = mixGate, mixes = mixes](
                    const std::filesystem::path& folder) -> Result<std::filesystem::path> {
      gate->pass();
      ++*mixes;
      const auto mix = folder / "mix.m4a";
      std::error_code error;
      if (std::filesystem::file_size(mix, error) > 0 && !error) return mix;
      if (AudioMixer::tracks(folder).empty()) return fail("noAudio", kNoAudio);
      writeText(mix, "stand-in AAC of " + folder.filename().string());
      return mix;
    };
    setup.pageLocale = [this] { return pageLocale; };
    setup.resumeByItself = resumeByItself;
    // Keeps the callback in networkBack for a test to call as the network's return; ending the
    // subscription sets it back to null.
    setup.watchNetwork = [this](std::function<void()> back) {
      networkBack = std::move(back);
      return Subscription([this] { networkBack = nullptr; });
    };
    auto cloud = std::make_unique<Cloud>(stub, std::move(setup));
    // Runs the work the constructor posted to the main context before the test goes on.
    drainMainContext();
    return cloud;
  }

  // Signs in through the page's session, as the notes page hands it over.
  void signIn(Cloud& cloud, const std::string& email = "ada@example.com") {
    session = standIn.signIn(email);
    EXPECT_TRUE(runTask(cloud.adopt({session.accessToken, session.refreshToken})));
    settle(cloud);
  }

  // Moves both clocks, the stand-in's and the object's, by `by`.
  void elapse(std::chrono::seconds by) {
    standIn.advance(by);
    clock.setWallNow(clock.wallNow() + by);
  }

  // Waits until the object's own tasks (the audio task, a cloud run, a retry) have ended.
  void settle(Cloud& cloud) {
    drainMainContext();
    // The second drain runs callbacks that the finishing tasks posted while the busy sets emptied.
    EXPECT_TRUE(runUntil([&] { return cloud.audioBusy->empty() && cloud.cloudBusy->empty(); }));
    drainMainContext();
  }

  std::filesystem::path meeting(const std::string& name, std::optional<std::string> record = {},
                                bool tracks = true, std::optional<std::string> webRow = {}) {
    const auto folder = recordings / name;
    std::filesystem::create_directories(folder);
    writeText(
        folder / "session.json",
        nlohmann::json{{"started_at", "2026-12-10T20:51:50Z"}, {"duration_seconds", 61.4}}.dump());
    if (tracks) writeText(folder / "system.caf", std::string(4096, 'a'));
    if (record) writeText(folder / "upload.json", *record);
    if (webRow) writeText(folder / "web_row.json", *webRow);
    return folder;
  }

  void clearRecordings() {
    for (const auto& entry : std::filesystem::directory_iterator(recordings.path()))
      std::filesystem::remove_all(entry.path());
  }

  std::vector<test::RecordedRequest> to(const std::string& prefix) const {
    std::vector<test::RecordedRequest> out;
    // rfind at position 0 is a starts-with test, so "/auth/v1/token" also matches that path with a
    // query.
    for (auto& r : standIn.requests())
      if (r.path.rfind(prefix, 0) == 0) out.push_back(r);
    return out;
  }
  std::vector<test::RecordedRequest> to(const std::string& prefix,
                                        const std::string& method) const {
    std::vector<test::RecordedRequest> out;
    for (auto& r : to(prefix))
      if (r.method == method) out.push_back(r);
    return out;
  }
  bool logged(const std::string& start) const {
    for (const auto& line : decisions)
      if (line.rfind(start, 0) == 0) return true;
    return false;
  }

  LogLines logs;
  test::BackendStandIn standIn;
  TempFolder resources;
  TempFolder recordings;
  std::shared_ptr<HTTPTransport> http = makeSoupTransport();
  std::shared_ptr<MemorySessionStore> store = std::make_shared<MemorySessionStore>();
  TestClock clock;
  std::shared_ptr<ScriptedAlert> alert = std::make_shared<ScriptedAlert>();
  std::shared_ptr<ScriptedPresence> presence = std::make_shared<ScriptedPresence>();
  std::shared_ptr<Gate> mixGate = std::make_shared<Gate>();
  std::shared_ptr<std::atomic<int>> mixes = std::make_shared<std::atomic<int>>(0);
  ProcessingMode processing = ProcessingMode::cloud;
  // Whether the object takes up by itself what waits; the network's return, when it watches.
  bool resumeByItself = false;
  std::function<void()> networkBack;
  std::optional<std::string> pageLocale = "ja";
  test::BackendStandIn::Session session;
  std::vector<std::string> decisions;
  std::vector<std::string> opened;
};

}  // namespace quill::testing
