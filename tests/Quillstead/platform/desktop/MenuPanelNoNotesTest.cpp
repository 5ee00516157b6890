// The panel's words in the language of VELTO_LANG, on a desktop with no file manager and no web
// browser: a meeting that nothing could process, its folder that nothing opens, and the counted
// rows for one and for several. Pictured for a reader, read over the accessibility bus, and
// pressed by real clicks on the translated texts.
#include "platform/desktop/MenuPanel.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../../TempFolder.h"
#include "core/L10n.h"
#include "platform/desktop/DesktopAlertAsker.h"
#include "platform/desktop/DesktopSystem.h"
#include "ui/AccessibleTree.h"
#include "ui/UiTest.h"

namespace quill::desktop {
namespace {

using namespace uitest;
using Kind = MenuAction::Kind;

std::string language() { return std::getenv("VELTO_LANG") ? std::getenv("VELTO_LANG") : "en"; }

// The accessible names of everything the process shows, as a screen reader reads them.
std::vector<std::string> accessibleNames() {
  std::string error;
  const auto app = readAccessibleTree(::getpid(), error);
  if (!app) {
    ADD_FAILURE() << "the accessibility bus cannot be read: " << error;
    return {};
  }
  std::vector<std::string> names;
  app->walk([&](const AccessibleNode& node, const std::string&) {
    if (!node.name.empty()) names.push_back(node.name);
  });
  return names;
}

bool reads(const std::vector<std::string>& names, const std::string& text) {
  return std::find(names.begin(), names.end(), text) != names.end();
}

class NO_NOTES_SUITE : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!initGtk()) GTEST_SKIP() << "no display";
    panel_ = std::make_unique<MenuPanel>([this](const MenuAction& a) { act(a); });
    frame_ = std::make_unique<FixedWidth>(*panel_, 320);
    window_ = std::make_unique<Gtk::Window>();
    window_->set_title("Velto");
    window_->set_resizable(false);
    window_->set_child(*frame_);
  }
  void TearDown() override {
    window_.reset();
    frame_.reset();
    panel_.reset();
  }

  // What the menu does with the panel's commands, down to the desktop for the folder.
  void act(const MenuAction& action) {
    acts.push_back(action);
    if (action == Kind::openFolder) system.openFolder(folder);
  }
  bool press(const std::string& text, Kind kind) {
    SCOPED_TRACE(text);
    Gtk::Widget* widget = panel_->clickable(text);
    if (!widget) {
      ADD_FAILURE() << "nothing shows " << text;
      return false;
    }
    const std::size_t before = acts.size();
    if (!click(*widget) || !pumpUntil([&] { return acts.size() > before; })) return false;
    return acts.back() == kind;
  }

  testing::TempFolder home;
  std::filesystem::path folder = home / "2026-12-10-205150";
  std::shared_ptr<DesktopAlertAsker> alert = std::make_shared<DesktopAlertAsker>();
  DesktopSystem system{[] {}, "/bin/false", alert};
  std::vector<MenuAction> acts;
  std::unique_ptr<MenuPanel> panel_;
  std::unique_ptr<FixedWidth> frame_;
  std::unique_ptr<Gtk::Window> window_;
};

TEST_F(NO_NOTES_SUITE, SaysWhereTheRecordingIsAndWhatToDoWhenNothingOpensItsFolder) {
  std::filesystem::create_directories(folder);
  MenuPanelState state;
  state.session = RecordingSession::ProcessingFailed{
      "/home/ada/.local/share/Quillstead/recordings/2026-12-10-205150",
      tr("Notes need a web service configuration in %@ or the processing script in %@",
         "~/.config/Quillstead/web-config.json",
         "~/.local/share/Quillstead/pipeline/process_meeting.py"),
      true};
  state.configProblem = tr("The web service configuration %@ cannot be used: %@",
                           "~/.config/Quillstead/web-config.json", tr("it has no key entry"));
  panel_->render(state);
  ASSERT_TRUE(showAndWait(*window_));
  pumpFor(300ms);
  EXPECT_FALSE(saveSnapshot(*window_, "MenuPanel-no-notes-" + language()).empty());
  if (language() != "en") {
    EXPECT_NE(tr("Open folder"), "Open folder") << "the tables were not found";
  }
  EXPECT_EQ(window_->get_width(), 320) << "long paths wrap inside the panel";

  // Nothing on this desktop opens a folder: the person reads so, and where the folder is.
  ASSERT_TRUE(press(tr("Open folder"), Kind::openFolder));
  ASSERT_TRUE(pumpUntil([&] { return alert->window() && alert->window()->get_mapped(); }))
      << "the folder that nothing opened was not told";
  const Question told = DesktopSystem::cannotOpenFolder(folder);
  EXPECT_NE(told.info.find(folder.string()), std::string::npos) << told.info;
  pumpFor(300ms);
  EXPECT_FALSE(saveSnapshot(*alert->window(), "MenuPanel-no-file-manager-" + language()).empty());
  const auto names = accessibleNames();
  EXPECT_TRUE(reads(names, told.message)) << "a screen reader does not read " << told.message;
  EXPECT_TRUE(reads(names, told.info)) << "a screen reader does not read " << told.info;

  // Another failure while the alert is up adds no second alert; OK closes it.
  Gtk::Window* first = alert->window();
  system.openFolder(folder);
  pumpFor(100ms);
  EXPECT_EQ(alert->window(), first);
  Gtk::Button* ok = alert->button(0);
  ASSERT_TRUE(ok);
  EXPECT_EQ(std::string(ok->get_label()), tr("OK"));
  ASSERT_TRUE(clickUntil(*ok, [&] { return alert->window() == nullptr; }));

  EXPECT_TRUE(press(tr("Process again"), Kind::reprocess));
  // The next meeting starts from here too.
  EXPECT_TRUE(press(tr("Record a new one"), Kind::recordNew));
}

