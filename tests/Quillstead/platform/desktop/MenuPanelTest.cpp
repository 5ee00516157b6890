/*
 * Drives a MenuPanel inside a 320-pixel FixedWidth frame in a real GTK window, feeding it
 * MenuPanelState values through render and clicking its widgets for real. Every action the panel
 * emits reaches acts through the constructor callback, so tests check the last action's kind and
 * how many arrived. SetUp builds the window, panel and frame once GTK is up, or skips the test
 * when there is no display. The tests cover idle clicks and the folding source list, in-place
 * meter and clock updates, processing and failure states, and the warning banner's fade.
 */
#include "platform/desktop/MenuPanel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/desktop/LevelMeter.h"
#include "platform/desktop/TrackMeterRow.h"
#include "ui/UiTest.h"

namespace quill::desktop {
namespace {

using namespace uitest;
using Kind = MenuAction::Kind;

// A fixed wall-clock origin: each test sets the session start and now relative to it, so the
// elapsed label is predictable.
const WallTime t0 = WallTime(std::chrono::seconds(1796083200));

class MenuPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP ends SetUp here, so the test body never touches the unbuilt pointers.
    if (!initGtk()) GTEST_SKIP() << "no display";
    window_ = std::make_unique<Gtk::Window>();
    // Each emitted action is appended to acts, which press and the tests read.
    panel_ = std::make_unique<MenuPanel>([this](const MenuAction& a) { acts.push_back(a); });
    // The frame pins the panel at 320 wide, and the tests check that the window keeps that width.
    frame_ = std::make_unique<FixedWidth>(*panel_, 320);
    window_->set_title("Velto");
    window_->set_resizable(false);
    window_->set_child(*frame_);
  }

  // A real click on the widget showing `text`; true once exactly one more action arrived.
  bool press(const std::string& text) {
    Gtk::Widget* widget = panel().clickable(text);
    if (!widget) {
      ADD_FAILURE() << "nothing shows " << text;
      return false;
    }
    // Success means acts grew by exactly one since before: with before at 3, the wait ends at 4,
    // and the extra 50 ms must still leave 4.
    const std::size_t before = acts.size();
    if (!click(*widget)) return false;
    // The result of this wait is not checked, because the final count decides.
    pumpUntil([&] { return acts.size() > before; });
    pumpFor(50ms);  // a second action would have arrived by now
    return acts.size() == before + 1;
  }
  // Renders the state, lets transitions finish, then saves MenuPanel-<snapshot>, retrying until
  // the save returns a path.
  void show(const MenuPanelState& state, const std::string& snapshot) {
    panel().render(state);
    pumpFor(300ms);  // past the banners' fade
    // A loaded machine may not have drawn the window yet: taken once there is a picture.
    EXPECT_TRUE(pumpUntil([&] { return !saveSnapshot(window(), "MenuPanel-" + snapshot).empty(); }))
        << "no picture of the panel for " << snapshot;
  }

  std::vector<MenuAction> acts;
  // frame_ was built around *panel_, so frame_ is reset first and panel_ last.
  void TearDown() override {
    frame_.reset();
    window_.reset();
    panel_.reset();
  }
  // Made once GTK is up.
  std::unique_ptr<Gtk::Window> window_;
  std::unique_ptr<MenuPanel> panel_;
  std::unique_ptr<FixedWidth> frame_;
  // These accessors dereference without a check and are valid only after SetUp got past the skip.
  MenuPanel& panel() { return *panel_; }
  Gtk::Window& window() { return *window_; }
};

