#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include <vector>

#include "platform/desktop/MarkView.h"
#include "platform/desktop/StatusPill.h"
#include "platform/desktop/StyledButton.h"
#include "platform/desktop/TrackMeterRow.h"
#include "ui/UiTest.h"

namespace quill::desktop {
namespace {

using namespace uitest;
using Kind = VeltoButtonStyle::Kind;

class SharedViewsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!initGtk()) GTEST_SKIP() << "no display";
  }
};

// Every shared view in its states, in one window: clicks reach the style's buttons, pressing
// takes the look of the pressed state, and the gallery is saved for a look.
TEST_F(SharedViewsTest, GalleryDrawsAndClicks) {
  Gtk::Window window;
  window.set_title("Shared views");
  window.set_default_size(320, -1);
  Gtk::Box box(Gtk::Orientation::VERTICAL, 8);
  box.set_margin(16);
  StyledButton record("Record", {Kind::primary, 36, true});
  StyledButton retry("Retry", {Kind::primary, 28, false});
  StyledButton check("Check", {Kind::secondary, 28, false});
  StyledButton quiet("Quiet", {Kind::quiet, 28, false});
  StyledButton disabled("Disabled", {Kind::secondary, 28, false});
  disabled.set_sensitive(false);
  Gtk::Box small(Gtk::Orientation::HORIZONTAL, 12);
  for (auto* b : {&retry, &check, &quiet, &disabled}) small.append(*b);
  TrackMeterRow mic("Mic"), system("System"), passed("Passed"), pending("Pending");
  mic.update(0.6, false, false, false);
  system.update(0.3, true, true, false);
  passed.update(0.02, true, false, true);
  pending.update(0.005, false, false, true);
  StatusPill granted(PermissionStatus::granted), denied(PermissionStatus::denied),
      unknown(PermissionStatus::unknown);
  Gtk::Box marks(Gtk::Orientation::HORIZONTAL, 12);
  MarkView plainMark(14), recordingMark(18, true, false), warningMark(64, true, true);
  for (auto* m : {&plainMark, &recordingMark, &warningMark}) marks.append(*m);
  box.append(marks);
  box.append(record);
  box.append(small);
  for (Gtk::Widget* w :
       std::vector<Gtk::Widget*>{&mic, &system, &passed, &pending, &granted, &denied, &unknown}) {
    box.append(*w);
  }
  window.set_child(box);
  ASSERT_TRUE(showAndWait(window));

  EXPECT_EQ(record.get_height(), 36);
  EXPECT_EQ(check.get_height(), 28);
  EXPECT_EQ(check.style().kind, Kind::secondary);
  EXPECT_GT(record.get_width(), retry.get_width() * 3);  // full width
  EXPECT_EQ(mic.get_height(), 24);
  EXPECT_EQ(plainMark.get_width(), 14);
  EXPECT_EQ(warningMark.image().variant, MarkImage::Variant::warning);
  EXPECT_EQ(granted.label().get_text(), "Allowed");
  EXPECT_EQ(mic.symbol().symbol(), ViewSymbol::emptyCircle);
  EXPECT_EQ(system.symbol().symbol(), ViewSymbol::checkCircle);
  EXPECT_EQ(system.meter().tint(), Design::warn);
  EXPECT_FALSE(saveSnapshot(window, "SharedViews-gallery").empty());

  int clicks = 0;
  check.signal_clicked().connect([&] { ++clicks; });
  ASSERT_TRUE(click(check));
  ASSERT_TRUE(pumpUntil([&] { return clicks == 1; }));

  // Held down, the button shows its pressed look.
  ASSERT_TRUE(xdotool({"mousedown", "1"}) == 0);
  EXPECT_TRUE(pumpUntil([&] { return check.currentLook().scale == 0.97; }));
  EXPECT_EQ(check.currentLook().fill, Design::press);
  ASSERT_TRUE(xdotool({"mouseup", "1"}) == 0);
  ASSERT_TRUE(pumpUntil([&] { return clicks == 2; }));
  EXPECT_EQ(disabled.currentLook().opacity, 0.4);
}

// Views rebuild their buttons as they change: a managed button, with drawn text or with content,
// goes away with its parent without GTK complaining about a button that is no longer one.
TEST_F(SharedViewsTest, ManagedButtonsGoAwayWithTheirParentQuietly) {
  int criticals = 0;
  const guint handler = g_log_set_handler(
      "Gtk", GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_FLAG_FATAL),
      [](const gchar*, GLogLevelFlags, const gchar*, gpointer count) {
        ++*static_cast<int*>(count);
      },
      &criticals);
  {
    Gtk::Window window;
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
    box->append(
        *Gtk::make_managed<StyledButton>("Done", VeltoButtonStyle{Kind::primary, 36, true}));
    auto* label = Gtk::make_managed<Gtk::Label>("Check");
    box->append(*Gtk::make_managed<StyledButton>(
        [](bool, bool, bool) {
          return VeltoButtonStyle{Kind::secondary, 28, false}.look(false, false, true);
        },
        *label, "Check"));
    window.set_child(*box);
    ASSERT_TRUE(showAndWait(window));
    window.unset_child();  // the box and its buttons are destroyed here
    pumpFor(50ms);
  }
  g_log_remove_handler("Gtk", handler);
  EXPECT_EQ(criticals, 0);
}

}  // namespace
}  // namespace quill::desktop
