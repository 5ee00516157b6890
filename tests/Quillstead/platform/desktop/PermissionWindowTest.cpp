#include "platform/desktop/PermissionWindow.h"

#include <gtest/gtest.h>

#include <glib.h>
#include <gtkmm/button.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "../../recording/Tone.h"
#include "TestServices.h"
#include "cloud/CloudFolderProcessing.h"
#include "core/UserDefaults.h"
#include "permissions/SystemPermissions.h"
#include "platform/audiofile/CafTrackFiles.h"
#include "platform/audiofile/FfmpegMixEngine.h"
#include "platform/desktop/PermissionWindowView.h"
#include "platform/desktop/Trash.h"
#include "platform/desktop/WindowActivation.h"
#include "platform/pulse/PulseDefaultSourceWatch.h"
#include "platform/pulse/PulseSoundServer.h"
#include "recording/AudioMixer.h"
#include "recording/CaptureRecorders.h"
#include "recording/RecordingSession.h"
#include "ui/UiTest.h"

namespace quill::desktop {
namespace {

namespace fs = std::filesystem;
using namespace uitest;
using testing::Tone;

Task<void> offer(std::vector<fs::path>* offers, fs::path folder) {
  offers->push_back(std::move(folder));
  co_return;
}

// A real click on the window's button `label` once it takes presses: the page is built anew when
// what it offers changes (a Test that the microphone's state enables, say), and the button with it.
bool pressButton(PermissionWindowView& view, const std::string& label) {
  StyledButton* button = nullptr;
  if (!pumpUntil([&] {
        button = view.button(label);
        return button && button->get_mapped() && button->is_sensitive();
      }))
    return false;
  return click(*button);
}

int ourWindows() {
  GListModel* toplevels = gtk_window_get_toplevels();
  int n = 0;
  for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
    auto* w = static_cast<GtkWindow*>(g_list_model_get_item(toplevels, i));
    if (gtk_widget_get_visible(GTK_WIDGET(w))) ++n;
    g_object_unref(w);
  }
  return n;
}

bool shows(PermissionWindowView& view, const std::string& text) {
  const auto texts = view.texts();
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}
long showings(PermissionWindowView& view, const std::string& text) {
  const auto texts = view.texts();
  return std::count(texts.begin(), texts.end(), text);
}

// The whole road: the real window pressed with XTest, the real session recording tones from
// the private sound server, the real mixer, the real Trash.
struct Rig {
  // One folder per process: both sound servers' passes run this test at the same time.
  fs::path home = fs::path(g_get_user_data_dir()) /
                  ("permission-window-test-" + std::to_string(::getpid()));
  std::shared_ptr<SoundServer> server = makePulseSoundServer("Quillstead permission window test");
  CaptureRecorders recorders{server, makeCafTrackFiles()};
  MemoryDefaults defaults;
  SystemPermissions permissions{makePulseDefaultSourceWatch("Quillstead permission window test"),
                                &defaults};
  WindowActivation activation;
  PermissionCenter center{permissions, &activation};
  std::unique_ptr<MixEngine> engine = makeFfmpegMixEngine();
  AudioMixer mixer{*engine};
  CloudFolderProcessing processing{{}, defaults, mixer};
  RecordingSession session{
      {SystemClock::shared(), recorders, permissions, processing, home / "recordings"}};
  std::vector<fs::path> offers;
  std::vector<PermissionKind> settings;
  PermissionWindow window{
      {SystemClock::shared(), defaults, &activation,
       PermissionFlow::Hooks{{},
                             [](const fs::path& folder) { moveToTrash(folder); },
                             [this](PermissionKind kind) { settings.push_back(kind); },
                             [](RecordingSession&) {}}}};

