/*
 * Runs the app's side of the cloud. The constructor fills in defaults for the setup, reads the web
 * configuration, builds the backend client when one is found, and spawns `start`. `start` loads
 * the stored session, releases callers waiting in `waitForRefreshOrLoad`, recounts through
 * `refresh`, and resumes pending work. Sign-in goes through the site's page and `signInWaiters_`,
 * through the login window, or through e-mailed codes. Pages hand sessions in through `adopt`. The
 * shared `alive_` flag and `tasks_` let coroutines that are still running stop once the object is
 * destroyed.
 */
#include "cloud/Cloud.h"

#include <glib.h>
#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <coroutine>
#include <system_error>

#include "cloud/NumericText.h"
#include "cloud/SessionTransport.h"
#include "cloud/UploadRecord.h"
#include "core/Json.h"
#include "core/L10n.h"
#include "core/Paths.h"

#ifndef QUILLSTEAD_SITE_ORIGIN
#error "QUILLSTEAD_SITE_ORIGIN must be given by the build"
#endif

namespace quill {

namespace fs = std::filesystem;

namespace {

// One outcome for one caller, which may arrive before the caller waits for it.
class OneShot {
 public:
  // `value` is set once; `waiting` holds the suspended caller, if any.
  struct State {
    std::optional<bool> value;
    std::coroutine_handle<> waiting;
  };
  OneShot() : state_(std::make_shared<State>()) {}
  // Only the first completion counts. When it arrives before the caller awaits, `await_ready` is
  // already true and the caller never suspends. The lambda and the awaiter share `State`, so
  // either one may outlive the other.
  std::function<void(bool)> completion() const {
    return [state = state_](bool ok) {
      if (state->value) return;
      state->value = ok;
      if (auto waiting = std::exchange(state->waiting, {})) waiting.resume();
    };
  }
  bool await_ready() const noexcept { return state_->value.has_value(); }
  void await_suspend(std::coroutine_handle<> waiting) { state_->waiting = waiting; }
  bool await_resume() const { return *state_->value; }

 private:
  std::shared_ptr<State> state_;
};

// Converts UTF-8 text into ICU's string for the regex and case operations below.
icu::UnicodeString unicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

// `word` is matched literally, so callers pass text they have already lowered or folded.
bool containsFolded(const icu::UnicodeString& folded, const char* word) {
  return folded.indexOf(icu::UnicodeString(word)) >= 0;
}

// An answer written out in full: the case, then its fields with their labels, texts quoted.
std::string writtenOut(const Answer& answer) {
  // Escapes quotes and backslashes, so a `how` of `a"b` is written as `"a\"b"`.
  auto quoted = [](const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
      if (c == '"' || c == '\\') out.push_back('\\');
      out.push_back(c);
    }
    return out + "\"";
  };
  if (answer.kind == Answer::Kind::clicked)
    return "clicked(button: " + std::to_string(answer.button) + ", how: " + quoted(answer.how) +
           ")";
  return "unobserved(" + quoted(answer.how) + ")";
}

}  // namespace

const std::string& Cloud::siteURL() {
  // Read once from the build's definition and shared afterwards.
  static const std::string origin = QUILLSTEAD_SITE_ORIGIN;
  return origin;
}

