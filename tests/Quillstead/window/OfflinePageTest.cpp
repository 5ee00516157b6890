/*
 * Checks that the offline page puts every text through its script-string escaper, so no text can
 * close a string or a script block. The page's texts come from Texts::current(), which reads the
 * panel place that is set through setPanelPlace. Tests that set it leave it changed for any test
 * that runs later.
 */
#include <gtest/gtest.h>

#include "window/OfflinePage.h"

#include "core/PanelPlace.h"

namespace quill::window {
namespace {

TEST(OfflinePage, EscapesTextsForScriptStrings) {
  struct Case {
    std::string text, escaped;
  };
  const Case cases[] = {
      {"plain", "plain"},         {R"(say "hi")", R"(say \"hi\")"}, {R"(a\b)", R"(a\\b)"},
      {"a`b", "a\\`b"},           {"</script>", "\\u003c/script>"}, {R"(\")", R"(\\\")"},
      {"中文 ${x}", "中文 ${x}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(OfflinePage::j(c.text), c.escaped);
  }
}

TEST(OfflinePage, InsertsEveryTextEscaped) {
  OfflinePage::Texts texts = OfflinePage::Texts::current();
  EXPECT_EQ(texts.title, "Velto · This computer");
  // Hostile texts in three different fields show that the title, the weekday list and the labels
  // are all escaped.
  texts.title = "T</title><script>bad()</script>";
  texts.week[2] = R"(Tu"e)";
  texts.processing = "Pro`cess\\ing";
  const std::string html = OfflinePage::html(texts);
  EXPECT_NE(html.find("<title>T\\u003c/title>\\u003cscript>bad()\\u003c/script></title>"),
            std::string::npos);
  EXPECT_NE(html.find(R"(["Sun","Mon","Tu\"e","Wed","Thu","Fri","Sat"])"), std::string::npos);
  EXPECT_NE(html.find(R"(processing: "Pro\`cess\\ing")"), std::string::npos);
  EXPECT_EQ(html.find("<script>bad"), std::string::npos);
  // rfind with position 0 only finds a match at the very start, so this checks that something
  // comes before the html tag.
  EXPECT_EQ(html.rfind("<html lang=\"en\">", 0), std::string::npos);  // after the doctype
  EXPECT_NE(html.find("<html lang=\"en\">"), std::string::npos);
}

// The page sends a person to the panel where it is: the tray's, or a window of its own where no
// tray host shows the app's item.
TEST(OfflinePage, SaysWhereThePanelIs) {
  // The panel place is global state that Texts::current() reads. Each text is taken right after
  // setting it, and the test leaves the place set to tray.
  setPanelPlace(PanelPlace::window);
  const std::string inWindow = OfflinePage::Texts::current().recordingNow;
  setPanelPlace(PanelPlace::tray);
  const std::string inTray = OfflinePage::Texts::current().recordingNow;
  EXPECT_EQ(inTray,
            "Recording now. Stop it from the tray's panel; the recording stays on this computer");
  EXPECT_EQ(inWindow,
            "Recording now. Stop it from Velto's panel window; the recording stays on this "
            "computer");
}

}  // namespace
}  // namespace quill::window