  Rig() {
    std::error_code ec;
    fs::remove_all(home, ec);
    fs::create_directories(home, ec);
  }
  ~Rig() {
    std::error_code ec;
    fs::remove_all(home, ec);
  }
  void show() {
    window.show(center, session, [this](fs::path folder) { return offer(&offers, folder); });
  }
  PermissionFlow::Phase phase() const { return *window.flow()->phase; }
  template <class P>
  bool in() const {
    return window.flow() && std::holds_alternative<P>(*window.flow()->phase);
  }
  std::optional<fs::path> recording() const {
    const auto* r = std::get_if<RecordingSession::Recording>(&*session.state);
    if (!r) return std::nullopt;
    return r->folder;
  }
};

class PermissionWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!initGtk()) GTEST_SKIP() << "no display";
    QUILL_SKIP_WITHOUT(testing::haveSoundServer(), "no private sound server");
  }
};

TEST_F(PermissionWindowTest, TonesOnBothTracksPassTheTest) {
  Rig rig;
  Tone system(rig.home, "quill_sink", 440);
  Tone voice(rig.home, "virtual_mic", 660);
  ASSERT_TRUE(system.playing() && voice.playing());

  const int before = ourWindows();
  rig.show();
  ASSERT_TRUE(rig.window.isOpen());
  Gtk::Window& window = *rig.window.window();
  ASSERT_TRUE(showAndWait(window));
  PermissionWindowView& view = *rig.window.view();
  EXPECT_EQ(*rig.center.microphone, PermissionStatus::granted);
  EXPECT_TRUE(shows(view, "Known after a test recording"));
  EXPECT_EQ(showings(view, "Allowed"), 1) << "the microphone alone";
  saveSnapshot(window, "permission-window-ready");

  // A second show keeps the one window and its flow.
  PermissionFlow* flow = rig.window.flow();
  rig.show();
  pumpFor(std::chrono::milliseconds(100));
  EXPECT_EQ(rig.window.window(), &window);
  EXPECT_EQ(rig.window.flow(), flow);
  EXPECT_EQ(ourWindows(), before + 1);

  ASSERT_TRUE(pressButton(view, "Test"));
  ASSERT_TRUE(pumpUntil([&] { return rig.in<PermissionFlow::Testing>(); }));
  const fs::path folder = *rig.recording();
  pumpFor(std::chrono::milliseconds(2500));
  EXPECT_EQ(rig.window.view()->meters().size(), 2u);
  saveSnapshot(window, "permission-window-testing");
  // The moment the result shows, the System audio row shows what the test proved.
  std::optional<bool> heardWhenPassed;
  auto watching = rig.window.flow()->phase.observe([&](const PermissionFlow::Phase& phase) {
    if (std::holds_alternative<PermissionFlow::Passed>(phase))
      heardWhenPassed = !shows(view, "Known after a test recording") &&
                        showings(view, "Allowed") == 2;
  });
  ASSERT_TRUE(
      pumpUntil([&] { return !rig.in<PermissionFlow::Testing>(); }, std::chrono::seconds(40)));
  ASSERT_TRUE(rig.in<PermissionFlow::Passed>());
  EXPECT_EQ(heardWhenPassed, true);
  EXPECT_EQ(*rig.center.systemAudio, PermissionStatus::granted);
  pumpFor(std::chrono::milliseconds(400));  // the new phase has faded in
  EXPECT_TRUE(shows(view, "Both tracks have sound"));
  EXPECT_FALSE(shows(view, "Known after a test recording"));
  EXPECT_EQ(showings(view, "Allowed"), 2);
  saveSnapshot(window, "permission-window-passed");
  EXPECT_EQ(rig.defaults.boolean("permissionTestPassed"), true);
  // Kept, processed like any meeting, and offered.
  ASSERT_TRUE(pumpUntil([&] { return !rig.offers.empty(); }, std::chrono::seconds(60)));
  EXPECT_EQ(rig.offers, std::vector<fs::path>{folder});
  EXPECT_TRUE(fs::exists(folder / "mix.m4a"));

  ASSERT_TRUE(pressButton(view, "Done"));
  ASSERT_TRUE(pumpUntil([&] { return !rig.window.isOpen(); }));
}

