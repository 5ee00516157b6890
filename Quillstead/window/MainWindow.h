#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/Clock.h"
#include "core/Log.h"
#include "core/Task.h"
#include "window/LocalAudioHandler.h"
#include "window/NavigationRoute.h"
#include "window/NotesWindow.h"
#include "window/PageBridge.h"
#include "window/RefusalLog.h"
#include "window/WebSession.h"
#include "window/WebView.h"

namespace quill::window {

// The app's one notes window: a web view showing the web service's site with the page bridge,
// the rules for every navigation, the offline page when the site cannot be reached, and the time
// of the user's last click or key press in it. The platform view reports to the callbacks below.
// Lives as long as the app; main thread only.
class MainWindow final : public NotesWindow {
 public:
  struct Config {
    // The site when VELTO_APP_URL does not name one (the account service's site).
    std::string defaultSiteURL;
    // After "VeltoMac/" in the user agent.
    std::string appVersion;
    // Builds the platform's window and web view for this window.
    std::function<std::unique_ptr<WebView>(MainWindow&)> makeView;
    // The recordings root that local audio serves from.
    std::function<std::filesystem::path()> recordingsRoot;
  };

  static constexpr Clock::Duration siteTimeout = std::chrono::seconds(20);
  // Web process ends closer together than this count as one run of crashes.
  static constexpr Clock::Duration crashReloadSpacing = std::chrono::seconds(30);
  // From the third end in a run, the local page comes back only after this wait, doubled each
  // time up to a minute, so that a page that ends the process cannot keep restarting it.
  static constexpr Clock::Duration crashBackoff = std::chrono::seconds(5);
  static constexpr Clock::Duration consentWindow = std::chrono::milliseconds(5000);

  MainWindow(PageBridge& bridge, Clock& clock, Config config);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // VELTO_APP_URL when it is an absolute URL, else the default site. Read afresh on every use.
  std::string siteURL() const;
  // The web service's hosts and the site's host, lower case. Computed afresh on every use.
  std::set<std::string> hosts() const;
  // The web view's user agent ends with "VeltoMac/" and this version.
  const std::string& appVersion() const { return config_.appVersion; }

  bool isInFront() const;
  // Builds the window if needed, sends the route to the page, and brings the window forward.
  void show(const std::optional<std::string>& hash = std::nullopt) override;
  bool hasWindow() const override { return view_ != nullptr; }
  void build() override { show(); }
  void go(const std::string& route) override { show(route); }
  void bringForward() override { show(); }
  void reload();
  void loadSite();
  // The page before this one (the app menu's Back).
  void goBack();
  // A click or key press in the window within the last 5 seconds, with the window in front.
  bool uploadConsentAllowed() const;
  // Delivers one event's JSON text to the page; dropped when no page is ready.
  void emitJSON(const std::string& json) override;
  // The page's sign-in session; none on the offline page or without a ready page.
  Task<std::optional<WebSession>> pageSession() override;
  void showOffline(const std::string& reason);
  // The page's address for a meeting's audio (a folder name or a web meeting id).
  std::optional<std::string> localAudioURL(const std::string& key) const;

  bool pageReady() const { return pageReady_; }
  bool isVisible() const;
  bool showingOffline() const override { return showingOffline_; }
  const std::optional<std::string>& lastLoadError() const { return lastLoadError_; }
  const std::optional<std::string>& pendingHash() const { return pendingHash_; }
  WebView* view() const { return view_.get(); }
  LocalAudioHandler& localAudio() { return localAudio_; }

  // --- Reports from the platform view. ---
  // A navigation in any frame. The rows that depend on the frame answer allow here: the view
  // itself keeps a main-frame load of another host from sending anything and reports it to
  // mainFrameHeldBack; the main frame's response is checked again as a last guard.
  bool navigationAction(const std::string& url);
  // A response; false cancels it.
  bool responsePolicy(const std::string& url, int status, bool mainFrameMainResource);
  // A main-frame load started (also for loads that ask no response policy, such as data URLs).
  void mainFrameLoadStarted(const std::string& url);
  // The view kept a main-frame navigation to a host that is not the app's from sending any
  // request; the navigation rule decides where it goes instead.
  void mainFrameHeldBack(const std::string& url);
  // A click in the top frame follows a link out of its document (reported by the relay, which
  // hears of it even when the page's next load drops the link's).
  void mainFrameLeaving(const std::string& url);
  // The main frame's first response arrived.
  void mainFrameCommitted();
  void loadFailed(const LoadError& error);
  void loadFinished(const std::string& url);
  void webProcessEnded();
  void newWindowRequested(const std::string& url);
  // Microphone and camera requests name no frame: the main document decides.
  bool mediaPermission(bool audio, bool video);
  // Hides instead of closing; true: the close is handled.
  bool closeRequested();
  // A left-button release or key press delivered to the window.
  void userEvent();
  // One message from the relay (its sender record as JSON text); `reply` gets the reply's JSON
  // text, or the text the page's promise rejects with.
  using Reply =
      std::function<void(std::optional<std::string> json, std::optional<std::string> error)>;
  void receive(const std::string& relayText, Reply reply);

 private:
  void makeView();
  void sendRoute(const std::string& hash);
  void requestSite();
  void logBlocked(const std::string& url);
  // How the window heard that the main frame leaves for another host.
  enum class Departure { link, refusal };
  void handOver(const std::string& url, Departure heardBy);
  void armTimeout();
  void cancelTimeout();
  void reloadAfterCrash();
  void showOfflineAfterCrashes();
  void cancelCrashRetry();

  PageBridge& bridge_;
  Clock& clock_;
  Config config_;
  Logger log_{"MainWindow"};
  std::unique_ptr<WebView> view_;
  bool showingOffline_ = false;
  bool pageReady_ = false;
  std::optional<std::string> lastLoadError_;
  std::optional<std::string> pendingHash_;
  // The URL of the main frame's latest load, as it started.
  std::optional<std::string> startedURL_;
  std::optional<Clock::Instant> lastUserEvent_;
  // URLs handed to the browser whose other report may still come, with the report that came.
  std::vector<std::pair<std::string, Departure>> handedOver_;
  std::vector<Clock::Instant> recentCrashes_;
  Clock::TimerId timeout_ = 0;
  Clock::TimerId crashRetry_ = 0;
  LocalAudioHandler localAudio_;
  RefusalLog refusals_{clock_, "Bridge", LogLevel::error};
  RefusalLog blockedNavigations_{clock_, "MainWindow", LogLevel::notice};
};

}  // namespace quill::window
