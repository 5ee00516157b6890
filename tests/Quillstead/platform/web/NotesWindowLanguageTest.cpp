// The notes window in one language (VELTO_LANG, fixed per process; the build runs this once per
// language) under a C library locale that names none: its page of this computer, how that page
// joins its sentences, and what a screen reader calls the page area. Snapshots go to
// <build>/ui-snapshots/NotesWindowLanguage-<lang>-<step>.png.
#include <gtest/gtest.h>
#include <gtkmm/window.h>

#include <glib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "FakeBrowser.h"
#include "PageCall.h"
#include "Quillstead/TempFolder.h"
#include "RefusedPort.h"
#include "StandInBridge.h"
#include "WebPageServer.h"
#include "core/Clock.h"
#include "core/L10n.h"
#include "core/UserDefaults.h"
#include "platform/web/WebKitWindow.h"
#include "ui/AccessibleTree.h"
#include "ui/UiTest.h"
#include "window/MainWindow.h"

namespace quill::window {
namespace {

#ifndef NOTES_WINDOW_LANGUAGE
// The build may define this so each language's run has its own suite name; otherwise the suite is
// NotesWindowLanguage.
#define NOTES_WINDOW_LANGUAGE NotesWindowLanguage
#endif

namespace fs = std::filesystem;
using namespace uitest;
using quill::testing::TempFolder;
using quill::testing::writeText;
using testing::StandInBridge;

// Used only to name snapshots; "en" when VELTO_LANG is unset. The page's texts come from L10n and
// tr().
std::string language() {
  const char* lang = std::getenv("VELTO_LANG");
  return lang ? lang : "en";
}

// True only when CI is exactly "true". It turns an unreadable accessibility bus into a failure
// rather than a skip.
bool ci() {
  const char* value = std::getenv("CI");
  return value && std::string(value) == "true";
}

// Replaces only the first occurrence and leaves the text unchanged when the mark is absent. For
// example, "here. {e}" with "{e}" set to "x" gives "here. x".
std::string replaced(std::string text, const std::string& mark, const std::string& value) {
  const auto at = text.find(mark);
  if (at != std::string::npos) text.replace(at, mark.size(), value);
  return text;
}

// Three meetings of this computer: one with notes, one whose processing failed, one untouched.
void meetings(const fs::path& root) {
  using nlohmann::json;
  // Writes each value as one line of JSON at root/folder/name, creating nothing else in the
  // folder.
  const auto put = [&](const std::string& folder, const std::string& name, const json& value) {
    writeText(root / folder / name, value.dump());
  };
  put("2026-12-10-205150", "session.json",
      {{"started_at", "2026-12-10T20:51:50Z"}, {"title", "Weekly sync"}, {"duration_seconds", 1250}});
  put("2026-12-10-205150", "web_row.json",
      json::parse(R"({"title": "Weekly sync", "verdict": "Ship on Friday",
        "chapters": [{"title": "Plan", "result": "Agreed"}],
        "decisions": [{"text": "Release Friday", "owner": "Ann"}],
        "open_questions": [{"text": "Who tests?"}],
        "transcript": [{"t": 125, "speaker": "Ann", "text": "Hello"}]})"));
  put("2026-12-09-101010", "session.json",
      {{"started_at", "2026-12-09T10:10:10Z"}, {"title", "Failed one"}, {"duration_seconds", 300}});
  put("2026-12-09-101010", "status.json", {{"step", "failed"}, {"ok", false}, {"detail", "no network"}});
  put("2026-12-08-090000", "session.json",
      {{"started_at", "2026-12-08T09:00:00Z"}, {"title", ""}, {"duration_seconds", 60}});
}

class NOTES_WINDOW_LANGUAGE : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a display, the test is skipped before the address is set, so TearDown has nothing to
    // undo but the variable.
    if (!initGtk()) GTEST_SKIP() << "no display";
    // Nothing listens there: the window shows its page of this computer.
    g_setenv("VELTO_APP_URL", refused_.url().c_str(), TRUE);
  }
  void TearDown() override {
    window_.reset();
    g_unsetenv("VELTO_APP_URL");
  }

  // Unlike the site tests, this waits for the offline page rather than page readiness, because
  // nothing answers at the refused address.
  void open() {
    web::WebKitWindow::Options options;
    options.frameStore = &frames_;
    options.dataDirectory = (data_ / "web").string();
    options.openExternally = browser_.launcher();
    MainWindow::Config config{"https://app.velto.ai/", "9.8.7", web::WebKitWindow::factory(options),
                              [this] { return recordings_.path(); }};
    window_ = std::make_unique<MainWindow>(bridge_, clock_, config);
    window_->show();
    ASSERT_TRUE(showAndWait(gtk()));
    ASSERT_TRUE(pumpUntil([&] { return window_->showingOffline(); }, 20s));
  }

  Gtk::Window& gtk() { return static_cast<web::WebKitWindow*>(window_->view())->gtkWindow(); }