// An empty `setup.site` falls back to the built-in origin, and a missing clock falls back to the
// shared system clock.
Cloud::Cloud(bool stub, CloudSetup setup)
    : stubUpload_(stub),
      setup_(std::move(setup)),
      site_(setup_.site.empty() ? siteURL() : setup_.site),
      clock_(setup_.clock ? *setup_.clock : SystemClock::shared()),
      alive_(std::make_shared<bool>(true)) {
  if (setup_.recordings.empty()) setup_.recordings = paths::dataHome() / "recordings";
  if (setup_.resources.empty()) setup_.resources = paths::resourceDir();
  if (!setup_.sessions) setup_.sessions = std::make_shared<MemorySessionStore>();
  if (!setup_.log) setup_.log = [](const std::string& line) { UploadRecord::log(line); };
  http = setup_.http;
  // Without a separate transport for cloud work, the general one is used.
  cloudHTTP = setup_.cloudHTTP ? setup_.cloudHTTP : setup_.http;
  loginWindow_ = std::make_unique<LoginWindow>(setup_.loginSurface, clock_);
  // A stub build reads no configuration, so `client_` stays null and sign-in paths report the
  // missing configuration.
  if (!stub) {
    auto config = findWebConfig(webConfigFiles());
    if (config) {
      api_ = *config;
      auto transport = setup_.backendHTTP ? setup_.backendHTTP : setup_.http;
      client_ =
          std::make_unique<BackendClient>(api_->url, api_->key, transport, setup_.sessions, clock_);
      client_->onSessionEnded = [this] {
        // Signed out at once, for every view and caller; the recount and the one notice follow.
        email.set(std::nullopt);
        // Only the first end after a sign-in launches the recount and notice; `adopt` and `verify`
        // reset the flag when a new sign-in succeeds.
        if (std::exchange(sessionEndTold_, true)) return;
        launch(sessionEnded());
      };
    } else if (config.error().kind != "missing") {
      configProblem_ = config.error().message;
      logger_.error(config.error().detail);
    }
  }
  // Network changes are watched only when there is a backend to resume work with.
  if (client_ && setup_.watchNetwork)
    network_ = setup_.watchNetwork([this] {
      logger_.info("the network is back; taking up what waits");
      resumeWhenSignedIn();
    });
  // Spawned with its own copy of `alive_`, so it can check the flag after the object has gone.
  spawn(start(alive_, this));
}

Cloud::~Cloud() {
  // Stops the network callback and the session-end hook before marking the object dead, so neither
  // can run against a destroyed object; tracked tasks are cancelled last.
  network_.reset();
  if (client_) client_->onSessionEnded = nullptr;
  *alive_ = false;
  for (TaskHandle& task : tasks_) task.cancel();
}

void Cloud::launch(Task<void> task) {
  // Finished handles are dropped first, so `tasks_` does not grow with every launch.
  std::erase_if(tasks_, [](const TaskHandle& t) { return t.isDone(); });
  tasks_.push_back(spawn(std::move(task)));
}

Task<void> Cloud::start(std::shared_ptr<bool> alive, Cloud* self) {
  // `self` is a raw pointer, so the shared flag is checked before each use after a suspension.
  if (!*alive) co_return;
  if (self->client_) {
    auto loading = self->client_->loadStored();
    co_await loading;
    if (!*alive) co_return;
  }
  // Once `loaded_` is set, later `waitForRefreshOrLoad` calls return at once; waiters that arrived
  // earlier are released here.
  self->loaded_ = true;
  self->loadWaiters_.resumeAll(true);
  if (!*alive) co_return;
  auto refreshing = self->refresh();
  co_await refreshing;
  if (!*alive) co_return;
  // What a quit left waiting goes on with the stored session, without a window.
  self->resumeWhenSignedIn();
}

void Cloud::resumeWhenSignedIn() {
  // Does nothing for stub builds, without a session, or when the setup does not ask for work to
  // resume by itself.
  if (!setup_.resumeByItself || stubUpload_ || signedOut()) return;
  launch(resume());
}

std::shared_ptr<HTTPTransport> Cloud::withSession(const std::shared_ptr<HTTPTransport>& transport) {
  // Without a backend client, the transport is returned unwrapped.
  if (!client_) return transport;
  return std::make_shared<SessionTransport>(transport, *client_, alive_);
}

Task<void> Cloud::sessionEnded() {
  auto refreshing = refresh();
  co_await refreshing;
  // When a new sign-in happened during the recount, no signed-out notice is shown.
  if (email.get()) co_return;
  logger_.notice("the backend ended the session; signed out on this computer");
  auto telling = notify(tr("You were signed out. Sign in again, and the meetings waiting to "
                           "upload go up by themselves"),
                        std::nullopt);
  co_await telling;
}

Task<void> Cloud::waitForRefreshOrLoad() {
  // Waits only for `start` to load the stored session, not for a recount.
  if (loaded_) co_return;
  auto waiting = loadWaiters_.wait();
  co_await waiting;
}

