#pragma once

#include <compare>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Clock.h"
#include "core/Log.h"
#include "core/Observable.h"
#include "core/Task.h"
#include "shell/MenuServices.h"

namespace quill {

// Version texts of one to four dot-separated decimal numbers.
namespace AppVersion {
// Negative: a older than b; positive: newer; zero: the same. None when either is not a version.
std::optional<std::strong_ordering> compare(std::string_view a, std::string_view b);
// The manifest's "version", exactly as spelled, when it is a version.
std::optional<std::string> latest(std::string_view manifest);
}  // namespace AppVersion

namespace AppFlavor {
// The running app's version (the project's version at build time).
const std::string& version();
// "VeltoMac/<version>", the app's user agent towards the web service.
std::string userAgent();
}  // namespace AppFlavor

// One GET of the update manifest. Main thread only.
class ManifestFetcher {
 public:
  struct Reply {
    // Set when the request could not be sent or timed out; then `status` means nothing.
    std::optional<std::string> failure;
    int status = 0;  // 0 when the answer was not HTTP
    std::string body;
  };
  virtual ~ManifestFetcher() = default;
  // GET `url` with only the given user agent, bypassing any cache, within 20 s.
  virtual Task<Reply> get(std::string url, std::string userAgent) = 0;
};

// Asks the web service at launch and every 24 hours for the newest version and offers it when
// it is newer than the running one. Main thread only.
class UpdateChecker final : public MenuUpdates {
 public:
  // `origin` is the web service's origin ("https://example.org"), fixed at build time in the app.
  UpdateChecker(std::string origin, ManifestFetcher& fetcher, Clock& clock,
                std::string runningVersion = AppFlavor::version());
  ~UpdateChecker() override;

  // The newer version on offer; none while the running one is the newest or nothing is known.
  Observable<std::optional<std::string>> newerVersion;

  std::optional<std::string> available() const override { return newerVersion.get(); }
  Subscription observe(std::function<void()> changed) override {
    return observeAny(std::move(changed), newerVersion);
  }
  const std::string& latestURL() const { return latestURL_; }
  std::string downloadURL() const override { return downloadURL_; }

  // Starts the periodic check; a second call does nothing.
  void start();
  Task<void> check();

 private:
  Task<void> loop(std::weak_ptr<bool> alive);

  std::string latestURL_;
  std::string downloadURL_;
  ManifestFetcher& fetcher_;
  Clock& clock_;
  std::string running_;
  std::optional<TaskHandle> loop_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  Logger log_{"update"};
};

}  // namespace quill
