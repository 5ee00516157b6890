#include "platform/desktop/ClickJudge.h"

#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>

#include <optional>
#include <vector>

#include "ui/UiTest.h"

namespace quill::desktop {
namespace {

using namespace uitest;

// A window with two buttons whose handlers ask the judge, as the app's alerts do.
struct Probe {
  Gtk::Window window;
  Gtk::Box box{Gtk::Orientation::HORIZONTAL, 12};
  Gtk::Button first{"First"};
  Gtk::Button second{"Second"};
  std::vector<std::optional<UserEvent>> seen;
  std::vector<UserEvent> stamped;

  Probe() {
    window.set_title("Click judge");
    window.set_default_size(320, 120);
    box.set_margin(24);
    box.append(first);
    box.append(second);
    window.set_child(box);
    ClickJudge::shared().watch(window, [this](const UserEvent& e) { stamped.push_back(e); });
    auto ask = [this] { seen.push_back(ClickJudge::shared().current()); };
    first.signal_clicked().connect(ask);
    second.signal_clicked().connect(ask);
  }
};

class ClickJudgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!initGtk()) GTEST_SKIP() << "no display";
  }
};

TEST_F(ClickJudgeTest, SeesARealClickAndKeyButNoPressByProgram) {
  Probe probe;
  ASSERT_TRUE(showAndWait(probe.window));

  ASSERT_TRUE(click(probe.second));
  ASSERT_TRUE(pumpUntil([&] { return probe.seen.size() == 1; }));
  ASSERT_TRUE(probe.seen[0].has_value());
  EXPECT_EQ(probe.seen[0]->type, UserEvent::Type::buttonUp);
  EXPECT_EQ(probe.seen[0]->window, &probe.window);
  EXPECT_EQ(probe.seen[0]->clicks, 1);
  double age = ClickJudge::shared().uptime() - probe.seen[0]->time;
  EXPECT_GE(age, 0.0);
  EXPECT_LT(age, 5.0);
  // Once delivered, nothing is current any more.
  pumpFor(20ms);
  EXPECT_FALSE(ClickJudge::shared().current().has_value());

  probe.first.grab_focus();
  ASSERT_TRUE(pressKey(probe.window, "Return"));
  ASSERT_TRUE(pumpUntil([&] { return probe.seen.size() == 2; }));
  ASSERT_TRUE(probe.seen[1].has_value());
  // A keyboard activation of a GtkButton ends on the key's release.
  EXPECT_TRUE(probe.seen[1]->isKey());

  // Presses made by program: none carries an event.
  gtk_widget_activate(GTK_WIDGET(probe.first.gobj()));
  ASSERT_TRUE(pumpUntil([&] { return probe.seen.size() == 3; }));
  g_signal_emit_by_name(probe.second.gobj(), "clicked");
  ASSERT_EQ(probe.seen.size(), 4u);
  g_timeout_add(10, [](gpointer b) {
    gtk_widget_activate(GTK_WIDGET(b));
    return G_SOURCE_REMOVE;
  }, probe.second.gobj());
  ASSERT_TRUE(pumpUntil([&] { return probe.seen.size() == 5; }));
  for (std::size_t i = 2; i < 5; ++i) EXPECT_FALSE(probe.seen[i].has_value()) << i;

  // The window's own observer saw the release and the key press, not the programmatic ones.
  ASSERT_GE(probe.stamped.size(), 2u);
  EXPECT_EQ(probe.stamped.front().type, UserEvent::Type::buttonUp);
  EXPECT_FALSE(saveSnapshot(probe.window, "click-judge-window").empty());
}

}  // namespace
}  // namespace quill::desktop
