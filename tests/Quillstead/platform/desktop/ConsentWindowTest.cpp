/*
 * Tests the shared ConsentWindow by driving it with GTK input and checking what each action
 * answers and stores. A coroutine plays the menu's record action: it asks the window only when no
 * consent is stored, and on a yes it records consent with the given time. The fixture points the
 * window's site address and URL opener at test hooks, so clicking a link adds the address to a
 * vector instead of opening a browser. Each test spawns the action, pumps the main loop until the
 * window appears or an answer arrives, then checks the answer and the stored keys.
 */
#include "platform/desktop/ConsentWindow.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "core/Runtime.h"
#include "core/UserDefaults.h"
#include "platform/desktop/StyledButton.h"
#include "ui/UiTest.h"

namespace quill::desktop {
namespace {

using namespace uitest;

// The menu's record action: asks only without a stored consent, stores it on yes.
Task<void> recordAction(MemoryDefaults* defaults, WallTime at, std::optional<bool>* answer) {
  // With consent already stored, the action answers yes and no window is ever created; the first
  // test's last step relies on this.
  if (RecordingConsent::given(*defaults)) {
    *answer = true;
    co_return;
  }
  auto asking = ConsentWindow::shared().ask();
  const bool yes = co_await std::move(asking);
  // Only a yes writes to defaults, so Escape and close leave both consent keys absent.
  if (yes) RecordingConsent::record(*defaults, at);
  *answer = yes;
}

class ConsentWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTK cannot start without a display, so these tests are skipped rather than failed there.
    if (!initGtk()) GTEST_SKIP() << "no display";
    ConsentWindow::shared().siteURL = [] { return std::string("https://velto.example"); };
    // The lambda captures the fixture, so every address the window opens ends up in `opened` for
    // the link test to compare.
    ConsentWindow::shared().openURL = [this](const std::string& url) { opened.push_back(url); };
  }
  // Starts a record action and waits for the window.
  Gtk::Window& ask(std::optional<bool>& answer) {
    spawn(recordAction(&defaults, at, &answer));
    // window() stays null until ask builds the window, so the main loop is pumped until it exists
    // before it is dereferenced.
    EXPECT_TRUE(pumpUntil([] { return ConsentWindow::shared().window() != nullptr; }));
    Gtk::Window& window = *ConsentWindow::shared().window();
    EXPECT_TRUE(showAndWait(window));
    return window;
  }
  bool closed() {
    // The window counts as closed once the shared object no longer hands out a window pointer.
    return pumpUntil([] { return !ConsentWindow::shared().window(); });
  }

  MemoryDefaults defaults;
  // The stored time keeps whole seconds only, so this quarter-second part is expected to
  // disappear, giving "2026-12-10T20:51:50Z".
  WallTime at = *parseISO8601("2026-12-10T20:51:50.250Z");
  std::vector<std::string> opened;
};