// A run of the script that failed, and a meeting that a quit left without notes: the panel says
// so in this language, names the log by its whole path however deep the data home lies, and
// keeps to its width; every button answers a real click.
TEST_F(NO_NOTES_SUITE, SaysWhatBecameOfTheNotesAndWhereTheScriptsOutputIs) {
  const std::string deep =
      "/home/ada/" + std::string(60, 'x') + "/Quillstead/recordings/" + "2026-12-10-205150";
  const std::string log = deep + "/pipeline.log";
  MenuPanelState state;
  state.session = RecordingSession::ProcessingFailed{deep, "PIPE_FAILED no speech key", false, log};
  panel_->render(state);
  ASSERT_TRUE(showAndWait(*window_));
  pumpFor(300ms);
  EXPECT_FALSE(saveSnapshot(*window_, "MenuPanel-script-failed-" + language()).empty());
  EXPECT_EQ(window_->get_width(), 320) << "the log's path wraps inside the panel";
  auto names = accessibleNames();
  const std::string where = tr("The processing script's output is in %@", log);
  EXPECT_TRUE(reads(names, where)) << "a screen reader does not read " << where;
  EXPECT_TRUE(reads(names, tr("Notes were not finished, the recording is still here: %@",
                              "PIPE_FAILED no speech key")));
  EXPECT_TRUE(press(tr("Open folder"), Kind::openFolder));
  ASSERT_TRUE(pumpUntil([&] { return alert->window() && alert->window()->get_mapped(); }));
  ASSERT_TRUE(clickUntil(*alert->button(0), [&] { return alert->window() == nullptr; }));
  EXPECT_TRUE(press(tr("Process again"), Kind::reprocess));
  EXPECT_TRUE(press(tr("Record a new one"), Kind::recordNew));

  for (const std::string& why :
       {tr("Velto ended before the notes were made"),
        tr("The recording was interrupted when Velto ended, before the notes were made")}) {
    SCOPED_TRACE(why);
    state.session = RecordingSession::ProcessingFailed{deep, why};
    panel_->render(state);
    pumpFor(300ms);
    EXPECT_EQ(window_->get_width(), 320);
    names = accessibleNames();
    EXPECT_TRUE(reads(names, tr("Notes were not finished, the recording is still here: %@", why)));
    EXPECT_FALSE(panel_->clickable(tr("Open folder")));
    EXPECT_TRUE(press(tr("Process again"), Kind::reprocess));
  }
  EXPECT_FALSE(saveSnapshot(*window_, "MenuPanel-left-without-notes-" + language()).empty());
}

// Each counted row in this language, for one and for several, as the panel shows it.
struct Counted {
  std::string waiting1, retry1, waiting3, retry3, notes;
};

const std::map<std::string, Counted>& expectedTexts() {
  static const std::map<std::string, Counted> texts{
      {"en",
       {"1 waiting for your upload decision", "Retry 1 upload",
        "3 waiting for your upload decision", "Retry 3 uploads", "Notes"}},
      {"es",
       {"1 reunión espera que decidas si subirla", "Reintentar 1 subida",
        "3 reuniones esperan que decidas si subirlas", "Reintentar 3 subidas", "Notas"}},
      {"ja",
       {"1 件がアップロードの判断待ち", "1 件のアップロードを再試行",
        "3 件がアップロードの判断待ち", "3 件のアップロードを再試行", "議事録"}},
      {"zh-Hans",
       {"1 场会议等你决定是否上传", "重新上传 1 场会议", "3 场会议等你决定是否上传",
        "重新上传 3 场会议", "纪要"}},
      {"zh-Hant",
       {"1 場會議等你決定是否上傳", "重新上傳 1 場會議", "3 場會議等你決定是否上傳",
        "重新上傳 3 場會議", "紀要"}},
  };
  return texts;
}

TEST_F(NO_NOTES_SUITE, CountedRowsReadRightForOneAndForSeveral) {
  const auto found = expectedTexts().find(language());
  ASSERT_NE(found, expectedTexts().end()) << "no texts for " << language();
  const Counted& want = found->second;
  MenuPanelState state;
  state.hasNotes = true;
  state.canUpload = true;
  state.cloudConfigured = true;
  state.email = "ada@example.org";
  state.consentCount = 1;
  state.pendingCount = 1;
  panel_->render(state);
  ASSERT_TRUE(showAndWait(*window_));

  struct Step {
    std::int64_t count;
    std::string waiting, retry;
  };
  for (const Step& step :
       {Step{1, want.waiting1, want.retry1}, Step{3, want.waiting3, want.retry3}}) {
    SCOPED_TRACE(step.count);
    state.consentCount = state.pendingCount = step.count;
    panel_->render(state);
    pumpFor(300ms);
    EXPECT_FALSE(
        saveSnapshot(*window_, "MenuPanel-counts-" + std::to_string(step.count) + "-" + language())
            .empty());
    const auto names = accessibleNames();
    for (const std::string& text : {step.waiting, step.retry, want.notes}) {
      EXPECT_TRUE(reads(names, text)) << "a screen reader does not read " << text;
    }
    EXPECT_TRUE(press(step.waiting, Kind::askConsent));
    EXPECT_TRUE(press(step.retry, Kind::retryPending));
  }
  EXPECT_TRUE(press(want.notes, Kind::openNotes));
}

}  // namespace
}  // namespace quill::desktop
