#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/Log.h"
#include "core/UserDefaults.h"
#include "permissions/PermissionChecking.h"
#include "shell/MenuServices.h"

namespace quill {

// Stand-ins for neighbours that this build does not have yet, each shaped like the neighbour's
// own "absent" case, so the menu works without them.

// A cloud service without a hosted-backend client: no account, nothing counted, nothing sent.
class OfflineCloud final : public MenuCloud {
 public:
  explicit OfflineCloud(bool stubUpload = false) : stubUpload_(stubUpload) {}
  bool hasBackendClient() const override { return false; }
  bool stubUpload() const override { return stubUpload_; }
  std::optional<std::string> email() const override { return std::nullopt; }
  std::int64_t pendingCount() const override { return 0; }
  std::int64_t consentCount() const override { return 0; }
  std::optional<std::string> uploadState(const std::filesystem::path& folder) const override;
  Task<void> offerUpload(std::filesystem::path folder) override;
  Task<std::optional<std::string>> upload(std::filesystem::path folder, bool announce) override;
  Task<void> askPendingConsent() override;
  Task<void> retryPending() override;
  Task<bool> signIn() override;
  Task<void> signOut() override;
  Subscription observe(std::function<void()> changed) override {
    return changes_.observe(std::move(changed));
  }

 private:
  bool stubUpload_;
  ChangeSignal changes_;
  Logger logger_{"Cloud"};
};

// The permission state read from the permission checker.
class CheckerPermissions final : public MenuPermissions {
 public:
  explicit CheckerPermissions(PermissionChecking& checker);
  bool readyToRecord() const override;
  bool systemAudioGrantedThisRun() const override { return grantedThisRun_; }
  void refresh() override;
  Subscription observe(std::function<void()> changed) override {
    return changes_.observe(std::move(changed));
  }

 private:
  PermissionChecking& checker_;
  PermissionStatus microphone_;
  PermissionStatus systemAudio_;
  bool grantedThisRun_ = false;
  ChangeSignal changes_;
};

// No permission window in this build: asking for it is logged.
class AbsentPermissionWindow final : public MenuPermissionWindow {
 public:
  void show() override;

 private:
  Logger logger_{"Permissions"};
};

// No notes window in this build: building makes no window; a route waits for a page.
class AbsentNotesWindow final : public MenuNotesWindow {
 public:
  bool hasWindow() const override { return false; }
  void build() override {}
  void go(const std::string& route) override { pendingRoute = route; }
  void show(const std::optional<std::string>& hash) override {
    if (hash) go(*hash);
  }
  void bringForward() override {}
  std::optional<std::string> pendingRoute;
};

// No update check: nothing on offer, the download page still opens.
class NoUpdates final : public MenuUpdates {
 public:
  explicit NoUpdates(std::string downloadURL) : downloadURL_(std::move(downloadURL)) {}
  std::optional<std::string> available() const override { return std::nullopt; }
  std::string downloadURL() const override { return downloadURL_; }
  Subscription observe(std::function<void()> changed) override {
    return changes_.observe(std::move(changed));
  }

 private:
  std::string downloadURL_;
  ChangeSignal changes_;
};

// The consent record in the user defaults; without a consent window nobody can say yes.
class StoredConsent final : public MenuConsent {
 public:
  static constexpr const char* currentVersion = "2026-10-16";
  explicit StoredConsent(UserDefaults& defaults) : defaults_(defaults) {}
  bool given() const override;
  Task<bool> ask() override;
  void record(WallTime at) override;

 private:
  UserDefaults& defaults_;
  Logger logger_{"Consent"};
};

}  // namespace quill
