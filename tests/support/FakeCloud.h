#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../Quillstead/Hold.h"
#include "../Quillstead/TempFolder.h"
#include "cloud/CloudService.h"
#include "core/Json.h"
#include "core/Observable.h"
#include "core/Waiters.h"

namespace quill::testing {

// What the fakes were asked, in order, as one line each.
using Calls = std::vector<std::string>;

// The account service from a script, for every view that uses it: a configured backend with
// "ann@example.com" signed in until a test says otherwise. Records what it was asked, in the
// shared log of calls where the menu's tests read the order.
class FakeCloud final : public CloudService {
 public:
  FakeCloud() : calls_(ownCalls_) {}
  explicit FakeCloud(Calls& calls) : calls_(calls) {}

  bool backend = true;
  bool stub = false;
  std::optional<std::string> problem;
  std::optional<std::string> account = "ann@example.com";
  std::int64_t pending = 0;
  std::int64_t consents = 0;
  std::optional<std::string> message;
  std::map<std::string, std::string> states;  // folder name -> upload state
  std::optional<std::string> token = "user-access-token";
  // What adopt does to the account.
  bool adoptSignsIn = true;
  bool signInAnswer = true;
  // The meeting id an upload answers, or none for a failed one.
  std::optional<std::string> uploadID = "5b1e2f9a-0c3d-4e8f-9a1b-2c3d4e5f6a7b";
  std::optional<std::string> audioFailure;
  std::optional<std::string> audioPath = "recordings/u1/5b1e.m4a";
  Hold uploadGate;
  ChangeSignal changes;

  mutable int stateReads = 0;
  int refreshes = 0, signOuts = 0, cancels = 0;
  std::vector<WebSession> adopted;
  std::vector<std::string> uploads;
  std::vector<bool> announces;
  std::vector<std::string> audioUploads;

  bool hasBackendClient() const override { return backend; }
  bool stubUpload() const override { return stub; }
  std::optional<std::string> configProblem() const override { return problem; }
  std::optional<std::string> signedInAs() const override { return account; }
  std::int64_t pendingUploads() const override { return pending; }
  std::int64_t consentsAsked() const override { return consents; }
  std::optional<std::string> lastUploadMessage() const override { return message; }
  Subscription observe(std::function<void()> changed) override {
    return changes.observe(std::move(changed));
  }
  std::optional<std::string> uploadState(const std::filesystem::path& folder) const override {
    ++stateReads;
    auto it = states.find(folder.filename().string());
    if (it == states.end()) return std::nullopt;
    return it->second;
  }

  Task<void> refresh() override {
    ++refreshes;
    co_return;
  }
  Task<bool> signIn() override {
    calls_.push_back("cloud signIn");
    co_return signInAnswer;
  }
  Task<void> signOut() override {
    calls_.push_back("cloud signOut");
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

  Task<void> offerUpload(std::filesystem::path folder) override {
    calls_.push_back("cloud offerUpload " + folder.filename().string());
    co_return;
  }
  Task<void> askPendingConsent() override {
    calls_.push_back("cloud askPendingConsent");
    co_return;
  }
  Task<void> retryPending() override {
    calls_.push_back("cloud retryPending");
    co_return;
  }
  // As the real service does, a second upload of a folder under way takes the first one's
  // outcome; `uploads` lists only the uploads made.
  Task<std::optional<std::string>> upload(std::filesystem::path folder, bool announce) override {
    const std::string name = folder.filename().string();
    calls_.push_back("cloud upload " + name + (announce ? " announce" : ""));
    if (auto running = uploading_.find(name); running != uploading_.end()) {
      auto joined = running->second;
      auto wait = joined->wait();
      co_return co_await wait;
    }
    uploads.push_back(name);
    announces.push_back(announce);
    auto waiters = std::make_shared<Waiters<std::optional<std::string>>>();
    uploading_[name] = waiters;
    auto wait = uploadGate.wait();
    co_await wait;
    if (!uploadID)
      message =
          "Upload failed, saved to retry later. The recording and notes are still on this computer. "
          "Reason: the site is down";
    uploading_.erase(name);
    waiters->resumeAll(uploadID);
    co_return uploadID;
  }
  Task<std::optional<std::string>> uploadAudio(std::filesystem::path folder) override {
    audioUploads.push_back(folder.filename().string());
    if (!audioFailure && audioPath) {
      nlohmann::json object = json::readObjectOrEmpty(folder / "upload.json");
      object["audio_path"] = *audioPath;
      writeText(folder / "upload.json", object.dump());
    }
    co_return audioFailure;
  }

 private:
  Calls ownCalls_;
  Calls& calls_;
  std::map<std::string, std::shared_ptr<Waiters<std::optional<std::string>>>> uploading_;
};

}  // namespace quill::testing
