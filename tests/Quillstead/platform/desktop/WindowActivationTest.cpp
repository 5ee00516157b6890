#include "platform/desktop/WindowActivation.h"

#include <gtest/gtest.h>

#include "ui/UiTest.h"

#include <gdk/x11/gdkx.h>

namespace quill::desktop {
namespace {

using namespace uitest;

void focusElsewhere() {
  auto* display = gdk_display_get_default();
  const Window root = gdk_x11_display_get_xrootwindow(display);
  xdotool({"windowfocus", std::to_string(root)});
}

class WindowActivationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!initGtk()) GTEST_SKIP() << "no display";
  }
};

// The app becomes active when one of its windows gains the focus while none had it; focus
// moving between its own windows is no new activation.
TEST_F(WindowActivationTest, CountsOnlyTheFocusComingFromOutside) {
  WindowActivation activation;
  int became = 0;
  Subscription watch = activation.onBecameActive([&] { ++became; });
  Gtk::Window first, second;
  first.set_title("First");
  second.set_title("Second");
  ASSERT_TRUE(showAndWait(first));
  ASSERT_TRUE(pumpUntil([&] { return became == 1; }));

  ASSERT_TRUE(showAndWait(second));
  ASSERT_TRUE(pressKey(first, "shift"));  // focuses the first window again
  pumpFor(std::chrono::milliseconds(200));
  EXPECT_TRUE(first.is_active());
  EXPECT_EQ(became, 1);

  // The focus leaves for another client (the root window stands in for one), then comes back
  // once the app has looked at where it went: it looks when the focus has settled, after the
  // events queued with the change.
  focusElsewhere();
  ASSERT_TRUE(pumpUntil([&] { return !first.is_active() && !second.is_active(); }));
  ASSERT_TRUE(pumpUntilSettled());
  ASSERT_TRUE(pressKey(first, "shift"));
  ASSERT_TRUE(pumpUntil([&] { return became == 2; }));

  watch.reset();
  focusElsewhere();
  ASSERT_TRUE(pumpUntil([&] { return !first.is_active(); }));
  ASSERT_TRUE(pumpUntilSettled());
  ASSERT_TRUE(pressKey(first, "shift"));
  pumpFor(std::chrono::milliseconds(200));
  EXPECT_EQ(became, 2) << "an ended subscription hears nothing";
}

}  // namespace
}  // namespace quill::desktop
