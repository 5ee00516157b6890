// The outcome notice in the real alert under Xvfb: a press by program never opens the site, a
// real click (XTest) on "Open the site" does.
#include <gtest/gtest.h>

#include "../../TempFolder.h"
#include "cloud/Cloud.h"
#include "platform/desktop/DesktopAlertAsker.h"
#include "ui/UiTest.h"

namespace quill::desktop {
namespace {

using namespace uitest;

// A person is here and the app is active.
class Here final : public PresenceProbe {
 public:
  // Completes at once with a default SessionState.
  Task<SessionState> session() override { co_return SessionState{}; }
  void activate() override {}
  bool appActive() override { return true; }
};

class OutcomeNoticeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!initGtk()) GTEST_SKIP() << "no display";
    // Every logged line goes to lines and every opened URL to opened, so the tests can see what
    // the notice decided.
    CloudSetup setup;
    setup.resources = resources.path();
    setup.recordings = resources / "recordings";
    setup.alert = alert;
    setup.presence = std::make_shared<Here>();
    setup.log = [this](const std::string& line) { lines.push_back(line); };
    setup.openURL = [this](const std::string& url) { opened.push_back(url); };
    cloud = std::make_unique<Cloud>(false, std::move(setup));
  }

  // Posts the notice, does `act` once its alert is on screen, and waits for the notice to end.
  void notice(const std::string& snapshot, const std::function<void()>& act) {
    // The coroutine sets done only after notify completes, and the final wait polls it.
    bool done = false;
    spawn([](Cloud* c, bool* done) -> Task<void> {
      auto t = c->notify("Notes are ready", std::string("https://site.test/meetings/1"));
      co_await t;
      *done = true;
    }(cloud.get(), &done));
    // The wait ends once the alert is mapped and button 1 has a width, meaning it is laid out and
    // can take a click.
    ASSERT_TRUE(pumpUntil([&] {
      return alert->window() && alert->window()->get_mapped() && alert->button(1) &&
             alert->button(1)->get_width() > 0;
    }));
    if (!snapshot.empty()) {
      // A short pause so the snapshot catches a drawn alert.
      pumpFor(100ms);
      EXPECT_FALSE(saveSnapshot(*alert->window(), snapshot).empty());
    }
    act();
    ASSERT_TRUE(pumpUntil([&] { return done; }, 10s));
  }

  testing::TempFolder resources;
  std::shared_ptr<DesktopAlertAsker> alert = std::make_shared<DesktopAlertAsker>();
  std::unique_ptr<Cloud> cloud;
  std::vector<std::string> lines;
  std::vector<std::string> opened;
};

TEST_F(OutcomeNoticeTest, APressByProgramDoesNotOpenTheSite) {
  int hook = 0;
  cloud->openSite = [&] { ++hook; };
  // With phantomPress set and an act that does nothing, the checks below require a logged refusal,
  // no hook call and no opened URL.
  cloud->phantomPress = 1;
  notice("outcome-notice", [] {});
  ASSERT_EQ(lines.size(), 1u);
  // rfind from position 0 returning 0 is a starts-with test on the log line.
  EXPECT_EQ(lines[0].rfind("open site: no, unobserved(\"", 0), 0u) << lines[0];
  EXPECT_EQ(hook, 0);
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(cloud->lastMessage.get(), "Notes are ready");
}

TEST_F(OutcomeNoticeTest, ARealClickOnOpenTheSiteCallsTheHookOrOpensTheURL) {
  int hook = 0;
  cloud->openSite = [&] { ++hook; };
  notice("", [&] {
    pumpFor(1s);
    ASSERT_TRUE(click(*alert->button(1)));
  });
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("open site: yes, mouse click on 「Open the site」", 0), 0u) << lines[0];
  EXPECT_EQ(hook, 1);
  // With openSite set, the hook runs instead of openURL.
  EXPECT_TRUE(opened.empty());

  // Without a hook, the same click passes the notice's URL to openURL.
  cloud->openSite = nullptr;
  lines.clear();
  notice("", [&] {
    pumpFor(1s);
    ASSERT_TRUE(click(*alert->button(1)));
  });
  EXPECT_EQ(opened, std::vector<std::string>{"https://site.test/meetings/1"});
}

}  // namespace
}  // namespace quill::desktop