TEST_F(MenuPanelTest, IdleClicksSendOneActionEachAndTheSourceListFolds) {
  MenuPanelState state;
  // permissionsReady false brings up the banner whose Check button is pressed below.
  state.permissionsReady = false;
  // A configured cloud with an email gives the panel its Sign out button.
  state.cloudConfigured = true;
  state.email = "ada@example.org";
  panel().render(state);
  ASSERT_TRUE(showAndWait(window()));
  EXPECT_EQ(window().get_width(), 320);
  EXPECT_FALSE(saveSnapshot(window(), "MenuPanel-idle").empty());

  EXPECT_TRUE(press("Folder"));
  EXPECT_EQ(acts.back(), Kind::openFolder);
  EXPECT_TRUE(press("Record"));
  EXPECT_EQ(acts.back(), Kind::record);
  EXPECT_TRUE(press("Check"));  // the banner's button
  EXPECT_EQ(acts.back(), Kind::checkPermissions);
  EXPECT_TRUE(press("Sign out"));
  EXPECT_EQ(acts.back(), Kind::signOut);

  // Unfolding asks for the apps once.
  acts.clear();
  EXPECT_TRUE(press("Record audio from"));
  // The vector is built from a Kind, so it holds just the one refreshApps action.
  EXPECT_EQ(acts, std::vector<MenuAction>{Kind::refreshApps});
  // The list counts as unfolded once its "All system audio" entry can be clicked.
  ASSERT_TRUE(pumpUntil([&] { return panel().clickable("All system audio") != nullptr; }));
  EXPECT_TRUE(panel().sourceListOpen());
  // The list arrives.
  state.apps = {AudioApp{"org.mozilla.firefox", "Firefox", {4}, true},
                AudioApp{"spotify", "Spotify", {5}, false}};
  show(state, "sources");

  // Folding by the header sends nothing.
  Gtk::Widget* header = panel().clickable("Record audio from");
  ASSERT_TRUE(click(*header));
  ASSERT_TRUE(pumpUntil([&] { return !panel().sourceListOpen(); }));
  pumpFor(100ms);
  // Only the refreshApps from unfolding is here, because folding by the header added no action.
  EXPECT_EQ(acts.size(), 1u);
  EXPECT_EQ(panel().clickable("Firefox"), nullptr);

  // Choosing sends chooseSource and folds the list.
  EXPECT_TRUE(press("Record audio from"));
  ASSERT_TRUE(pumpUntil([&] { return panel().clickable("Firefox") != nullptr; }));
  EXPECT_TRUE(press("Firefox"));
  EXPECT_EQ(acts.back(),
            MenuAction::chooseSource(AudioSource::app("org.mozilla.firefox", "Firefox")));
  EXPECT_TRUE(pumpUntil([&] { return !panel().sourceListOpen(); }));
  // The refreshApps from each unfold plus chooseSource: 1 + 1 + 1.
  EXPECT_EQ(acts.size(), 3u);
}

TEST_F(MenuPanelTest, MetersAndTimeUpdateInPlace) {
  MenuPanelState state;
  state.session = RecordingSession::Recording{"/r/2026-12-10-205150", t0};
  state.now = t0 + std::chrono::seconds(62);
  state.recordingSource = AudioSource::app("org.mozilla.firefox", "Firefox");
  state.mic.level = 0.1;
  panel().render(state);
  ASSERT_TRUE(showAndWait(window()));
  EXPECT_FALSE(saveSnapshot(window(), "MenuPanel-recording").empty());

  // rebuilds counts full layout rebuilds, and level or clock changes must leave it unchanged.
  const int rebuilds = panel().rebuilds();
  ASSERT_EQ(panel().meters().size(), 2u);
  // The pointer is kept to prove below that the same row widget is updated, not replaced.
  const TrackMeterRow* mic = panel().meters()[0];
  // Ten snapshots a second, as the session's meter loop sends them.
  for (int i = 1; i <= 10; ++i) {
    // After ten steps the mic is 0.1*10 = 1.0 and the system is 1.0 - 1.0, which floating point
    // may leave a hair off zero, hence EXPECT_NEAR.
    state.mic.level = 0.1 * i;
    state.system.level = 1.0 - 0.1 * i;
    state.now += std::chrono::milliseconds(100);
    panel().render(state);
    pumpFor(100ms);
  }
  EXPECT_EQ(panel().rebuilds(), rebuilds);
  EXPECT_EQ(panel().meters()[0], mic);  // the same widgets
  EXPECT_DOUBLE_EQ(panel().meters()[0]->meter().level(), 1.0);
  EXPECT_NEAR(panel().meters()[1]->meter().level(), 0.0, 1e-9);
  // 62 s plus ten 100 ms steps is 63 s, shown as 01:03.
  EXPECT_EQ(panel().elapsedLabel()->get_text(), "01:03");
  EXPECT_TRUE(press("Stop"));
  EXPECT_EQ(acts.back(), Kind::stop);

  // A silent system track changes the layout: a banner and the warning look.
  state.systemSilent = true;
  show(state, "recording-silent");
  // The layout change costs exactly one rebuild.
  EXPECT_EQ(panel().rebuilds(), rebuilds + 1);
  EXPECT_EQ(panel().meters()[1]->meter().tint(), Design::warn);
  EXPECT_TRUE(press("Check"));
  EXPECT_EQ(acts.back(), Kind::checkPermissions);
}

