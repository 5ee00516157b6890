// The cloud service object without a network: its configuration, the folder counts, the
// sign-in failure texts and the outcome notice over a scripted alert.
#include <gtest/gtest.h>

#include "../LogLines.h"
#include "../RunTask.h"
#include "../TempFolder.h"
#include "ScriptedDesktop.h"
#include "cloud/Cloud.h"
#include "core/Log.h"

namespace quill {
namespace {

using nlohmann::json;
using testing::LogLines;
using testing::runTask;
using testing::TempFolder;
using testing::ScriptedAlert;
using testing::ScriptedPresence;
using testing::writeText;

// A sign-in window that only exists.
struct QuietSurface final : LoginSurface {
  // Raise and close do nothing. A test ends the window only by calling the stored userClosed.
  void raise() override {}
  void close() override {}
};

// Builds a Cloud over three temporary folders, a test clock and a scripted alert and presence. It
// captures the Cloud's decision log, the URLs it opens and the sign-in windows it makes.
class CloudObject : public ::testing::Test {
 protected:
  // stub goes straight to the Cloud constructor. The main context is drained afterwards, so
  // whatever the constructor queued there has run before the test reads counts or settings.
  std::unique_ptr<Cloud> make(bool stub = false) {
    CloudSetup setup;
    setup.resources = resources.path();
    setup.userConfig = userConfig.path();
    setup.recordings = recordings.path();
    setup.site = "https://site.test";
    setup.alert = alert;
    setup.presence = presence;
    setup.clock = &clock;
    // Decision lines collect here, apart from the LogLines capture of the general log that the
    // config checks count.
    setup.log = [this](const std::string& line) { decisions.push_back(line); };
    setup.openURL = [this](const std::string& url) { opened.push_back(url); };
    // Each window counts, and its close callback is kept so that calling userClosed plays the
    // person closing the sign-in window.
    setup.loginSurface = [this](std::shared_ptr<LoginView>, std::function<void()> closed) {
      ++windowsMade;
      userClosed = std::move(closed);
      return std::make_unique<QuietSurface>();
    };
    auto cloud = std::make_unique<Cloud>(stub, std::move(setup));
    drainMainContext();
    return cloud;
  }
  // Makes a recording folder. It writes an upload.json only when a record text is given; with
  // none, the folder has no record at all.
  void folder(const std::string& name, const std::optional<std::string>& record) {
    std::filesystem::create_directories(recordings / name);
    if (record) writeText(recordings / name / "upload.json", *record);
  }

