// The installed app's notices, as the desktop's notification server receives them, in the
// language the app speaks: the one VELTO_LANG pins, whatever the locale says (C, or none at all),
// else the locale's. A meeting is recorded with nothing set up for notes (the recording-saved
// notice), the README's script is put in place, and Process again makes the notes (the
// notes-ready notice). Every press is a real XTest event.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../../TempFolder.h"
#include "AppInterrupted.h"
#include "dbus/FakeNotificationServer.h"
#include "ui/UiTest.h"

namespace quill {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::writeText;

// How the person started the app, and the language its notices must speak.
struct Launch {
  std::optional<std::string> pinned;  // VELTO_LANG
  std::optional<std::string> lang;    // LANG; none: unset, as are LC_ALL, LC_MESSAGES, LANGUAGE
  std::string speaks;
};
const std::map<std::string, Launch> launches{
    {"ja_C", {"ja", "C.UTF-8", "ja"}},
    {"ja_unset", {"ja", std::nullopt, "ja"}},
    {"es_C", {"es", "C.UTF-8", "es"}},
    {"es_unset", {"es", std::nullopt, "es"}},
    {"zhHans_C", {"zh-Hans", "C.UTF-8", "zh-Hans"}},
    {"zhHans_unset", {"zh-Hans", std::nullopt, "zh-Hans"}},
    // English pinned over a Japanese locale, and a Japanese locale with nothing pinned.
    {"en_overJapanese", {"en", "ja_JP.UTF-8", "en"}},
    {"unpinned_japanese", {std::nullopt, "ja_JP.UTF-8", "ja"}},
};

// What each notice says in a language: its title, the start of its body, and its buttons.
struct NoticeWords {
  std::string saved, savedIn;  // the recording-saved notice
  std::string ready, length;   // the notes-ready notice; the body's first count, for 1 minute
  std::string view, dismiss;
};
const std::map<std::string, NoticeWords> noticeWords{
    {"en",
     {"Recording saved, no notes yet", "The recording is in ", "Full version ready",
      "Recording 1 min", "View", "Dismiss"}},
    {"es",
     {"Grabación guardada, aún sin notas", "La grabación está en ", "Versión completa lista",
      "Grabación 1 min", "Ver", "Descartar"}},
    {"ja",
     {"録音を保存しました。議事録はまだありません", "録音は ", "完全版ができました", "録音 1 分",
      "表示", "閉じる"}},
    {"zh-Hans", {"录音已保存，还没有纪要", "录音在 ", "完整版好了", "录音 1 分", "查看", "忽略"}},
};

class AppNotices : public testing::AppInterrupted {
 protected:
  void SetUp() override {
    snapshotPrefix_ = "AppNotices";
    AppInterrupted::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(uitest::pumpUntil([&] { return notices_.owned(); }, 10s))
        << "the test's notification server has no name on the bus";
  }

  const Launch& how() const { return launches.at(GetParam()); }
  std::optional<std::string> pinnedLanguage() const override { return how().pinned; }
  std::string speaks() const override { return how().speaks; }
  std::vector<std::string> environment() const override {
    auto env = testing::appEnvironment(home_.path(),
                                       {"LANG=", "LC_ALL=", "LC_MESSAGES=", "LANGUAGE="}, data_);
    if (how().lang) env.push_back("LANG=" + *how().lang);
    return env;
  }

  // The first notice whose title is `title`, once the server has one.
  std::optional<test::FakeNotificationServer::Notice> notice(const std::string& title) {
    std::optional<test::FakeNotificationServer::Notice> found;
    uitest::pumpUntil(
        [&] {
          for (const auto& n : notices_.notices())
            if (n.summary == title) found = n;
          return found.has_value();
        },
        60s);
    return found;
  }
  ::testing::AssertionResult received(const std::string& title) {
    if (notice(title)) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure() << "no notice titled \"" << title << "\"; had:";
    for (const auto& n : notices_.notices()) failure << "\n  \"" << n.summary << "\": " << n.body;
    return failure << "\n" << appLog();
  }
  // The titles of a notice's buttons, the click on the notice itself (untitled) left out.
  static std::vector<std::string> buttons(const test::FakeNotificationServer::Notice& n) {
    std::vector<std::string> titles;
    for (const auto& [key, title] : n.actions)
      if (!title.empty()) titles.push_back(title);
    return titles;
  }

  test::FakeNotificationServer notices_;
};

TEST_P(AppNotices, SpeakTheAppsLanguage) {
  const NoticeWords& words = noticeWords.at(how().speaks);
  unsigned long notes = 0, panel = 0;
  const auto folder = recordAndStop(notes, panel, "saved");
  ASSERT_TRUE(folder);

  ASSERT_TRUE(received(words.saved));
  const auto saved = *notice(words.saved);
  // Under the meeting's name, where it is kept.
  EXPECT_EQ(
      saved.body.rfind(folder->filename().string() + "\n" + words.savedIn + folder->string(), 0),
      0u)
      << saved.body;
  EXPECT_EQ(buttons(saved), (std::vector<std::string>{words.view, words.dismiss}));

  // The script in place, the panel brought forward by a second launch offers Process again as
  // its dark button.
  writeText(data_ / "Quillstead/pipeline/process_meeting.py", testing::readmeScript());
  ASSERT_TRUE(launchAgain());
  ASSERT_TRUE(uitest::pumpUntil(
      [&] {
        return appLog().find("what " + folder->filename().string() + " needs has changed") !=
               std::string::npos;
      },
      30s))
      << appLog();
  ASSERT_TRUE(pressInPanel(panel, "Process again", "panel-process-again"));
  ASSERT_TRUE(received(words.ready));
  const auto ready = *notice(words.ready);
  EXPECT_NE(ready.body.find(words.length), std::string::npos) << ready.body;
  EXPECT_EQ(buttons(ready), (std::vector<std::string>{words.view, words.dismiss}));
  EXPECT_EQ(quitAndWait(), 0) << appLog();
}

INSTANTIATE_TEST_SUITE_P(Launches, AppNotices,
                         ::testing::Values("ja_C", "ja_unset", "es_C", "es_unset", "zhHans_C",
                                           "zhHans_unset", "en_overJapanese", "unpinned_japanese"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace quill
