// The real sign-in window under Xvfb, on the backend stand-in through the libsoup transport,
// typed and clicked with XTest (xdotool); the countdown runs on the test's clock.
#include <gtest/gtest.h>

#include "../../TempFolder.h"
#include "BackendStandIn.h"
#include "cloud/Cloud.h"
#include "platform/desktop/LoginWindowView.h"
#include "platform/net/SoupTransport.h"
#include "ui/UiTest.h"

namespace quill::desktop {
namespace {

using namespace uitest;
using testing::TempFolder;
using testing::writeText;

// The keyboard focus is inside `widget` (an entry's focus sits on its text child).
bool focusedIn(Gtk::Window& window, Gtk::Widget& widget) {
  // The focus may sit on an entry's inner text child rather than the entry, so any descendant of
  // `widget` also counts; a null focus gives false.
  Gtk::Widget* focus = window.get_focus();
  return focus && (focus == &widget || focus->is_ancestor(widget));
}

class LoginWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a display GTK cannot start, so the test is skipped rather than failed.
    if (!initGtk()) GTEST_SKIP() << "no display";
    writeText(resources / "web-config.json",
              nlohmann::json{{"url", standIn.baseUrl()}, {"key", standIn.apiKey()}}.dump());
    CloudSetup setup;
    setup.resources = resources.path();
    setup.recordings = recordings.path();
    setup.site = standIn.baseUrl();
    setup.http = makeSoupTransport();
    // The Cloud gets the test clock by address, so the resend countdown moves only when a test
    // calls clock.advance.
    setup.clock = &clock;
    setup.loginSurface = loginWindowSurfaces();
    setup.log = [](const std::string&) {};
    cloud = std::make_unique<Cloud>(false, std::move(setup));
  }

  // Starts a native sign-in; its outcomes land in `outcomes`.
  LoginWindowView* open() {
    // The coroutine gets raw pointers and pushes one bool per finished sign-in; the tests expect
    // exactly one entry per window, which shows each window finishes once.
    spawn([](Cloud* c, std::vector<bool>* out) -> Task<void> {
      auto t = c->signIn();
      out->push_back(co_await t);
    }(cloud.get(), &outcomes));
    // If no view appears, the failure is recorded and nullptr is returned, so callers must check
    // the result before using it.
    EXPECT_TRUE(pumpUntil([] { return LoginWindowView::current() != nullptr; }));
    LoginWindowView* view = LoginWindowView::current();
    if (view) {
      EXPECT_TRUE(showAndWait(view->window()));
    }
    return view;
  }

  test::BackendStandIn standIn;
  TempFolder resources;
  TempFolder recordings;
  TestClock clock;
  std::unique_ptr<Cloud> cloud;
  std::vector<bool> outcomes;
};

TEST_F(LoginWindowTest, SignsInByTypedCodeAndClosesOnceWithTrue) {
  LoginWindowView* view = open();
  ASSERT_NE(view, nullptr);
  EXPECT_FALSE(view->primaryButton().get_sensitive());
  EXPECT_TRUE(focusedIn(view->window(), view->emailField()));
  saveSnapshot(view->window(), "login-window-email-step");

  ASSERT_TRUE(typeText(view->window(), "ada@example.com"));
  ASSERT_TRUE(pumpUntil([&] { return view->primaryButton().get_sensitive(); }));
  ASSERT_TRUE(pressKey(view->window(), "Return"));
  ASSERT_TRUE(pumpUntil([&] { return view->codeField().get_mapped(); }, std::chrono::seconds(10)));
  ASSERT_EQ(standIn.outbox().size(), 1u);
  EXPECT_EQ(standIn.outbox()[0].first, "ada@example.com");
  EXPECT_TRUE(focusedIn(view->window(), view->codeField()));
  // Counting down from 60: one second later it reads 59 s, and after 59 more (60 in all) it
  // becomes "Resend code" and sensitive.
  EXPECT_EQ(view->resendLink().get_label(), "Resend in 60 s");
  clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(view->resendLink().get_label(), "Resend in 59 s");
  EXPECT_FALSE(view->resendLink().get_sensitive());

  ASSERT_TRUE(typeText(view->window(), "12-34 56"));
  // The field keeps only digits, so "12-34 56" becomes "123456".
  ASSERT_TRUE(pumpUntil([&] { return view->codeField().get_text() == "123456"; }));
  ASSERT_TRUE(pressKey(view->window(), "ctrl+a"));
  ASSERT_TRUE(typeText(view->window(), "1234567890123"));
  // Typing 13 digits over a full selection leaves the first 10, "1234567890".
  ASSERT_TRUE(pumpUntil([&] { return view->codeField().get_text() == "1234567890"; }));
  saveSnapshot(view->window(), "login-window-code-step");

  // A wrong code: the failure line, the code kept, the window open.
  ASSERT_TRUE(pressKey(view->window(), "Return"));
  // The failure line holds a single space while there is no failure, so the wait ends when any
  // message replaces it.
  ASSERT_TRUE(
      pumpUntil([&] { return view->failureLine().get_text() != " "; }, std::chrono::seconds(10)));
  EXPECT_EQ(view->failureLine().get_text(),
            "The code is wrong or expired, press Resend code and try again");
  EXPECT_EQ(view->codeField().get_text(), "1234567890");
  EXPECT_TRUE(outcomes.empty());
  saveSnapshot(view->window(), "login-window-wrong-code");

  clock.advance(std::chrono::seconds(59));
  EXPECT_EQ(view->resendLink().get_label(), "Resend code");
  EXPECT_TRUE(view->resendLink().get_sensitive());

  ASSERT_TRUE(pressKey(view->window(), "ctrl+a"));
  // The code that was really sent is the second half of the outbox entry.
  ASSERT_TRUE(typeText(view->window(), standIn.outbox()[0].second));
  ASSERT_TRUE(pressKey(view->window(), "Return"));
  ASSERT_TRUE(pumpUntil([&] { return !outcomes.empty(); }, std::chrono::seconds(10)));
  // Pumping a little longer lets any second outcome arrive, so the check below proves there was
  // exactly one.
  pumpFor(std::chrono::milliseconds(200));
  EXPECT_EQ(outcomes, std::vector<bool>{true});
  EXPECT_EQ(LoginWindowView::current(), nullptr);
  EXPECT_EQ(cloud->email.get(), "ada@example.com");
}

TEST_F(LoginWindowTest, TheCloseButtonGivesFalseOnce) {
  LoginWindowView* view = open();
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(click(view->closeButton()));
  ASSERT_TRUE(pumpUntil([&] { return !outcomes.empty(); }));
  pumpFor(std::chrono::milliseconds(200));
  EXPECT_EQ(outcomes, std::vector<bool>{false});
  EXPECT_EQ(LoginWindowView::current(), nullptr);

  // Opening again gives an empty form.
  view = open();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->emailField().get_text(), "");
  EXPECT_FALSE(view->codeField().get_mapped());
  ASSERT_TRUE(click(view->closeButton()));
  ASSERT_TRUE(pumpUntil([&] { return outcomes.size() == 2; }));
  EXPECT_EQ(outcomes, (std::vector<bool>{false, false}));
}

}  // namespace
}  // namespace quill::desktop