  nlohmann::json run(const std::string& body) {
    return testing::callInPage(*window_->view(), body);
  }
  // Asks again on each turn of the loop, giving each question 5 s. A question dropped with a
  // replaced page counts as false, and the whole wait ends after 15 s.
  bool waitFor(const std::string& condition) {
    return pumpUntil(
        [&] {
          const auto answer =
              testing::tryCallInPage(*window_->view(), "return !!(" + condition + ");", 5s);
          return answer && *answer == true;
        },
        15s);
  }
  std::string snapshot(const std::string& step) {
    pumpFor(300ms);
    const fs::path dir = fs::path(QUILL_BINARY_DIR) / "ui-snapshots";
    fs::create_directories(dir);
    // The language is part of the file name, so each language's run keeps its own pictures.
    const fs::path file = dir / ("NotesWindowLanguage-" + language() + "-" + step + ".png");
    std::optional<bool> saved;
    static_cast<web::WebKitWindow*>(window_->view())
        ->savePageSnapshot(file.string(), [&](bool ok) { saved = ok; });
    pumpUntil([&] { return saved.has_value(); }, 10s);
    return saved.value_or(false) ? file.string() : std::string();
  }

  TestClock clock_;
  TempFolder data_;
  TempFolder recordings_;
  StandInBridge bridge_{recordings_.path()};
  test::FakeBrowser browser_;
  MemoryDefaults frames_;
  test::RefusedPort refused_;
  std::unique_ptr<MainWindow> window_;
};

TEST_F(NOTES_WINDOW_LANGUAGE, PageOfThisComputerJoinsItsSentencesAsTheLanguageDoes) {
  meetings(recordings_.path());
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_TRUE(waitFor("document.querySelectorAll('.row').length === 3"));
  // The document's language and title must follow the process's language, not the C library
  // locale.
  EXPECT_EQ(run("return document.documentElement.lang;"), L10n::tag());
  EXPECT_EQ(run("return document.title;"), tr("Velto · This computer"));
  // Why the site did not load follows the banner's sentence as a sentence of its own.
  const std::string reason = window_->lastLoadError().value_or("");
  ASSERT_FALSE(reason.empty());
  // Waits until the text goes beyond the banner's own sentence. The sentence is dumped as JSON so
  // that any quotes in a translation still make a valid script string.
  ASSERT_TRUE(waitFor("document.getElementById('why').textContent !== " +
                      nlohmann::json(tr("The recordings and notes on this computer are still "
                                        "here")).dump()));
  const std::string why = run("return document.getElementById('why').textContent;");
  // Expects the translated template with {e} replaced by the load error. The check below rules out
  // joining the two with a middle dot instead.
  EXPECT_EQ(why, replaced(tr("The recordings and notes on this computer are still here. {e}"),
                          "{e}", reason));
  EXPECT_EQ(why.find(" \u00B7 "), std::string::npos) << why;
  EXPECT_FALSE(snapshot("list").empty());

  // Opens the meeting with notes, which shows a verdict, then goes back to the three rows and
  // opens the failed meeting, which shows a note.
  run("document.querySelector('.row[data-f=\"2026-12-10-205150\"]').click(); return 1;");
  ASSERT_TRUE(waitFor("document.querySelector('.verdict')"));
  EXPECT_FALSE(snapshot("meeting").empty());
  run("document.getElementById('back').click(); return 1;");
  ASSERT_TRUE(waitFor("document.querySelectorAll('.row').length === 3"));
  run("document.querySelector('.row[data-f=\"2026-12-09-101010\"]').click(); return 1;");
  ASSERT_TRUE(waitFor("document.querySelector('.note')"));
  EXPECT_FALSE(snapshot("failed-meeting").empty());
}

// A screen reader names the page area by what it shows, in the app's language.
TEST_F(NOTES_WINDOW_LANGUAGE, PageAreaHasANameAPersonUnderstands) {
  ASSERT_NO_FATAL_FAILURE(open());
  std::string error;
  // The tree is read for this process's own id, so only this window's accessible nodes are
  // searched.
  const auto app = readAccessibleTree(::getpid(), error);
  if (!app) {
    if (ci()) FAIL() << "the accessibility bus cannot be read: " << error;
    GTEST_SKIP() << "not read over the accessibility bus: " << error;
  }
  // Collects each node's path and role only to print them when an assertion fails.
  std::vector<std::string> names;
  app->walk([&](const AccessibleNode& node, const std::string& path) {
    names.push_back(path + " [" + node.role + "]");
  });
  const AccessibleNode* area =
      app->find([](const AccessibleNode& n) { return n.name == tr("Meetings and notes"); });
  std::string all;
  for (const std::string& name : names) all += "\n  " + name;
  EXPECT_NE(area, nullptr) << "no \"" << tr("Meetings and notes") << "\" among:" << all;
  // No accessible node may have a name starting with "WebKit", so the area is not named after its
  // widget type.
  EXPECT_EQ(app->find([](const AccessibleNode& n) { return n.name.rfind("WebKit", 0) == 0; }),
            nullptr)
      << "named by its type:" << all;
}

}  // namespace
}  // namespace quill::window
