/*
 * Drives the notes window's web view. It loads the site, sends every navigation the view reports
 * through decide or decideAnyFrame, and falls back to the local offline page when the site is
 * unreachable, times out, is refused or its web process keeps ending. It also hands page messages
 * to the PageBridge. The pageReady_ and showingOffline_ flags decide what reaches the page: events
 * and routes go through only when one of them is set, and a route asked for earlier waits in
 * pendingHash_ until loadFinished. The destructor cancels both clock timers, the site time-out and
 * the crash retry, since their callbacks capture this.
 */
#include "window/MainWindow.h"

#include <glib.h>

#include <algorithm>
#include <utility>

#include "core/Json.h"
#include "core/L10n.h"
#include "core/LogText.h"
#include "window/BridgeEntry.h"
#include "window/BridgeEvent.h"
#include "window/NativeBridge.h"
#include "window/OfflinePage.h"
#include "window/WebAddress.h"

namespace quill::window {

namespace {

// Runs one admitted command on the bridge and replies with its encoded result. The error half
// stays empty, so a result holding a non-finite number reaches the page as the text null, not as a
// rejection.
Task<void> answer(PageBridge& bridge, BridgeCommand command, MainWindow::Reply reply) {
  auto handled = bridge.handle(std::move(command));
  nlohmann::json value = co_await handled;
  reply(NativeBridge::encode(value), std::nullopt);
}

}  // namespace

// localAudio_ is declared after config_, so it can read config_.recordingsRoot here. Its host
// callback calls hosts() on each use, so it sees the current site address.
MainWindow::MainWindow(PageBridge& bridge, Clock& clock, Config config)
    : bridge_(bridge),
      clock_(clock),
      config_(std::move(config)),
      localAudio_(config_.recordingsRoot ? config_.recordingsRoot : defaultRecordingsRoot,
                  [this] { return hosts(); }) {
  // Attaching last means the bridge only gets a window whose members are all built.
  bridge_.attach(this);
}

MainWindow::~MainWindow() {
  cancelTimeout();
  cancelCrashRetry();
}

std::string MainWindow::siteURL() const {
  // The environment override wins only when it parses as a web address; otherwise the configured
  // default is used.
  if (const char* env = g_getenv("VELTO_APP_URL"); env && WebAddress::parse(env)) return env;
  return config_.defaultSiteURL;
}

std::set<std::string> MainWindow::hosts() const {
  // Adding the current site's host means a site set through the environment also counts as the
  // app's own.
  std::set<std::string> all = NativeBridge::siteHosts();
  if (const auto site = WebAddress::parse(siteURL()); site && !site->host.empty())
    all.insert(site->host);
  return all;
}

bool MainWindow::isInFront() const {
  return view_ && view_->isVisible() && view_->isKey() && view_->appActive();
}

bool MainWindow::isVisible() const { return view_ && view_->isVisible(); }

void MainWindow::show(const std::optional<std::string>& hash) {
  if (!view_) makeView();
  // The route is sent before present because sendRoute only stores it while the page is loading,
  // and loadFinished delivers it later.
  if (hash) sendRoute(*hash);
  const bool wasHidden = !view_->isVisible();
  view_->present();
  // windowShown is reported only on a change from hidden to visible, not when a visible window is
  // just brought forward.
  if (wasHidden) bridge_.windowShown();
}

void MainWindow::makeView() {
  view_ = config_.makeView(*this);
  // A new view never has a ready page until loadFinished says so.
  pageReady_ = false;
  requestSite();
}

void MainWindow::requestSite() {
  const std::string site = siteURL();
  if (decide(site, true, hosts()) != NavigationRoute::allow) {
    // The navigation rule would cancel it before the view starts, leaving the window blank.
    logBlocked(site);
    showOffline(siteAddressRefused());
    return;
  }
  view_->load(site);
  // The time-out is armed only for a real load; the refused case above has already shown the
  // offline page.
  armTimeout();
}

void MainWindow::sendRoute(const std::string& hash) {
  // While the site loads, only the latest hash is kept, so a second route replaces the first. The
  // offline page counts as a receiver and gets routes directly.
  if (!pageReady_ && !showingOffline_) {
    pendingHash_ = hash;
    return;
  }
  emitJSON(NativeBridge::encode(BridgeEvent::open(hash)));
}

void MainWindow::reload() {
  // A plain view reload fits only a ready site page. On the offline page or during a load, the
  // site is requested afresh, which also checks the navigation rule again.
  if (view_ && pageReady_ && !showingOffline_) {
    view_->reload();
    return;
  }
  loadSite();
}

void MainWindow::goBack() {
  if (view_) view_->goBack();
}

void MainWindow::loadSite() {
  if (!view_) return;
  // Cancelling the crash retry stops a scheduled offline page from replacing this fresh load.
  cancelCrashRetry();
  pageReady_ = false;
  requestSite();
}

void MainWindow::armTimeout() {
  cancelTimeout();
  // After siteTimeout (20 s) without a commit or finish, the load is stopped and the offline page
  // shows the time-out reason. timeout_ is zeroed first so a later cancelTimeout does not cancel a
  // timer that already fired.
  timeout_ = clock_.schedule(siteTimeout, [this] {
    timeout_ = 0;
    if (!view_) return;
    view_->stopLoading();
    showOffline(timedOutError().description);
  });
}

void MainWindow::cancelTimeout() {
  if (timeout_) clock_.cancel(timeout_);
  timeout_ = 0;
}

bool MainWindow::uploadConsentAllowed() const {
  if (!view_ || !view_->isKey() || !view_->appActive() || !lastUserEvent_) return false;
  // For example, a click at t=10 s allows consent until t=15 s. A negative difference, from a
  // clock that went backwards, refuses.
  const auto since = clock_.now() - *lastUserEvent_;
  return since >= Clock::Duration::zero() && since <= consentWindow;
}

void MainWindow::emitJSON(const std::string& json) {
  // Events are dropped, not queued, while a site load is in progress.
  if (!view_ || (!pageReady_ && !showingOffline_)) return;
  view_->emitJSON(json);
}

Task<std::optional<WebSession>> MainWindow::pageSession() {
  // The offline page never sets pageReady_, so it gets no session. A missing answer, a non-object
  // answer, or one without both tokens also gives none.
  if (!view_ || !pageReady_) co_return std::nullopt;
  auto call = view_->callAsync("return await window.velto._session()");
  const std::optional<nlohmann::json> result = co_await call;
  if (!result || !result->is_object()) co_return std::nullopt;
  const auto access = json::getString(*result, "access_token");
  const auto refresh = json::getString(*result, "refresh_token");
  if (!access || !refresh) co_return std::nullopt;
  co_return WebSession{*access, *refresh};
}

void MainWindow::showOffline(const std::string& reason) {
  if (!view_) return;
  // Both timers are cancelled first so neither can replace this page later. The reason is kept so
  // a crash on the offline page can show it again.
  cancelTimeout();
  cancelCrashRetry();
  lastLoadError_ = reason;
  log_.notice("site not reachable, showing the local page: ", reason);
  pageReady_ = false;
  showingOffline_ = true;
  // The page loads under the offline base, whose host loadFinished recognises to set
  // showingOffline_.
  view_->loadHTML(OfflinePage::html(), NativeBridge::offlineBase());
}

std::optional<std::string> MainWindow::localAudioURL(const std::string& key) const {
  if (!view_) return std::nullopt;
  return view_->localAudioURL(key);
}

bool MainWindow::navigationAction(const std::string& url) {
  const auto route = decideAnyFrame(url, hosts());
  // Returns whether the view may go on. No answer (data, blob, or http(s) of another host) passes
  // here; mainFrameLoadStarted, mainFrameHeldBack or responsePolicy settle those later.
  if (!route || *route == NavigationRoute::allow) return true;
  if (*route == NavigationRoute::openInBrowser) {
    view_->openInBrowser(url);
  } else {
    logBlocked(url);
  }
  return false;
}

bool MainWindow::responsePolicy(const std::string& url, int status, bool mainFrameMainResource) {
  // Only the main frame's main resource is checked; subframes and subresources always pass.
  if (!mainFrameMainResource) return true;
  const NavigationRoute route = decide(url, true, hosts());
  if (route == NavigationRoute::openInBrowser) {
    view_->openInBrowser(url);
    return false;
  }
  if (route == NavigationRoute::block) {
    logBlocked(url);
    return false;
  }
  // For example, a 503 from the site shows the offline page with "HTTP 503", while a 404 passes to
  // the page.
  if (status >= 500) {
    showOffline("HTTP " + std::to_string(status));
    return false;
  }
  return true;
}

// A page may ask for blocked navigations without end: each kind is logged once a minute, bounded.
void MainWindow::logBlocked(const std::string& url) {
  const std::string shown = boundedForLog(WebAddress::loggable(url));
  // The first text groups refusals by scheme alone, so different URLs with one scheme share one
  // limit. The second text carries the shortened URL.
  blockedNavigations_.refused("blocked navigation to " + WebAddress::schemeOf(url) + ":",
                              "blocked navigation to " + shown);
}

void MainWindow::mainFrameLoadStarted(const std::string& url) {
  // Stored for every load so loadFinished can tell which address ended up as an about:blank page.
  startedURL_ = url;
  // Another host's page never gets this far with a request: the view holds it back and reports
  // it. What remains are loads that ask no response policy (a data URL, say): stop before it runs.
  if (!view_ || decide(url, true, hosts()) != NavigationRoute::block) return;
  logBlocked(url);
  view_->stopLoading();
}

// A link out to another host is heard of twice when the page lets it go (the relay's report and
// the view's refusal of the load), once when the page's next load drops it (the relay's) and once
// for a redirect there (the refusal). Whichever comes first hands the URL over; the other finds
// it waiting here. A new document ends the wait: nothing of the old one comes after it.
void MainWindow::handOver(const std::string& url, Departure heardBy) {
  const Departure other = heardBy == Departure::link ? Departure::refusal : Departure::link;
  // For example, the relay reports a link first, and then the view refuses the same URL. The
  // second call finds the link entry, removes it and returns, so the browser opens the URL only
  // once.
  const auto waiting = std::find(handedOver_.begin(), handedOver_.end(), std::pair{url, other});
  if (waiting != handedOver_.end()) {
    handedOver_.erase(waiting);
    return;
  }
  // A page that sends link after link keeps only the latest few waiting.
  constexpr std::size_t kept = 32;
  // At 32 entries the oldest is dropped before the new one is added, so the list never grows past
  // 32.
  if (handedOver_.size() >= kept) handedOver_.erase(handedOver_.begin());
  handedOver_.emplace_back(url, heardBy);
  view_->openInBrowser(url);
}

void MainWindow::mainFrameLeaving(const std::string& url) {
  const auto address = WebAddress::parse(url);
  // Only http(s) links are handed over; other schemes are left to the view's own reports.
  if (!view_ || !address || (address->scheme != "http" && address->scheme != "https")) return;
  if (decide(url, true, hosts()) == NavigationRoute::openInBrowser) handOver(url, Departure::link);
}

void MainWindow::mainFrameHeldBack(const std::string& url) {
  if (!view_) return;
  switch (decide(url, true, hosts())) {
    case NavigationRoute::openInBrowser:
      handOver(url, Departure::refusal);
      break;
    case NavigationRoute::block:
      logBlocked(url);
      break;
    case NavigationRoute::allow:
      break;
  }
}

void MainWindow::mainFrameCommitted() {
  // A committed response means the server answered, so the site time-out is no longer needed.
  cancelTimeout();
  handedOver_.clear();
}

void MainWindow::loadFailed(const LoadError& error) {
  // Offline-class errors show the offline page even over a ready page.
  if (isOffline(error)) {
    log_.notice("the site did not load: ", error.domain, " ", error.code, " ", error.description);
    showOffline(offlineReason(error));
    return;
  }
  // A load the view refused by itself: over a ready page it just does not happen, but in place
  // of the site it would leave the window blank.
  if (const auto reason = webViewRefusal(error); reason && !pageReady_) showOffline(*reason);
}

void MainWindow::loadFinished(const std::string& url) {
  cancelTimeout();
  cancelCrashRetry();
  // startedURL_ is consumed here so a later finish without a new start cannot compare against a
  // stale address.
  const std::optional<std::string> started = std::exchange(startedURL_, std::nullopt);
  if (const auto refusal = started ? emptyPageRefusal(*started, url) : std::nullopt) {
    // Left alone, the window would stay blank.
    showOffline(*refusal);
    return;
  }
  const auto address = WebAddress::parse(url);
  const std::string host = address ? address->host : std::string();
  const std::set<std::string> site = hosts();
  // The flags are set by the finished host. The offline host marks the offline page. A site host
  // clears that flag and marks the page ready only if isAppPage accepts it. Any other host leaves
  // both flags unchanged.
  if (!host.empty() && host == NativeBridge::offlineHost()) {
    showingOffline_ = true;
  } else if (site.count(host)) {
    const bool app = isAppPage(address->scheme, host, site);
    showingOffline_ = false;
    pageReady_ = app;
    if (app) lastLoadError_.reset();
  }
  // pageLoaded is called for every finish that is not an empty-page refusal, the offline page
  // included.
  bridge_.pageLoaded();
  if (pendingHash_) {
    const std::string hash = *pendingHash_;
    pendingHash_.reset();
    // If neither flag got set, sendRoute stores the hash again to wait for the next finish.
    sendRoute(hash);
  }
}

void MainWindow::webProcessEnded() {
  if (!view_) return;
  handedOver_.clear();
  pageReady_ = false;
  const Clock::Instant now = clock_.now();
  // Ends at least crashReloadSpacing old are forgotten before counting. For example, ends at 0, 10
  // and 20 s count 1, 2, 3: a reload, the offline page, then the back-off. A further end at 55 s
  // drops all three and counts as 1 again.
  std::erase_if(recentCrashes_, [&](Clock::Instant at) { return now - at >= crashReloadSpacing; });
  recentCrashes_.push_back(now);
  if (recentCrashes_.size() == 1) {
    reloadAfterCrash();
  } else if (recentCrashes_.size() == 2) {
    log_.error("web content process ended again, showing the local page");
    showOffline(tr("The page stopped working"));
  } else {
    showOfflineAfterCrashes();
  }
}

// Brings back what was shown: the local page, or the site page (the site when the window was on
// no page of its own).
void MainWindow::reloadAfterCrash() {
  // On the offline page, the last reason is shown again.
  if (showingOffline_) {
    log_.error("web content process ended on the local page, showing it again");
    showOffline(lastLoadError_.value_or(tr("The page stopped working")));
    return;
  }
  log_.error("web content process ended, reloading");
  const std::string shown = view_->currentURL();
  const auto address = WebAddress::parse(shown);
  // Only an app page other than the offline page is reloaded in place. Anything else, such as a
  // blank or outside page, requests the site so the rule is checked again.
  const bool sitePage = address && isAppPage(address->scheme, address->host, hosts()) &&
                        address->host != NativeBridge::offlineHost();
  if (!sitePage) return requestSite();
  view_->load(shown);
  armTimeout();
}

void MainWindow::showOfflineAfterCrashes() {
  cancelCrashRetry();
  // Reached only from three ends on, so the subtraction cannot wrap. The third end waits 5 s, the
  // fourth 10 s, then 20 s and 40 s. From the seventh, doublings stays at 4, giving 80 s, which is
  // capped at 60 s.
  const auto doublings = std::min<std::size_t>(recentCrashes_.size() - 3, 4);
  const Clock::Duration wait =
      std::min<Clock::Duration>(crashBackoff * (1 << doublings), std::chrono::seconds(60));
  log_.error("web content process keeps ending, showing the local page in ",
             std::chrono::duration_cast<std::chrono::seconds>(wait).count(), " s");
  // A new end before the wait elapses restarts the timer, with the longer wait for the larger
  // count.
  crashRetry_ = clock_.schedule(wait, [this] {
    crashRetry_ = 0;
    showOffline(tr("The page stopped working"));
  });
}

void MainWindow::cancelCrashRetry() {
  if (crashRetry_) clock_.cancel(crashRetry_);
  crashRetry_ = 0;
}

void MainWindow::newWindowRequested(const std::string& url) {
  // New-window requests load in this same window or go to the browser; no second window is made.
  switch (decide(url, true, hosts())) {
    case NavigationRoute::allow:
      view_->load(url);
      break;
    case NavigationRoute::openInBrowser:
      view_->openInBrowser(url);
      break;
    case NavigationRoute::block:
      break;
  }
}

bool MainWindow::mediaPermission(bool audio, bool video) {
  // Only the microphone alone is granted: any camera request, or a request without audio, is
  // refused. It is granted only on an app page other than the offline page.
  if (!view_ || !audio || video) return false;
  const auto page = WebAddress::parse(view_->currentURL());
  return page && page->host != NativeBridge::offlineHost() &&
         isAppPage(page->scheme, page->host, hosts());
}

bool MainWindow::closeRequested() {
  // Hiding keeps the view and its page for the next show. Any sign-in in progress is cancelled.
  if (view_) view_->hide();
  bridge_.cancelSignIn();
  return true;
}

// The time uploadConsentAllowed measures from.
void MainWindow::userEvent() { lastUserEvent_ = clock_.now(); }

void MainWindow::receive(const std::string& relayText, Reply reply) {
  // Leaving reports are answered with JSON null at once and never reach the bridge.
  if (const auto leaving = RelayMessage::leavingURL(relayText)) {
    mainFrameLeaving(*leaving);
    reply(std::string("null"), std::nullopt);
    return;
  }
  const auto message = RelayMessage::parse(relayText);
  if (!message) {
    reply(std::nullopt, std::string("message is not an object with a cmd"));
    return;
  }
  // admit checks the message against the current hosts and records refusals in refusals_. A
  // refusal's text becomes the page's rejection.
  auto admitted = admit(*message, hosts(), &refusals_);
  if (auto* refusal = std::get_if<std::string>(&admitted)) {
    reply(std::nullopt, *refusal);
    return;
  }
  // The reply is moved into the coroutine handed to spawn, so it is called once the bridge's
  // answer arrives.
  spawn(answer(bridge_, std::get<BridgeCommand>(std::move(admitted)), std::move(reply)));
}

}  // namespace quill::window