TEST_F(PermissionWindowTest, ClosingMidTestTrashesTheRecording) {
  Rig rig;
  Tone system(rig.home, "quill_sink", 440);
  Tone voice(rig.home, "virtual_mic", 660);
  rig.show();
  ASSERT_TRUE(showAndWait(*rig.window.window()));
  ASSERT_TRUE(pressButton(*rig.window.view(), "Test"));
  ASSERT_TRUE(pumpUntil([&] { return rig.recording().has_value(); }));
  const fs::path folder = *rig.recording();
  pumpFor(std::chrono::milliseconds(1000));
  ASSERT_TRUE(pressKey(*rig.window.window(), "Escape"));
  ASSERT_TRUE(pumpUntil([&] { return !rig.window.isOpen(); }));
  ASSERT_TRUE(pumpUntil([&] { return !fs::exists(folder); }));
  EXPECT_FALSE(rig.recording());
  EXPECT_TRUE(fs::exists(fs::path(g_get_user_data_dir()) / "Trash" / "files" / folder.filename()));
  EXPECT_TRUE(rig.offers.empty());
  EXPECT_FALSE(rig.defaults.has("permissionTestPassed"));

  // Reopened as a sheet on a main window: a new flow, ready. Stop after a second fails the
  // test and shows its problems.
  Gtk::Window main;
  main.set_title("Main window");
  main.set_default_size(640, 480);
  rig.window.parent = [&main] { return &main; };
  rig.show();
  ASSERT_TRUE(showAndWait(*rig.window.window()));
  EXPECT_EQ(rig.window.window()->get_transient_for(), &main);
  EXPECT_TRUE(rig.window.window()->get_modal());
  EXPECT_TRUE(main.get_visible());
  EXPECT_TRUE(rig.in<PermissionFlow::Ready>());
  // The sheet holds its parent alone: a window beside them, as the tray's panel is, answers a
  // real click while it is open.
  ASSERT_TRUE(main.has_group());
  EXPECT_EQ(rig.window.window()->get_group(), main.get_group());
  Gtk::Window beside;
  beside.set_title("Beside");
  Gtk::Button besideButton("Beside");
  int besidePresses = 0;
  besideButton.signal_clicked().connect([&] { ++besidePresses; });
  beside.set_child(besideButton);
  ASSERT_TRUE(showAndWait(beside));
  EXPECT_FALSE(beside.has_group());
  EXPECT_TRUE(clickUntil(besideButton, [&] { return besidePresses > 0; }));
  beside.set_visible(false);
  ASSERT_TRUE(pressButton(*rig.window.view(), "Test"));
  ASSERT_TRUE(pumpUntil([&] { return rig.in<PermissionFlow::Testing>(); }));
  pumpFor(std::chrono::milliseconds(1000));
  ASSERT_TRUE(pressButton(*rig.window.view(), "Stop"));
  ASSERT_TRUE(pumpUntil([&] { return rig.in<PermissionFlow::Failed>(); }));
  pumpFor(std::chrono::milliseconds(400));
  EXPECT_TRUE(shows(*rig.window.view(), "Mic picks up no voice"));
  saveSnapshot(*rig.window.window(), "permission-window-failed");
  // Shown again while open: the result is cleared, the window and flow stay.
  Gtk::Window* shown = rig.window.window();
  PermissionFlow* flow = rig.window.flow();
  rig.show();
  EXPECT_TRUE(rig.in<PermissionFlow::Ready>());
  EXPECT_EQ(rig.window.window(), shown);
  EXPECT_EQ(rig.window.flow(), flow);
  // The close button's request closes the sheet; the main window stays.
  gtk_window_close(rig.window.window()->gobj());
  ASSERT_TRUE(pumpUntil([&] { return !rig.window.isOpen(); }));
  EXPECT_TRUE(main.get_visible());
  EXPECT_FALSE(main.has_group()) << "back in the app's own group";
}

}  // namespace
}  // namespace quill::desktop
