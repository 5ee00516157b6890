/*
 * Checks how a completion notice is built: the language chosen from the page tag and the preferred
 * languages, the title, subtitle and body with counts, and the read of a finished full version
 * from a meeting folder's two_stage.json and web_row.json. It then drives CompletionNotifier
 * through a fake desktop service that records every request. The checks cover four things: action
 * labels are registered once per language, notices are posted under an id made from the folder,
 * each case where nothing is shown gets logged, and responses open only a valid folder through the
 * main context.
 */
#include "shell/CompletionNotice.h"

#include <gtest/gtest.h>

#include "../LogLines.h"
#include "../TempFolder.h"
#include "core/Runtime.h"
#include "shell/CompletionNotifier.h"

namespace quill {
namespace {

using testing::TempFolder;
using testing::writeText;

TEST(CompletionNotice, ChoosesTheLanguage) {
  struct Case {
    const char* name;
    std::optional<std::string> page;
    std::vector<std::string> preferred;
    std::string expected;
  };
  for (const Case& c : {
           // The page tag wins only when it names a table exactly, so ZH-HANT does not match and
           // neither does fr. Otherwise the first preferred language with a table is used, else
           // English. Chinese goes to zh-Hant for Hant, TW, HK and bare zh, and to zh-Hans for
           // Hans and SG.
           Case{"page ja over en-US", "ja", {"en-US"}, "ja"},
           Case{"page fr is no table", "fr", {"fr-FR", "de-DE"}, "en"},
           Case{"zh-Hant-TW", std::nullopt, {"zh-Hant-TW"}, "zh-Hant"},
           Case{"zh-HK", std::nullopt, {"zh-HK"}, "zh-Hant"},
           Case{"bare zh", std::nullopt, {"zh"}, "zh-Hant"},
           Case{"zh-Hans-CN", std::nullopt, {"zh-Hans-CN"}, "zh-Hans"},
           Case{"zh-SG", std::nullopt, {"zh-SG"}, "zh-Hans"},
           Case{"en-GB", std::nullopt, {"en-GB"}, "en"},
           Case{"pt-BR then es-MX", std::nullopt, {"pt-BR", "es-MX"}, "es"},
           Case{"page tag matched with case", "ZH-HANT", {"ja-JP"}, "ja"},
           Case{"nothing", std::nullopt, {}, "en"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CompletionNotice::locale(c.page, c.preferred), c.expected);
  }
}

TEST(CompletionNotice, BuildsTitleSubtitleAndCounts) {
  // The counts are seconds, notes characters and transcript characters. 720 s shows as 12 min, and
  // character counts get thousands separators.
  auto en = CompletionNotice::make("f", "Weekly sync", {720, 1234, 5678}, "en");
  EXPECT_EQ(en.title, "Full version ready");
  EXPECT_EQ(en.subtitle, "Weekly sync");
  EXPECT_EQ(en.body, "Recording 12 min \u00B7 Notes 1,234 chars \u00B7 Transcript 5,678 chars");
  EXPECT_EQ(en.view, "View");
  EXPECT_EQ(en.dismiss, "Dismiss");
  EXPECT_EQ(en.folder, "f");

  // Without a title, the subtitle is the language's untitled-meeting text.
  auto ja = CompletionNotice::make("f", std::nullopt, {60, 12, 3400}, "ja");
  EXPECT_EQ(ja.subtitle, "無題の会議");
  EXPECT_EQ(ja.body, "録音 1 分 \u00B7 議事録 12 字 \u00B7 文字起こし 3,400 字");
  // One character takes the singular where the language has one.
  EXPECT_EQ(CompletionNotice::make("f", std::nullopt, {60, 1, 2}, "en").body,
            "Recording 1 min \u00B7 Notes 1 char \u00B7 Transcript 2 chars");
  // Spanish takes the singular for one character and the plural for zero.
  EXPECT_EQ(CompletionNotice::make("f", std::nullopt, {60, 1, 0}, "es").body,
            "Grabación 1 min \u00B7 Notas 1 carácter \u00B7 Transcripción 0 caracteres");

  struct Minutes {
    std::int64_t seconds;
    const char* body;
  };
  // Minutes round half up and never drop below 1. So 29 s is 0.48, which rounds to 0 and then
  // becomes 1; 90 s is 1.5, giving 2; and 150 s is 2.5, giving 3.
  for (const Minutes& m : {Minutes{0, "Recording 1 min"}, Minutes{29, "Recording 1 min"},
                           Minutes{90, "Recording 2 min"}, Minutes{150, "Recording 3 min"}}) {
    SCOPED_TRACE(m.seconds);
    EXPECT_TRUE(CompletionNotice::make("f", "", {m.seconds, 0, 0}, "en").body.starts_with(m.body));
  }
  // Titles are trimmed of spaces and newlines, and one that is blank after trimming counts as
  // missing. A language without a table falls back to the English texts.
  EXPECT_EQ(CompletionNotice::make("f", "  Plan \n", {}, "en").subtitle, "Plan");
  EXPECT_EQ(CompletionNotice::make("f", "   ", {}, "zh-Hans").subtitle, "未命名会议");
  EXPECT_EQ(CompletionNotice::make("f", "x", {}, "fr").title, "Full version ready");
}

TEST(CompletionNotice, ReadsOnlyAFinishedFullVersion) {
  TempFolder home;
  struct Case {
    const char* name;
    std::optional<std::string> stage;
    std::optional<std::string> body;  // none: no notice
  };
  // 754.9 s is 12.58 min, shown as 13.
  const std::string done =
      R"({"notes_version":"full","refine":{"status":"done","counts":{"duration_sec":754.9,"notes_chars":2000,"transcript_chars":30000}}})";
  // A notice needs notes_version full, refine status done and a counts object. Inside that object,
  // a missing, non-numeric or out-of-range count reads as 0, and a duration of 0 still shows as 1
  // min. A number past any double makes the file unparseable, so no notice is made.
  for (const Case& c : {
           Case{"finished", done,
                "Recording 13 min \u00B7 Notes 2,000 chars \u00B7 Transcript 30,000 chars"},
           Case{"counts missing inside", R"({"notes_version":"full","refine":{"status":"done","counts":{}}})",
                "Recording 1 min \u00B7 Notes 0 chars \u00B7 Transcript 0 chars"},
           Case{"counts not numbers or past 64 bits",
                R"({"notes_version":"full","refine":{"status":"done","counts":{"duration_sec":"60","notes_chars":18446744073709551615,"transcript_chars":1e30}}})",
                "Recording 1 min \u00B7 Notes 0 chars \u00B7 Transcript 0 chars"},
           Case{"a number past any double is no JSON",
                R"({"notes_version":"full","refine":{"status":"done","counts":{"notes_chars":1e400}}})",
                std::nullopt},
           Case{"no counts", R"({"notes_version":"full","refine":{"status":"done"}})", std::nullopt},
           Case{"draft", R"({"notes_version":"draft","refine":{"status":"done","counts":{}}})",
                std::nullopt},
           Case{"refining", R"({"notes_version":"full","refine":{"status":"running","counts":{}}})",
                std::nullopt},
           Case{"not an object", "[1,2]", std::nullopt},
           Case{"missing file", std::nullopt, std::nullopt},
       }) {
    SCOPED_TRACE(c.name);
    // Each case gets its own folder named after it, and the notice's folder is that folder's name,
    // not its path.
    auto folder = home / c.name;
    std::filesystem::create_directories(folder);
    if (c.stage) writeText(folder / "two_stage.json", *c.stage);
    auto notice = CompletionNotice::from(folder, "en");
    if (!c.body) {
      EXPECT_FALSE(notice.has_value());
      continue;
    }
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ(notice->body, *c.body);
    EXPECT_EQ(notice->folder, c.name);
    EXPECT_EQ(notice->subtitle, "Untitled meeting");
  }
}

TEST(CompletionNotice, TakesTheTitleFromTheMeetingRow) {
  TempFolder home;
  auto folder = home / "2026-12-10-205150";
  // Here a duration of -1e300 also shows as 1 min, 2^64-1 notes read as 0, a quoted number reads
  // as 0, and the title comes from web_row.json, trimmed.
  writeText(folder / "two_stage.json",
            R"({"notes_version":"full","refine":{"status":"done","counts":{"duration_sec":-1e300,"notes_chars":18446744073709551615,"transcript_chars":"12"}}})");
  writeText(folder / "web_row.json", R"({"title":"  Design review\n"})");
  auto notice = CompletionNotice::from(folder, "en");
  ASSERT_TRUE(notice.has_value());
  EXPECT_EQ(notice->body, "Recording 1 min \u00B7 Notes 0 chars \u00B7 Transcript 0 chars");
  EXPECT_EQ(notice->subtitle, "Design review");
}

// Records what the notifier asked of the desktop.
struct FakeNotifications : NotificationService {
  std::vector<std::pair<std::string, std::string>> actions;
  std::vector<Notice> posted;
  // The outcome handed back to every post; tests set it before posting to choose how the desktop
  // answered.
  Outcome answer;
  void setActions(const std::string& view, const std::string& dismiss) override {
    actions.emplace_back(view, dismiss);
  }
  void post(const Notice& notice, std::function<void(Outcome)> done) override {
    posted.push_back(notice);
    // Answers inside post, so the notifier's callback has run by the time post returns.
    done(answer);
  }
};

TEST(CompletionNotifier, RegistersOncePerLanguageAndPosts) {
  FakeNotifications service;
  CompletionNotifier notifier(&service, true, {"en-US"});
  // Registering twice in the same language makes only one setActions call.
  notifier.registerActions();
  notifier.registerActions();
  ASSERT_EQ(service.actions.size(), 1u);
  EXPECT_EQ(service.actions[0], std::make_pair(std::string("View"), std::string("Dismiss")));

  // Changing the page language makes the next post register the translated labels again before the
  // notice goes out.
  notifier.pageLocale = "zh-Hant";
  notifier.post(CompletionNotice::make("2026-12-10-205150", "週會", {600, 1, 2}, "zh-Hant"));
  ASSERT_EQ(service.actions.size(), 2u);
  EXPECT_EQ(service.actions[1].first, "查看");
  ASSERT_EQ(service.posted.size(), 1u);
  // The notice id is a fixed prefix followed by the folder name.
  EXPECT_EQ(service.posted[0].id, "velto.full.2026-12-10-205150");
  EXPECT_EQ(service.posted[0].title, "完整版好了");
  EXPECT_EQ(service.posted[0].subtitle, "週會");
  EXPECT_EQ(service.posted[0].folder, "2026-12-10-205150");
}

TEST(CompletionNotifier, SaysWhyNothingWasShown) {
  testing::LogLines log;
  FakeNotifications service;
  // A notifier without a service logs the notice's title and never calls the service.
  CompletionNotifier unavailable(&service, false, {"en"});
  unavailable.post(CompletionNotice::make("f", "x", {}, "en"));
  EXPECT_TRUE(log.contains("Notify: notice not posted (no notification service): Full version ready"));
  EXPECT_TRUE(service.posted.empty());
  EXPECT_TRUE(service.actions.empty());

  CompletionNotifier notifier(&service, true, {"en"});
  // The notAllowed and notAdded answers each log the reason that came with them.
  service.answer = {NotificationService::Outcome::Kind::notAllowed, "no notification server"};
  notifier.post(CompletionNotice::make("f", "x", {}, "en"));
  EXPECT_TRUE(log.contains("Notify: notifications not allowed (no notification server); the main "
                           "window still shows the card"));
  service.answer = {NotificationService::Outcome::Kind::notAdded, "bus closed"};
  notifier.post(CompletionNotice::make("f", "x", {}, "en"));
  EXPECT_TRUE(log.contains("Notify: notice not added: bus closed"));

  TempFolder home;
  std::filesystem::create_directories(home / "2026-12-10-205150");
  // A folder with no two_stage.json logs, under the folder's name, why no notice was made.
  notifier.postIfFull(home / "2026-12-10-205150");
  EXPECT_TRUE(log.contains("Notify: no completion notice for 2026-12-10-205150: two_stage.json is "
                           "not a finished full version"));
}

TEST(CompletionNotifier, OpensOnlyValidFoldersFromViewOrTheNoticeItself) {
  // Answering a response needs no service; onOpen receives the folder to open.
  CompletionNotifier notifier(nullptr, false, {"en"});
  std::vector<std::string> opened;
  notifier.onOpen = [&](const std::string& folder) { opened.push_back(folder); };
  struct Case {
    const char* name;
    std::optional<std::string> folder;
    std::string action;
    bool opens;
  };
  for (const Case& c : {
           // View and the notice body open the folder. Dismiss, an unknown action, no folder, a
           // name with .. and one of 81 characters do not.
           Case{"view", "2026-12-10-205150", CompletionNotifier::kViewAction, true},
           Case{"the notice", "2026-12-10-205150", CompletionNotifier::kDefaultAction, true},
           Case{"dismiss", "2026-12-10-205150", CompletionNotifier::kDismissAction, false},
           Case{"dot dot", "../secrets", CompletionNotifier::kViewAction, false},
           Case{"81 characters", std::string(81, 'a'), CompletionNotifier::kViewAction, false},
           Case{"no folder", std::nullopt, CompletionNotifier::kDefaultAction, false},
           Case{"unknown action", "2026-12-10-205150", "velto.full.other", false},
       }) {
    SCOPED_TRACE(c.name);
    opened.clear();
    notifier.respond(c.folder, c.action);
    // onOpen runs through the main context, so the context has to be drained before counting.
    drainMainContext();
    EXPECT_EQ(opened.size(), c.opens ? 1u : 0u);
  }
}

}  // namespace
}  // namespace quill