std::string Cloud::missingConfigText() const {
  // Without a recorded problem, the text points at the first config file: the user's when a user
  // folder is set, otherwise the bundled one.
  if (configProblem_) return *configProblem_;
  return tr("No web service configuration yet. To sign in, put it in %@ and open Velto again",
            paths::shown(webConfigFiles().front()));
}

std::vector<fs::path> Cloud::webConfigFiles() const {
  std::vector<fs::path> files;
  if (!setup_.userConfig.empty()) files.push_back(setup_.userConfig / "web-config.json");
  files.push_back(setup_.resources / "web-config.json");
  return files;
}

// The first file that exists decides, even when it is unusable: a broken user file is reported and
// the bundled file is never read.
Result<Cloud::Api> Cloud::findWebConfig(const std::vector<fs::path>& files) {
  for (const fs::path& file : files) {
    auto config = readWebConfig(file);
    if (config || config.error().kind != "missing") return config;
  }
  return fail("missing", tr("No web service configuration"));
}

Result<Cloud::Api> Cloud::readWebConfig(const fs::path& file) {
  std::error_code ec;
  // `symlink_status` makes a dangling link count as present, so it is reported as unusable instead
  // of being skipped.
  if (!fs::exists(fs::symlink_status(file, ec)))
    return fail("missing", tr("No web service configuration"), file.string() + " is not there");
  const std::string shown = paths::shown(file);
  auto unusable = [&](const std::string& why, const std::string& detail) {
    return fail("config", tr("The web service configuration %@ cannot be used: %@", shown, why),
                "web-config " + file.string() + ": " + detail);
  };
  auto parsed = json::readFile(file);
  if (!parsed && parsed.error().kind == "io")
    return unusable(tr("it cannot be read"), parsed.error().detail);
  if (!parsed) return unusable(tr("it is not valid JSON"), parsed.error().detail);
  if (!parsed->is_object()) return unusable(tr("it is not a JSON object"), "not an object");
  // Every value must be a string, including keys this code never reads.
  for (const auto& [key, value] : parsed->items())
    if (!value.is_string())
      return unusable(tr("every value must be a text in quotes"), "\"" + key + "\" is no string");
  auto url = json::getString(*parsed, "url");
  if (!url) return unusable(tr("it has no url entry"), "no url");
  if (!g_uri_is_valid(url->c_str(), G_URI_FLAGS_NONE, nullptr))
    return unusable(tr("its url entry is not a web address"), "url is not a URL");
  if (!json::getString(*parsed, "key")) return unusable(tr("it has no key entry"), "no key");
  // When the URL fails this check, no client is created, so neither the key nor any token is ever
  // sent to it.
  if (!secretsMayGoTo(*url))
    return unusable(tr("its url entry must start with https:// (plain http only to this computer)"),
                    "url " + loggableURL(*url) +
                        " is neither https nor http to this computer; the backend stays "
                        "unconfigured so the key and tokens never travel in clear text");
  return Api{*url, *json::getString(*parsed, "key")};
}

std::optional<std::string> Cloud::uploadState(const fs::path& folder) const {
  return UploadRecord::state(folder);
}

std::vector<fs::path> Cloud::folders(const fs::path& recordings, const std::string& state) {
  std::vector<fs::path> kept;
  std::error_code error;
  // An unreadable recordings folder gives an empty list; only direct entries are checked, not
  // nested ones.
  fs::directory_iterator it(recordings, error);
  if (error) return kept;
  for (const auto& entry : it)
    if (UploadRecord::state(entry.path()) == state) kept.push_back(entry.path());
  return kept;
}

