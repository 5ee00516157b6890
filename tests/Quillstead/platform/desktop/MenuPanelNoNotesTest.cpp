// The panel's words for a meeting that nothing could process, in the language of VELTO_LANG:
// pictured for a reader, and pressed by a real click on the translated button.
#include "platform/desktop/MenuPanel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/L10n.h"
#include "ui/UiTest.h"

namespace quill::desktop {
namespace {

using namespace uitest;
using Kind = MenuAction::Kind;

TEST(NO_NOTES_SUITE, SaysWhereTheRecordingIsAndOpensItsFolder) {
  if (!initGtk()) GTEST_SKIP() << "no display";
  const std::string language = std::getenv("VELTO_LANG") ? std::getenv("VELTO_LANG") : "en";
  std::vector<MenuAction> acts;
  MenuPanel panel([&](const MenuAction& a) { acts.push_back(a); });
  FixedWidth frame(panel, 320);
  Gtk::Window window;
  window.set_title("Velto");
  window.set_resizable(false);
  window.set_child(frame);

  MenuPanelState state;
  state.session = RecordingSession::ProcessingFailed{
      "/home/ada/.local/share/Quillstead/recordings/2026-12-10-205150",
      tr("Notes need a web service configuration in %@ or the processing script in %@",
         "~/.config/Quillstead/web-config.json",
         "~/.local/share/Quillstead/pipeline/process_meeting.py"),
      true};
  state.configProblem = tr("The web service configuration %@ cannot be used: %@",
                           "~/.config/Quillstead/web-config.json", tr("it has no key entry"));
  panel.render(state);
  ASSERT_TRUE(showAndWait(window));
  pumpFor(300ms);
  EXPECT_FALSE(saveSnapshot(window, "MenuPanel-no-notes-" + language).empty());
  if (language != "en") {
    EXPECT_NE(tr("Open folder"), "Open folder") << "the tables were not found";
  }
  EXPECT_EQ(window.get_width(), 320) << "long paths wrap inside the panel";

  for (const auto& [text, kind] : {std::pair{tr("Open folder"), Kind::openFolder},
                                   std::pair{tr("Process again"), Kind::reprocess}}) {
    SCOPED_TRACE(text);
    Gtk::Widget* button = panel.clickable(text);
    ASSERT_TRUE(button) << "nothing shows " << text;
    const std::size_t before = acts.size();
    ASSERT_TRUE(click(*button));
    ASSERT_TRUE(pumpUntil([&] { return acts.size() > before; }, 20s));
    EXPECT_EQ(acts.back(), kind);
  }
}

}  // namespace
}  // namespace quill::desktop