  LogLines logs;
  TempFolder resources;
  TempFolder userConfig;
  TempFolder recordings;
  TestClock clock;
  std::shared_ptr<ScriptedAlert> alert = std::make_shared<ScriptedAlert>();
  std::shared_ptr<ScriptedPresence> presence = std::make_shared<ScriptedPresence>();
  std::vector<std::string> decisions;
  std::vector<std::string> opened;
  int windowsMade = 0;
  std::function<void()> userClosed;
};

TEST_F(CloudObject, ConfiguresOnlyFromAUsableWebConfig) {
  struct Case {
    const char* name;
    std::optional<std::string> config;
    bool stub;
    bool configured;
    // A file that is there but cannot be used is named to the person and in the log.
    std::optional<std::string> problem;
  };
  // A key that must never appear in any log line, checked for every case below.
  const std::string key = "public-anon-key-123";
  const std::string file = (resources / "web-config.json").string();
  // The expected problem text always names the full path of the shipped file.
  auto because = [&](const std::string& why) {
    return "The web service configuration " + file + " cannot be used: " + why;
  };
  // https, or plain http to the loopback address, is usable. Extra entries are allowed when they
  // are text, but any non-text value rejects the file. A stub never configures a client and
  // reports no problem, even when the file is broken.
  for (const Case& c : {
           Case{"no resource", std::nullopt, false, false, std::nullopt},
           Case{"https url and key", R"({"url":"https://db.example.com","key":")" + key + R"("})",
                false, true, std::nullopt},
           Case{"extra keys", R"({"url":"https://db.example.com","key":"k","region":"eu"})", false,
                true, std::nullopt},
           Case{"http to loopback", R"({"url":"http://127.0.0.1:5555","key":"k"})", false, true,
                std::nullopt},
           Case{"not JSON", "{url:", false, false, because("it is not valid JSON")},
           Case{"an array", R"(["https://db.example.com"])", false, false,
                because("it is not a JSON object")},
           Case{"url not a URL", R"({"url":"not a url","key":"k"})", false, false,
                because("its url entry is not a web address")},
           Case{"no key", R"({"url":"https://db.example.com"})", false, false,
                because("it has no key entry")},
           Case{"a number value", R"({"url":"https://db.example.com","key":"k","n":1})", false,
                false, because("every value must be a text in quotes")},
           Case{"plain http elsewhere", R"({"url":"http://db.example.com","key":")" + key + R"("})",
                false, false,
                because("its url entry must start with https:// (plain http only to this "
                        "computer)")},
           Case{"stub with a valid config", R"({"url":"https://db.example.com","key":"k"})", true,
                false, std::nullopt},
           Case{"stub with a broken config", "{url:", true, false, std::nullopt},
       }) {
    SCOPED_TRACE(c.name);
    // The resource folder lives across cases, so each case starts without the file and lays its
    // own.
    std::filesystem::remove(resources / "web-config.json");
    if (c.config) writeText(resources / "web-config.json", *c.config);
    // Cleared so the log-line count below covers only this case's construction.
    logs.clear();
    auto cloud = make(c.stub);
    EXPECT_EQ(cloud->client() != nullptr, c.configured);
    EXPECT_EQ(cloud->api().has_value(), c.configured);
    EXPECT_EQ(cloud->stubUpload(), c.stub);
    EXPECT_EQ(cloud->site(), "https://site.test");
    EXPECT_EQ(cloud->email.get(), std::nullopt);
    EXPECT_EQ(cloud->configProblem(), c.problem);
    // An unusable file logs exactly one line, and every other case logs none.
    EXPECT_EQ(logs.lines().size(), c.problem ? 1u : 0u);
    for (const auto& line : logs.lines()) {
      EXPECT_NE(line.find(file), std::string::npos) << line;
      EXPECT_EQ(line.find(key), std::string::npos) << line;
    }
    // A sign-in attempt on an unusable file must show the same problem text to the person.
    if (c.problem && !c.stub) {
      runTask(cloud->signIn());
      EXPECT_EQ(cloud->lastMessage.get(), c.problem) << "sign-in names the file too";
    }
  }
}

// A file in the user's config folder takes precedence over the shipped resource. A user file that
// is broken or unreadable is reported, and no url is taken from the shipped one.
TEST_F(CloudObject, TheUsersOwnConfigurationWinsOverTheShippedOne) {
  const std::string shipped = R"({"url":"https://shipped.example.com","key":"s"})";
  const std::string users = R"({"url":"https://mine.example.com","key":"m"})";
  const std::string userFile = (userConfig / "web-config.json").string();
  struct Case {
    const char* name;
    std::optional<std::string> shipped;
    std::optional<std::string> user;
    bool userIsAFolder;
    std::optional<std::string> url;
    std::optional<std::string> problem;
  };
  for (const Case& c : {
           Case{"only the user's", std::nullopt, users, false, "https://mine.example.com",
                std::nullopt},
           Case{"both", shipped, users, false, "https://mine.example.com", std::nullopt},
           Case{"only the shipped one", shipped, std::nullopt, false,
                "https://shipped.example.com", std::nullopt},
           // A broken file of the person's own is never skipped in silence for the shipped one.
           Case{"the user's is broken", shipped, "{", false, std::nullopt,
                "The web service configuration " + userFile +
                    " cannot be used: it is not valid JSON"},
           Case{"the user's cannot be read", shipped, std::nullopt, true, std::nullopt,
                "The web service configuration " + userFile + " cannot be used: it cannot be read"},
       }) {
    SCOPED_TRACE(c.name);
    // remove_all because the previous case may have left a directory at that path.
    std::filesystem::remove_all(resources / "web-config.json");
    std::filesystem::remove_all(userConfig / "web-config.json");
    if (c.shipped) writeText(resources / "web-config.json", *c.shipped);
    if (c.user) writeText(userConfig / "web-config.json", *c.user);
    // A directory at the file's path exists but cannot be read as a file, which gives the
    // cannot-be-read text.
    if (c.userIsAFolder) std::filesystem::create_directories(userConfig / "web-config.json");
    auto cloud = make();
    // The url is compared only when api() has a value, so an unconfigured case compares none with
    // none.
    EXPECT_EQ(cloud->api() ? std::optional<std::string>(cloud->api()->url) : std::nullopt, c.url);
    EXPECT_EQ(cloud->configProblem(), c.problem);
  }
}

TEST(CloudSite, TheBuildsOriginIsHttpsOrLoopback) {
  const std::string& site = Cloud::siteURL();
  // The built-in site must be https, or an origin that secretsMayGoTo accepts.
  EXPECT_TRUE(site.rfind("https://", 0) == 0 || secretsMayGoTo(site)) << site;
  // The search starts after the scheme's double slash. An origin is host and optional port only,
  // so no further slash may be found.
  EXPECT_EQ(site.find('/', site.find("//") + 2), std::string::npos) << "an origin has no path";
}

// folders() matches upload.json's state exactly. Different case, a trailing space, a non-object
// file and a non-text state do not count, and neither do a folder without upload.json or a plain
// file. A hidden folder is still counted.
TEST_F(CloudObject, CountsFoldersByTheirExactUploadState) {
  folder("a", R"({"state":"pending"})");
  folder("b", R"({"state":"pending","at":"2026-12-10T20:51:50Z"})");
  folder("c", R"({"state":"pending-consent"})");
  folder("d", R"({"state":"Pending"})");
  folder("e", R"({"state":"pending "})");
  folder("f", R"(["pending"])");
  folder("g", R"({"state":1})");
  folder("h", std::nullopt);
  folder(".hidden", R"({"state":"pending"})");
  writeText(recordings / "plain-file", R"({"state":"pending"})");
  folder("i", R"({"state":"done"})");

  auto names = [](const std::vector<std::filesystem::path>& paths) {
    std::set<std::string> out;
    for (const auto& p : paths) out.insert(p.filename().string());
    return out;
  };
  EXPECT_EQ(names(Cloud::folders(recordings.path(), "pending")),
            (std::set<std::string>{"a", "b", ".hidden"}));
  EXPECT_EQ(names(Cloud::folders(recordings.path(), "done")), std::set<std::string>{"i"});
  // A root that does not exist gives an empty list rather than an error.
  EXPECT_TRUE(Cloud::folders(recordings / "missing", "pending").empty());

  auto cloud = make();
  // Pending counts a, b and .hidden; consent counts only c, since pending-consent is not pending.
  EXPECT_EQ(cloud->pendingCount.get(), 3);
  EXPECT_EQ(cloud->consentCount.get(), 1);

  int notified = 0;
  // The handles must stay alive, or the observers would stop before the refreshes below.
  auto a = cloud->pendingCount.observe([&](const std::int64_t&) { ++notified; });
  auto b = cloud->consentCount.observe([&](const std::int64_t&) { ++notified; });
  auto c = cloud->email.observe([&](const std::optional<std::string>&) { ++notified; });
  // A refresh that finds the same counts and email notifies nobody, so observers fire only on a
  // change.
  runTask(cloud->refresh());
  EXPECT_EQ(notified, 0);
  // One new consent folder changes only consentCount, which gives exactly one notification.
  folder("j", R"({"state":"pending-consent"})");
  runTask(cloud->refresh());
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(cloud->consentCount.get(), 2);
}

// friendly maps a backend description to a person's text and an optional wait, with the first
// matching rule winning. after N second(s) gives the minute text with N and waits N. rate in any
// case gives the hourly text, even next to expired. expired or invalid (INVALID too) gives the
// wrong-code text. offline or network gives the offline text. Anything else comes back unchanged.
TEST(CloudFriendly, ReadsTheBackendsWordsInRuleOrder) {
  const std::string minute =
      "One code per email every 60 seconds, you can send again in 42 seconds";
  const std::string hourly =
      "This hour's limit of sign-in emails is reached, the test build sends 2 an hour. It comes "
      "back within the hour; the newest code in your inbox still works";
  const std::string wrong = "The code is wrong or expired, press Resend code and try again";
  const std::string offline = "No network, check the connection and try again";
  struct Case {
    const char* name;
    std::string description;
    std::string text;
    std::optional<std::int64_t> wait;
  };
  for (const Case& c : {
           // The description holds both rate and after 42 seconds; the wait rule comes first, so
           // the minute text with 42 wins.
           Case{"wait and rate", "rate: you can only request this after 42 seconds.", minute, 42},
           Case{"one second", "request this after 1 second",
                "One code per email every 60 seconds, you can send again in 1 second", 1},
           // Rule 1 is case-sensitive; no other rule matches, so the words come back as they are.
           Case{"capital After", "After 42 seconds", "After 42 seconds", std::nullopt},
           Case{"Rate with a capital", "Email Rate limit exceeded", hourly, std::nullopt},
           Case{"rate and expired", "rate of expired codes", hourly, std::nullopt},
           Case{"expired", "Token has expired or is invalid", wrong, std::nullopt},
           Case{"INVALID", "INVALID code", wrong, std::nullopt},
           Case{"offline", "The Internet connection appears to be offline.", offline, std::nullopt},
           Case{"network", "A network error stopped the request: refused", offline, std::nullopt},
           Case{"other", "Signups not allowed for otp", "Signups not allowed for otp",
                std::nullopt},
       }) {
    SCOPED_TRACE(c.name);
    // The call is static and takes no Cloud, so the rules depend on the description alone.
    auto refusal = Cloud::friendly(c.description);
    EXPECT_EQ(refusal.text, c.text);
    EXPECT_EQ(refusal.waitSeconds, c.wait);
  }
}

// With no web configuration, each account call answers without a request. signIn fails at once
// with a message naming the user config path. sendCode and verify give the no-site text, adopt
// fails, and accessToken is none.
TEST_F(CloudObject, WithoutConfigurationAccountOperationsAnswerWithoutARequest) {
  auto cloud = make();
  presence->state.displayAsleep = true;
  EXPECT_FALSE(runTask(cloud->signIn()));
  EXPECT_EQ(cloud->lastMessage.get(),
            "No web service configuration yet. To sign in, put it in " +
                (userConfig / "web-config.json").string() + " and open Velto again");
  EXPECT_EQ(runTask(cloud->sendCode("ada@example.com")),
            (SignInRefusal{"This build has no site configuration", std::nullopt}));
  EXPECT_EQ(runTask(cloud->verify("ada@example.com", "123456")),
            "This build has no site configuration");
  EXPECT_FALSE(runTask(cloud->adopt({"a", "r"})));
  EXPECT_EQ(runTask(cloud->accessToken()), std::nullopt);
  // freshSession replaces the session lookup. Its first field, page, comes back as the access
  // token even without configuration.
  cloud->freshSession = []() -> Task<std::optional<WebSession>> {
    co_return WebSession{"page", "r"};
  };
  EXPECT_EQ(runTask(cloud->accessToken()), "page");
  // Between them, signOut and signOutLocal call onSignedOut exactly once.
  int signedOut = 0;
  cloud->onSignedOut = [&] { ++signedOut; };
  runTask(cloud->signOut());
  runTask(cloud->signOutLocal());
  EXPECT_EQ(signedOut, 1);
}

// Two overlapping signIn calls share one window. Neither finishes until the person closes it, and
// then both get false.
TEST_F(CloudObject, ASecondNativeSignInSharesTheOpenWindowsOutcome) {
  writeText(resources / "web-config.json", R"({"url":"https://db.example.com","key":"k"})");
  auto cloud = make();
  std::vector<bool> outcomes;
  for (int i = 0; i < 2; ++i)
    spawn([](Cloud* c, std::vector<bool>* out) -> Task<void> {
      auto t = c->signIn();
      out->push_back(co_await t);
    }(cloud.get(), &outcomes));
  // After draining, exactly one window exists and both calls are still waiting.
  drainMainContext();
  EXPECT_EQ(windowsMade, 1);
  EXPECT_TRUE(outcomes.empty());
  userClosed();
  EXPECT_EQ(outcomes, (std::vector<bool>{false, false}));
}

// The notes window on its offline page cannot show the site's sign-in: the app's own window
// opens instead of a wait for a page that is not there.
TEST_F(CloudObject, WithoutTheSiteSignInOpensTheAppsOwnWindow) {
  writeText(resources / "web-config.json", R"({"url":"https://db.example.com","key":"k"})");
  auto cloud = make();
  int broughtForward = 0;
  bool siteShown = false;
  // showSignIn counts how often the site's own sign-in is brought forward. siteCanSignIn is
  // switched by siteShown.
  cloud->showSignIn = [&] { ++broughtForward; };
  cloud->siteCanSignIn = [&] { return siteShown; };
  std::optional<bool> outcome;
  spawn([](Cloud* c, std::optional<bool>* out) -> Task<void> {
    auto t = c->signIn();
    *out = co_await t;
  }(cloud.get(), &outcome));
  drainMainContext();
  EXPECT_EQ(windowsMade, 1);
  EXPECT_EQ(broughtForward, 0);
  // While the app's own window is open, no call is counted as waiting for the site.
  EXPECT_EQ(cloud->signInWaiting(), 0u);
  userClosed();
  EXPECT_EQ(outcome, false);

  // With the site shown, its own sign-in comes forward and the window stays shut.
  siteShown = true;
  // With the site able to sign in, the call waits on the site instead of making a window.
  spawn([](Cloud* c) -> Task<void> {
    auto t = c->signIn();
    co_await t;
  }(cloud.get()));
  drainMainContext();
  EXPECT_EQ(broughtForward, 1);
  EXPECT_EQ(windowsMade, 1);
  // The waiting call is counted. cancelSignIn ends it before the fixture destroys the Cloud.
  EXPECT_EQ(cloud->signInWaiting(), 1u);
  cloud->cancelSignIn();
}

// With the display asleep, the notice only sets lastMessage and logs one line with the reason. The
// alert is never asked, and phantomPress does not matter.
TEST_F(CloudObject, NoticeGoesToTheLogWhenNobodyIsThere) {
  auto cloud = make();
  presence->state.displayAsleep = true;
  cloud->phantomPress = 1;
  runTask(cloud->notify("Uploaded", "https://site.test/m/1"));
  EXPECT_EQ(cloud->lastMessage.get(), "Uploaded");
  EXPECT_TRUE(alert->asked.empty());
  EXPECT_EQ(decisions, std::vector<std::string>{"message not shown (display asleep): Uploaded"});
}

// Without a URL the alert has only OK. The phantom press setting given with the question is none,
// even though phantomPress is 1.
TEST_F(CloudObject, NoticeWithoutAURLHasOneButtonAndNoPhantom) {
  auto cloud = make();
  cloud->phantomPress = 1;
  runTask(cloud->notify("Saved", std::nullopt));
  ASSERT_EQ(alert->asked.size(), 1u);
  EXPECT_EQ(alert->asked[0].first, (Question{"Saved", "", {"OK"}, 0}));
  EXPECT_EQ(alert->asked[0].second, std::nullopt);
  EXPECT_TRUE(decisions.empty());
}

// Only a counted click on button 1 opens the site. A press with no user event or an Esc is logged
// as no. With an openSite hook the hook runs and openURL is not called; without one, the URL goes
// to openURL.
TEST_F(CloudObject, NoticeOpensTheSiteOnlyOnACountedPress) {
  struct Case {
    const char* name;
    Answer answer;
    bool hook;
    std::string line;
    int hookCalls;
    std::vector<std::string> opened;
  };
  for (const Case& c : {
           Case{"phantom press",
                Answer::unobserved("press by program, no user event"),
                true,
                "open site: no, unobserved(\"press by program, no user event\")",
                0,
                {}},
           Case{"Esc",
                Answer::clicked(0, "Esc key"),
                true,
                "open site: no, clicked(button: 0, how: \"Esc key\")",
                0,
                {}},
           Case{"click with the hook",
                Answer::clicked(1, "mouse click on 「Open the site」"),
                true,
                "open site: yes, mouse click on 「Open the site」",
                1,
                {}},
           Case{"click without the hook",
                Answer::clicked(1, "mouse click on 「Open the site」"),
                false,
                "open site: yes, mouse click on 「Open the site」",
                0,
                {"https://site.test/m/1"}},
       }) {
    SCOPED_TRACE(c.name);
    auto cloud = make();
    decisions.clear();
    opened.clear();
    alert->asked.clear();
    alert->answer = c.answer;
    // Every case passes phantomPress 1, and the alert must receive it next to the two-button
    // question.
    cloud->phantomPress = 1;
    int hookCalls = 0;
    if (c.hook) cloud->openSite = [&] { ++hookCalls; };
    runTask(cloud->notify("Processed", "https://site.test/m/1"));
    ASSERT_EQ(alert->asked.size(), 1u);
    EXPECT_EQ(alert->asked[0].first.buttons, (std::vector<std::string>{"OK", "Open the site"}));
    EXPECT_EQ(alert->asked[0].second, 1);
    EXPECT_EQ(decisions, std::vector<std::string>{c.line});
    EXPECT_EQ(hookCalls, c.hookCalls);
    EXPECT_EQ(opened, c.opened);
  }
}

}  // namespace
}  // namespace quill