SignInRefusal Cloud::friendly(std::string_view description) {
  const icu::UnicodeString text = unicode(description);
  UErrorCode status = U_ZERO_ERROR;
  // Wait messages such as "...after 42 seconds" give a refusal with `wait` 42; ICU's `\d` also
  // matches non-ASCII digits, which `u_charDigitValue` turns into their values.
  icu::RegexMatcher matcher(icu::UnicodeString(u"after (\\d+) seconds?"), text, 0, status);
  if (U_SUCCESS(status) && matcher.find(status) && U_SUCCESS(status)) {
    const icu::UnicodeString digits = matcher.group(1, status);
    std::int64_t wait = 0;
    for (int32_t i = 0; i < digits.length();) {
      const UChar32 c = digits.char32At(i);
      wait = wait * 10 + u_charDigitValue(c);
      i += U16_LENGTH(c);
    }
    return {
        tr("One code per email every 60 seconds, you can send again in %@ seconds", Count{wait}),
        wait};
  }
  icu::UnicodeString lower = text;
  lower.toLower(icu::Locale::getDefault());
  // The rate-limit check comes first, so a limit message that also says "invalid" is still
  // reported as the hourly limit.
  if (containsFolded(lower, "rate"))
    return {tr("This hour's limit of sign-in emails is reached, the test build sends 2 an hour. It "
               "comes back within the hour; the newest code in your inbox still works"),
            std::nullopt};
  icu::UnicodeString folded = text;
  folded.foldCase();
  if (containsFolded(folded, "expired") || containsFolded(folded, "invalid"))
    return {tr("The code is wrong or expired, press Resend code and try again"), std::nullopt};
  if (containsFolded(folded, "offline") || containsFolded(folded, "network"))
    return {tr("No network, check the connection and try again"), std::nullopt};
  // Text that matches none of these words is shown as the backend gave it.
  return {std::string(description), std::nullopt};
}

Task<void> Cloud::refresh() {
  auto loading = waitForRefreshOrLoad();
  co_await loading;
  std::optional<std::string> signedIn;
  // The signed-in state is kept as the session's e-mail; without a session, `email` becomes none.
  if (client_ && client_->currentSession()) signedIn = client_->currentSession()->email;
  email.set(signedIn);
  pendingCount.set(static_cast<std::int64_t>(waitingFolders().size()));
  consentCount.set(static_cast<std::int64_t>(folders(setup_.recordings, "pending-consent").size()));
}

Task<bool> Cloud::signIn() {
  if (!client_) {
    auto notice = notify(missingConfigText(), std::nullopt);
    co_await notice;
    co_return false;
  }
  // The site's page is used when it is offered and, if asked, allows signing in; otherwise the
  // login window reports through a one-shot outcome.
  if (showSignIn && (!siteCanSignIn || siteCanSignIn())) {
    auto loading = waitForRefreshOrLoad();
    co_await loading;
    // Already signed in after loading: nothing is shown.
    if (email.get()) co_return true;
    showSignIn();
    auto waiting = signInWaiters_.wait();
    // Resumed by `adopt` with the sign-in result, or by `cancelSignIn` with false.
    co_return co_await waiting;
  }
  OneShot outcome;
  loginWindow_->show(*this, outcome.completion());
  co_return co_await outcome;
}

void Cloud::cancelSignIn() { signInWaiters_.resumeAll(false); }

Task<bool> Cloud::adopt(WebSession page) {
  if (!client_) co_return false;
  auto loading = waitForRefreshOrLoad();
  co_await loading;
  const auto& current = client_->currentSession();
  // The page's session is set only when it differs from the current pair, so handing over the same
  // tokens again costs no request.
  const bool same = current && current->accessToken == page.accessToken &&
                    current->refreshToken == page.refreshToken;
  if (!same) {
    auto setting = client_->setSession(page.accessToken, page.refreshToken);
    auto set = co_await setting;
    if (!set) {
      logger_.error("adopting the page's session failed: ", set.error().message, " (",
                    set.error().detail, ")");
      co_return false;
    }
  }
  const bool wasSignedIn = email.get().has_value();
  auto refreshing = refresh();
  co_await refreshing;
  signInWaiters_.resumeAll(email.get().has_value());
  if (email.get()) sessionEndTold_ = false;
  // The first adoption of the process takes up the audio left behind; the object that takes up
  // what waits by itself does so after every adoption that signs in anew, uploads included.
  if (email.get() && setup_.resumeByItself && (!audioRetried_ || !wasSignedIn)) {
    audioRetried_ = true;
    launch(resume());
  } else if (email.get() && !audioRetried_) {
    audioRetried_ = true;
    launch(retryAudio());
  }
  co_return email.get().has_value();
}

