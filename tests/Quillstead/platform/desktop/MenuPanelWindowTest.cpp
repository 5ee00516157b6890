// The panel's window over a real menu content and session (fake recorders), under Xvfb: what a
// recording's ten updates a second cost the panel, shown and hidden.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "../../shell/MenuFakes.h"
#include "platform/desktop/LevelMeter.h"
#include "platform/desktop/MenuPanel.h"
#include "platform/desktop/TrackMeterRow.h"
#include "ui/AccessibleTree.h"
#include "ui/UiTest.h"

namespace quill::desktop {
namespace {

using namespace uitest;
using namespace quill::testing;

class MenuPanelWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!initGtk()) GTEST_SKIP() << "no display";
    window_ = std::make_unique<MenuPanelWindow>(rig.menu);
    // Counts the menu's snapshots: each one has reached every follower of the menu.
    counter_ = rig.menu.observe([this](const MenuPanelState&) { ++snapshots_; });
  }
  void TearDown() override { window_.reset(); }

  // One meter tick of the session: both levels and the clock move, as while recording.
  void meterTick(double mic, double system) {
    const int before = snapshots_;
    rig.clock.setWallNow(rig.clock.wallNow() + std::chrono::milliseconds(100));
    TrackActivity m = *rig.session.micActivity;
    m.level = mic;
    rig.session.micActivity = m;
    TrackActivity s = *rig.session.systemActivity;
    s.level = system;
    rig.session.systemActivity = s;
    ASSERT_TRUE(pumpUntil([&] { return snapshots_ > before; }));
  }
  // Both meters have reached their levels.
  bool settled() {
    return pumpUntil([&] { return !meter(0).gliding() && !meter(1).gliding(); });
  }
  bool recordingShown() {
    return pumpUntil([&] { return panel().meters().size() == 2 && panel().elapsedLabel(); });
  }
  MenuPanel& panel() { return window_->panel(); }
  LevelMeter& meter(int i) { return panel().meters().at(i)->meter(); }
  int draws() { return meter(0).draws() + meter(1).draws() + panel().elapsedLabel()->draws(); }

  MenuRig rig;
  std::unique_ptr<MenuPanelWindow> window_;
  Subscription counter_;
  int snapshots_ = 0;
};

TEST_F(MenuPanelWindowTest, AShownPanelRedrawsOnlyWhatMovesOnScreen) {
  const WallTime start = rig.clock.wallNow();
  rig.session.state = RecordingSession::Recording{rig.home / "m", start};
  window_->present(false);
  ASSERT_TRUE(showAndWait(*window_));
  ASSERT_TRUE(recordingShown());
  meterTick(0.5, 0.5);
  ASSERT_TRUE(pumpUntil([&] { return meter(0).draws() > 0 && meter(1).draws() > 0; }));
  ASSERT_TRUE(pumpUntil([&] { return panel().elapsedLabel()->draws() > 0; }));
  ASSERT_TRUE(settled());
  const int rebuilds = panel().rebuilds();

  // The microphone moves by a third of the bar: it glides there and is drawn; the system
  // meter and the time (the same second) are not.
  const int system = meter(1).draws(), time = panel().elapsedLabel()->draws();
  int mic = meter(0).draws();
  meterTick(0.8, 0.5);
  EXPECT_TRUE(meter(0).gliding());
  ASSERT_TRUE(pumpUntil([&] { return meter(0).draws() > mic && !meter(0).gliding(); }));
  // A change too small to move either bar by a pixel starts no glide and draws nothing.
  mic = meter(0).draws();
  meterTick(0.8 + 1e-4, 0.5 + 1e-4);
  EXPECT_FALSE(meter(0).gliding());
  EXPECT_FALSE(meter(1).gliding());
  // The next visible change of the microphone is drawn; the system meter is still where it was.
  meterTick(0.2, 0.5 + 1e-4);
  ASSERT_TRUE(pumpUntil([&] { return meter(0).draws() > mic && !meter(0).gliding(); }));
  EXPECT_EQ(meter(1).draws(), system);
  EXPECT_EQ(panel().elapsedLabel()->draws(), time);

  // A new second redraws the time, in place.
  rig.clock.setWallNow(start + std::chrono::seconds(5));
  meterTick(0.2 + 1e-4, 0.5);
  ASSERT_TRUE(pumpUntil([&] { return panel().elapsedLabel()->draws() > time; }));
  EXPECT_EQ(panel().elapsedLabel()->get_text(), "00:05");
  EXPECT_EQ(meter(1).draws(), system);
  EXPECT_EQ(panel().rebuilds(), rebuilds);
}

TEST_F(MenuPanelWindowTest, AHiddenPanelDrawsNothingAndShowsTheRecordingAtOnceWhenShown) {
  const WallTime start = rig.clock.wallNow();
  rig.session.state = RecordingSession::Recording{rig.home / "m", start};
  window_->present(false);
  ASSERT_TRUE(showAndWait(*window_));
  ASSERT_TRUE(recordingShown());
  meterTick(0.3, 0.3);
  ASSERT_TRUE(pumpUntil([&] { return draws() > 0; }));
  ASSERT_TRUE(settled());
  window_->hide();
  ASSERT_TRUE(pumpUntil([&] { return !window_->get_mapped(); }));

  const int drawn = draws(), rebuilds = panel().rebuilds();
  // Thirty seconds of a recording: levels that move every tick, a new second every ten.
  for (int i = 0; i < 300; ++i) meterTick(i % 2 ? 0.9 : 0.1, i % 3 ? 0.2 : 0.7);
  // A change of layout (the system track falls silent) rebuilds nothing either.
  rig.session.systemSilent = true;
  meterTick(0.4, 0.0);
  EXPECT_EQ(draws(), drawn);
  EXPECT_EQ(panel().rebuilds(), rebuilds);
  EXPECT_EQ(panel().warningFade(), nullptr);

  // Shown again, it shows the recording as it is now before its first frame.
  window_->present(false);
  EXPECT_EQ(panel().elapsedLabel()->get_text(), "00:30");
  EXPECT_DOUBLE_EQ(meter(0).level(), 0.4);
  EXPECT_DOUBLE_EQ(meter(1).level(), 0.0);
  EXPECT_NE(panel().warningFade(), nullptr);
  ASSERT_TRUE(showAndWait(*window_));
  // The banner came with new rows, drawn afresh.
  EXPECT_EQ(panel().rebuilds(), rebuilds + 1);
  EXPECT_TRUE(pumpUntil([&] { return meter(0).draws() > 0 && meter(1).draws() > 0; }));
  EXPECT_FALSE(saveSnapshot(*window_, "MenuPanelWindow-shown-again").empty());
  // A screen reader reads the time as it is now.
  std::string error;
  const auto app = readAccessibleTree(::getpid(), error);
  ASSERT_TRUE(app) << "the accessibility bus cannot be read: " << error;
  EXPECT_NE(app->find([](const AccessibleNode& node) {
    return node.role == "label" && node.name == "00:30";
  }),
            nullptr);

  // The recording ends while the panel is hidden: shown again, it offers to record.
  window_->hide();
  rig.session.state = RecordingSession::Idle{};
  meterTick(0, 0);
  EXPECT_NE(panel().elapsedLabel(), nullptr);  // still the old rows, never rebuilt
  window_->present(false);
  EXPECT_EQ(panel().elapsedLabel(), nullptr);
  EXPECT_NE(panel().clickable("Record"), nullptr);
}

}  // namespace
}  // namespace quill::desktop