TEST_F(ConsentWindowTest, ConsentByClicksStoresBothKeys) {
  ConsentWindow& consent = ConsentWindow::shared();
  std::optional<bool> answer;
  Gtk::Window& window = ask(answer);
  saveSnapshot(window, "consent-window-unticked");
  ASSERT_FALSE(consent.startButton()->is_sensitive());

  // Return while unticked, and presses made by program: nothing happens.
  ASSERT_TRUE(pressKey(window, "Return"));
  gtk_widget_activate(GTK_WIDGET(consent.box()->gobj()));
  g_signal_emit_by_name(consent.box()->gobj(), "clicked");
  // A fixed 200 ms pump gives any wrongly accepted press time to take effect before the checks
  // below confirm that nothing happened.
  pumpFor(std::chrono::milliseconds(200));
  EXPECT_FALSE(answer);
  EXPECT_FALSE(consent.checked());

  ASSERT_TRUE(click(*consent.box()));
  ASSERT_TRUE(pumpUntil([&] { return consent.checked(); }));
  EXPECT_TRUE(consent.startButton()->is_sensitive());
  saveSnapshot(window, "consent-window-ticked");

  // Start by program does nothing, even with the box ticked.
  gtk_widget_activate(GTK_WIDGET(consent.startButton()->gobj()));
  g_signal_emit_by_name(consent.startButton()->gobj(), "clicked");
  pumpFor(std::chrono::milliseconds(200));
  EXPECT_FALSE(answer);

  ASSERT_TRUE(click(*consent.startButton()));
  ASSERT_TRUE(pumpUntil([&] { return answer.has_value(); }));
  EXPECT_EQ(answer, true);
  EXPECT_TRUE(closed());
  // The version key holds a fixed text that does not depend on `at`, while the time key holds `at`
  // without its fraction.
  EXPECT_EQ(defaults.string("recordingConsentVersion"), "2026-10-16");
  EXPECT_EQ(defaults.string("recordingConsentAt"), "2026-12-10T20:51:50Z");

  // The next record action starts without asking.
  std::optional<bool> again;
  spawn(recordAction(&defaults, at, &again));
  ASSERT_TRUE(pumpUntil([&] { return again.has_value(); }));
  EXPECT_EQ(again, true);
  EXPECT_FALSE(consent.window());
}

TEST_F(ConsentWindowTest, EscapeAndCloseAnswerNoAndStoreNothing) {
  ConsentWindow& consent = ConsentWindow::shared();
  {
    std::optional<bool> answer;
    Gtk::Window& window = ask(answer);
    ASSERT_TRUE(click(*consent.box()));
    ASSERT_TRUE(pumpUntil([&] { return consent.checked(); }));
    ASSERT_TRUE(pressKey(window, "Escape"));
    ASSERT_TRUE(pumpUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(answer, false);
    EXPECT_TRUE(closed());
  }
  {
    std::optional<bool> answer;
    ask(answer);
    EXPECT_FALSE(consent.checked()) << "each opening starts unticked";
    // Closing needs no evidence: the window manager's close is a request like this one.
    gtk_window_close(consent.window()->gobj());
    ASSERT_TRUE(pumpUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(answer, false);
    EXPECT_TRUE(closed());
  }
  EXPECT_FALSE(defaults.has("recordingConsentVersion"));
  EXPECT_FALSE(defaults.has("recordingConsentAt"));
}

TEST_F(ConsentWindowTest, ASecondAskAnswersNoAndTheFirstGetsTheUsersAnswer) {
  ConsentWindow& consent = ConsentWindow::shared();
  std::optional<bool> first, second;
  Gtk::Window& window = ask(first);
  // A second ask while the window is open is answered no at once, so `first` stays pending and the
  // same window keeps showing.
  spawn(recordAction(&defaults, at, &second));
  ASSERT_TRUE(pumpUntil([&] { return second.has_value(); }));
  EXPECT_EQ(second, false);
  EXPECT_FALSE(first);
  EXPECT_EQ(consent.window(), &window);

  // A link opens its page; the window stays and the box keeps its state.
  ASSERT_TRUE(click(*consent.box()));
  ASSERT_TRUE(pumpUntil([&] { return consent.checked(); }));
  ASSERT_TRUE(click(*consent.privacyLink()));
  ASSERT_TRUE(pumpUntil([&] { return !opened.empty(); }));
  // The privacy link adds a fixed path and anchor to the address that siteURL returns.
  EXPECT_EQ(opened, std::vector<std::string>{"https://velto.example/privacy#voiceprints"});
  EXPECT_EQ(consent.window(), &window);
  EXPECT_TRUE(consent.checked());
  // Return while ticked answers yes, on the key's press.
  ASSERT_TRUE(pressKey(window, "Return"));
  ASSERT_TRUE(pumpUntil([&] { return first.has_value(); }));
  EXPECT_EQ(first, true);
}

}  // namespace
}  // namespace quill::desktop