Task<void> Cloud::adoptFreshSession() {
  if (!freshSession) co_return;
  auto asking = freshSession();
  if (auto page = co_await asking) {
    auto adopting = adopt(*page);
    co_await adopting;
  }
}

Task<std::optional<std::string>> Cloud::accessToken() {
  // A session handed over by the page takes precedence; it is adopted so the client holds the same
  // tokens, and the page's token is returned.
  if (freshSession) {
    auto asking = freshSession();
    auto page = co_await asking;
    if (page) {
      auto adopting = adopt(*page);
      co_await adopting;
      co_return page->accessToken;
    }
  }
  if (!client_) co_return std::nullopt;
  auto loading = waitForRefreshOrLoad();
  co_await loading;
  // Without a page handing one over, an expiring token is traded here, once for every caller.
  auto fetching = client_->freshToken();
  co_return co_await fetching;
}

Task<std::optional<SignInRefusal>> Cloud::sendCode(std::string address) {
  if (!client_) co_return SignInRefusal{tr("This build has no site configuration"), std::nullopt};
  auto asking = client_->requestCode(address);
  auto sent = co_await asking;
  // No value means the code was sent; a refusal is turned into user-facing text by `friendly`.
  if (sent) co_return std::nullopt;
  co_return friendly(sent.error().message);
}

Task<std::optional<std::string>> Cloud::verify(std::string address, std::string code) {
  if (!client_) co_return tr("This build has no site configuration");
  auto asking = client_->verifyCode(address, keepNumbers(code));
  auto verified = co_await asking;
  if (!verified) co_return friendly(verified.error().message).text;
  const bool wasSignedIn = email.get().has_value();
  auto refreshing = refresh();
  co_await refreshing;
  if (email.get()) sessionEndTold_ = false;
  // Waiting work resumes only when this code signed in anew.
  if (!wasSignedIn) resumeWhenSignedIn();
  co_return std::nullopt;
}

Task<void> Cloud::signOut() {
  auto leaving = leave("global");
  co_await leaving;
  // Only the global sign-out runs the `onSignedOut` handler; `signOutLocal` does not.
  if (onSignedOut) onSignedOut();
}

Task<void> Cloud::signOutLocal() {
  auto leaving = leave("local");
  co_await leaving;
}

Task<void> Cloud::leave(std::string scope) {
  // Without a backend client, only the recount runs.
  if (client_) {
    auto loading = waitForRefreshOrLoad();
    co_await loading;
    auto ending = client_->signOut(scope);
    co_await ending;
  }
  auto refreshing = refresh();
  co_await refreshing;
}

Task<void> Cloud::notify(std::string message, std::optional<std::string> open) {
  // Set even when the message is not shown, so views still see it.
  lastMessage.set(message);
  std::string away;
  if (!setup_.alert) {
    away = "no alert on this desktop";
  } else if (setup_.presence) {
    auto checking = currentPresence(*setup_.presence, clock_);
    away = presenceReason(co_await checking);
  }
  // A message that is not shown is only written to the log.
  if (!away.empty()) {
    setup_.log("message not shown (" + away + "): " + message);
    co_return;
  }
  // "OK" is button 0, and "Open the site", added only when there is a site to open, is button 1.
  Question question{message, "", {tr("OK")}, 0};
  if (open) question.buttons.push_back(tr("Open the site"));
  // The phantom press applies only to questions that offer the site button.
  const std::optional<int> phantom = open ? phantomPress.get() : std::nullopt;
  auto asking = setup_.alert->ask(question, phantom);
  const Answer answer = co_await asking;
  if (!open) co_return;
  if (answer.kind == Answer::Kind::clicked && answer.button == 1) {
    setup_.log("open site: yes, " + answer.how);
    // A handler that opens the site is preferred over opening the URL directly; with neither, only
    // an error is logged.
    if (openSite)
      openSite();
    else if (setup_.openURL)
      setup_.openURL(*open);
    else
      logger_.error("no handler opens ", loggableURL(*open));
    co_return;
  }
  // Any answer other than pressing button 1 is logged in full.
  setup_.log("open site: no, " + writtenOut(answer));
}

}  // namespace quill