TEST_F(MenuPanelTest, ProcessingAndFailures) {
  MenuPanelState state;
  state.session = RecordingSession::Processing{"/r/a", "Mixing tracks"};
  state.hasNotes = true;
  state.canUpload = true;
  state.consentCount = 1;
  state.pendingCount = 3;
  state.update = "1.4.0";
  panel().render(state);
  ASSERT_TRUE(showAndWait(window()));
  EXPECT_FALSE(saveSnapshot(window(), "MenuPanel-processing").empty());
  // pendingCount 3 gives this label, and update "1.4.0" gives the next one.
  EXPECT_TRUE(press("Retry 3 uploads"));
  EXPECT_EQ(acts.back(), Kind::retryPending);
  EXPECT_TRUE(press("Update to 1.4.0"));
  EXPECT_EQ(acts.back(), Kind::update);

  // A fresh state, so the notes, uploads and update do not carry over.
  state = MenuPanelState{};
  state.session = RecordingSession::ProcessingFailed{
      "/r/a", "The track files hold no audio, and this message is long enough to wrap"};
  show(state, "processing-failed");
  EXPECT_TRUE(press("Process again"));
  EXPECT_EQ(acts.back(), Kind::reprocess);
  EXPECT_TRUE(press("Record a new one"));
  EXPECT_EQ(acts.back(), Kind::recordNew);

  // Long names shorten; the panel keeps its width.
  state.apps = {AudioApp{"long", std::string(120, 'W'), {1}, true}};
  state.source = AudioSource::app("long", std::string(120, 'W'));
  state.cloudConfigured = true;
  state.email = std::string(80, 'e') + "@example.org";
  state.session = RecordingSession::Idle{};
  show(state, "long-names");
  EXPECT_EQ(window().get_width(), 320);

  state.session = RecordingSession::StartFailed{"No microphone was found"};
  show(state, "start-failed");
  EXPECT_TRUE(press("Retry"));
  EXPECT_EQ(acts.back(), Kind::retryStart);
  EXPECT_TRUE(press("Quit"));
  EXPECT_EQ(acts.back(), Kind::quit);
}

TEST_F(MenuPanelTest, TheWarningBannerFadesInAndOutWhileTheRecordingGoesOn) {
  MenuPanelState state;
  state.session = RecordingSession::Recording{"/r/2026-12-10-205150", t0};
  state.now = t0 + std::chrono::seconds(12);
  panel().render(state);
  ASSERT_TRUE(showAndWait(window()));
  // No banner exists while system audio is heard.
  EXPECT_EQ(panel().warningFade(), nullptr);

  // Silent: the banner comes in fading, over 0.2 s.
  state.systemSilent = true;
  panel().render(state);
  Gtk::Revealer* fade = panel().warningFade();
  ASSERT_NE(fade, nullptr);
  EXPECT_EQ(fade->get_transition_type(), Gtk::RevealerTransitionType::CROSSFADE);
  // 200 ms matches the 0.2 s fade.
  EXPECT_EQ(fade->get_transition_duration(), 200u);
  EXPECT_TRUE(pumpUntil([&] { return fade->get_reveal_child(); }));
  // The 20 s limit gives a loaded machine time to finish the transition.
  EXPECT_TRUE(pumpUntil([&] { return fade->get_child_revealed(); }, 20s));
  EXPECT_NE(panel().clickable("Check"), nullptr);

  // Sound again: the same banner fades out where it stood, above Stop, then goes.
  state.systemSilent = false;
  panel().render(state);
  // The same revealer is reused, not recreated, so it fades out where it stood.
  ASSERT_EQ(panel().warningFade(), fade);
  EXPECT_FALSE(fade->get_reveal_child());
  Gtk::Widget* stop = panel().clickable("Stop");
  ASSERT_NE(stop, nullptr);
  // The banner sits directly before the container that holds Stop.
  EXPECT_EQ(fade->get_next_sibling(), stop->get_parent());
  EXPECT_FALSE(saveSnapshot(window(), "MenuPanel-banner-fading-out").empty());
  // Once the fade is done the panel drops the banner, and warningFade returns null.
  EXPECT_TRUE(pumpUntil([&] { return panel().warningFade() == nullptr; }, 20s));
  // The window takes its smaller height before the next click lands.
  const int height = window().get_height();
  // The wait result is not checked, since the height may already have changed; the 200 ms after it
  // lets the layout settle so the click hits Stop.
  pumpUntil([&] { return window().get_height() != height; }, 500ms);
  pumpFor(200ms);
  EXPECT_TRUE(press("Stop"));
  EXPECT_EQ(acts.back(), Kind::stop);
}

}  // namespace
}  // namespace quill::desktop
