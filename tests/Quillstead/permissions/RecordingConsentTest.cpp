/*
 * Tests RecordingConsent, which stores in UserDefaults when consent was given and for which
 * consent version, and RecordingConsentView, which turns inputs into answers, links to open and
 * box changes. given holds only when the stored version equals the current one exactly. record
 * writes the time first and the version last. The view accepts the box and Start only from a user
 * event on its own window.
 */
#include "permissions/RecordingConsent.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/UserDefaults.h"

namespace quill {
namespace {

// Any stored value other than the current version reads as not given, and so does a missing key.
// That covers an older or newer version, one with a trailing space, and an empty one.
TEST(RecordingConsent, GivenOnlyForTheCurrentVersion) {
  struct Case {
    std::optional<std::string> stored;
    bool given;
  };
  for (const Case& c :
       {Case{"2026-10-16", true}, Case{std::nullopt, false}, Case{"2026-01-01", false},
        Case{"2027-01-01", false}, Case{"2026-10-16 ", false}, Case{"", false}}) {
    SCOPED_TRACE(c.stored.value_or("(none)"));
    MemoryDefaults defaults;
    if (c.stored) defaults.setString("recordingConsentVersion", *c.stored);
    EXPECT_EQ(RecordingConsent::given(defaults), c.given);
  }
}

// Records the order of writes, as a crash between them would cut it.
class OrderedDefaults final : public UserDefaults {
 public:
  MemoryDefaults inner;
  // Keys in the order setString was called. remove is not recorded.
  std::vector<std::string> writes;
  std::optional<std::string> string(std::string_view key) const override {
    return inner.string(key);
  }
  void setString(std::string_view key, std::string_view value) override {
    writes.emplace_back(key);
    inner.setString(key, value);
  }
  void remove(std::string_view key) override { inner.remove(key); }
};

// The time is stored in UTC without fractions. An offset is converted away, and milliseconds are
// cut rather than rounded, so .999 stays on the same second.
TEST(RecordingConsent, RecordWritesTheTimeFirstInUTCToTheSecond) {
  struct Case {
    const char* at;
    const char* stored;
  };
  for (const Case& c : {Case{"2026-12-10T20:51:50.987Z", "2026-12-10T20:51:50Z"},
                        Case{"2026-01-02T03:04:05+02:00", "2026-01-02T01:04:05Z"},
                        Case{"2026-12-31T23:59:59.999Z", "2026-12-31T23:59:59Z"}}) {
    SCOPED_TRACE(c.at);
    OrderedDefaults defaults;
    RecordingConsent::record(defaults, *parseISO8601(c.at));
    // The time is written before the version, so an interruption between the two writes leaves
    // consent not given rather than given without a time.
    EXPECT_EQ(defaults.writes,
              (std::vector<std::string>{"recordingConsentAt", "recordingConsentVersion"}));
    EXPECT_EQ(defaults.string("recordingConsentAt"), c.stored);
    EXPECT_EQ(defaults.string("recordingConsentVersion"), "2026-10-16");
    EXPECT_TRUE(RecordingConsent::given(defaults));
  }
}

// The site address gives the same links with or without a trailing slash, so the slash is never
// doubled.
TEST(RecordingConsent, Links) {
  for (const char* site : {"https://velto.example", "https://velto.example/"}) {
    EXPECT_EQ(RecordingConsent::privacyURL(site), "https://velto.example/privacy#voiceprints");
    EXPECT_EQ(RecordingConsent::termsURL(site), "https://velto.example/terms#recording");
  }
}

// window and other are separate objects, and only their addresses matter: an event counts only if
// its window pointer is the view's own. A missing event means activation by program, which toggles
// nothing and starts nothing. Cancel and close answer false without any event.
TEST(RecordingConsentView, CountsTheBoxAndStartOnlyFromAPersonOnThisWindow) {
  using In = RecordingConsentView::Input;
  const int window = 0, other = 0;
  UserEvent click;
  click.type = UserEvent::Type::buttonUp;
  click.window = &window;
  UserEvent elsewhere = click;
  elsewhere.window = &other;
  const std::optional<UserEvent> none;

  RecordingConsentView view("https://velto.example");
  EXPECT_FALSE(view.startEnabled());
  // Start does nothing while the box is unticked, even with a real click.
  EXPECT_FALSE(view.handle(In::start, click, &window).answer) << "disabled while unticked";
  EXPECT_FALSE(view.handle(In::toggle, none, &window).changed) << "activation by program";
  EXPECT_FALSE(view.handle(In::toggle, elsewhere, &window).changed) << "another window's event";
  EXPECT_FALSE(view.checked());
  EXPECT_TRUE(view.handle(In::toggle, click, &window).changed);
  EXPECT_TRUE(view.startEnabled());
  EXPECT_FALSE(view.handle(In::start, none, &window).answer) << "activation by program";
  // Links return the address to open and no answer, whatever the event.
  const auto link = view.handle(In::privacyLink, none, &window);
  EXPECT_EQ(link.open, "https://velto.example/privacy#voiceprints");
  EXPECT_FALSE(link.answer);
  EXPECT_TRUE(view.checked()) << "a link leaves the box as it was";
  EXPECT_EQ(view.handle(In::termsLink, none, &window).open,
            "https://velto.example/terms#recording");
  EXPECT_EQ(view.handle(In::start, click, &window).answer, true);
  EXPECT_EQ(view.handle(In::cancel, none, &window).answer, false) << "needs no evidence";
  EXPECT_EQ(view.handle(In::close, none, &window).answer, false);
  EXPECT_TRUE(view.handle(In::toggle, click, &window).changed);
  EXPECT_FALSE(view.startEnabled()) << "unticking disables Start again";
}

}  // namespace
}  // namespace quill
