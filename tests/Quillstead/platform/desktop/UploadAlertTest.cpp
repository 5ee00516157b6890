// The upload question's real alert under Xvfb, answered by XTest input (xdotool) and by
// presses made by program.
#include <gtest/gtest.h>

#include <functional>

#include "../../RunTask.h"
#include "../../TempFolder.h"
#include "cloud/UploadRecord.h"
#include "platform/desktop/ClickJudge.h"
#include "platform/desktop/DesktopAlertAsker.h"
#include "ui/UiTest.h"

namespace quill::desktop {
namespace {

using namespace uitest;
using nlohmann::json;

// One upload offer run against the real alert. `uploads` counts upload calls, and `decision` is
// set when the offer's task ends.
struct OfferRun {
  DesktopAlertAsker asker;
  testing::TempFolder root;
  std::filesystem::path folder = root / "2026-12-10-205150";
  int uploads = 0;
  std::optional<UploadDecision> decision;

  // Presence is always present and sign-in always succeeds. Uploads are only counted. Questions go
  // to the real asker along with `phantom`.
  static Task<void> finish(OfferRun* run, std::optional<int> phantom) {
    UploadOffer offer;
    offer.presence = []() -> Task<Presence> { co_return Presence::present; };
    offer.ask = [run, phantom](Question q) { return run->asker.ask(std::move(q), phantom); };
    offer.signIn = []() -> Task<bool> { co_return true; };
    offer.upload = [run](std::filesystem::path) { return countUpload(run); };
    offer.log = [](const std::string&) {};
    auto asking = offer.run(run->folder, "Weekly", std::string("ada@example.com"));
    // Set once the asking task completes; tests and the destructor poll it while pumping.
    run->decision = co_await asking;
  }
  static Task<void> countUpload(OfferRun* run) {
    ++run->uploads;
    co_return;
  }

  // Shows the question, does `act` once the alert is on screen, and waits for the decision.
  void ask(const std::string& snapshot, const std::function<void()>& act,
           std::optional<int> phantom = std::nullopt) {
    // The offer runs in this folder, and `record()` reads its upload record back from it.
    std::filesystem::create_directories(folder);
    spawn(finish(this, phantom));
    // A button with nonzero width has been laid out, so input aimed at it lands on real geometry.
    ASSERT_TRUE(pumpUntil([&] {
      return asker.window() && asker.window()->get_mapped() && asker.button(0)->get_width() > 0;
    }));
    if (!snapshot.empty()) {
      pumpFor(100ms);
      EXPECT_FALSE(saveSnapshot(*asker.window(), snapshot).empty());
    }
    act();
    // Up to ten seconds for the alert to turn the action into a decision.
    ASSERT_TRUE(pumpUntil([&] { return decision.has_value(); }, 10s));
  }
  json record() const { return UploadRecord::read(folder); }

  // A test that failed half-way leaves the alert up; closing it lets the task end before the
  // asker it awaits goes away.
  ~OfferRun() {
    // If a decision already exists, the task has ended and nothing is left to close.
    if (decision) return;
    if (Gtk::Window* up = asker.window()) up->close();
    // Closing the alert lets the awaiting task end before `asker` is destroyed, bounded to two
    // seconds.
    pumpUntil([&] { return decision.has_value(); }, 2s);
  }
};

class UploadAlertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!initGtk()) GTEST_SKIP() << "no display";
  }
};

TEST_F(UploadAlertTest, ARealClickOnUploadAfterASecondConsents) {
  OfferRun run;
  run.ask("upload-alert-question", [&] {
    // Waiting one second puts the click after the alert's guard. AClickTooSoonIsNotSeen shows a
    // click at once is not counted.
    pumpFor(1s);
    ASSERT_TRUE(click(*run.asker.button(1)));
  });
  ASSERT_TRUE(run.decision.has_value());
  EXPECT_EQ(run.decision->recordState(), "consented");
  // The reason starts with the button name and event type, then records the event's source fields
  // and click count.
  EXPECT_EQ(run.decision->reason.rfind("mouse click on 「Upload」 [type ", 0), 0u) << run.decision->reason;
  EXPECT_NE(run.decision->reason.find(" srcpid -99 srcstate -99 clicks 1 age "), std::string::npos);
  EXPECT_EQ(run.record()["state"], "consented");
  EXPECT_EQ(run.record()["consent"], 2);
  EXPECT_EQ(run.uploads, 1);
}

TEST_F(UploadAlertTest, AClickTooSoonIsNotSeen) {
  OfferRun run;
  // Sent from this process: three xdotool runs could take longer than the alert's guard on a
  // loaded machine, and the click would then count.
  run.ask("", [&] { ASSERT_TRUE(clickAtOnce(*run.asker.button(1))); });
  ASSERT_TRUE(run.decision.has_value());
  EXPECT_EQ(run.decision->recordState(), "pending-consent");
  EXPECT_EQ(run.decision->reason.rfind("no click seen: 「Upload」 pressed without a user event (event mouse ", 0), 0u)
      << run.decision->reason;
  EXPECT_EQ(run.uploads, 0);
}

TEST_F(UploadAlertTest, PressesByProgramAreUnobserved) {
  // All three cases below must leave exactly this reason, both in the decision and in the record's
  // `how`.
  const std::string unseen = "no click seen: 「Upload」 pressed without a user event (event none)";
  struct Case {
    const char* name;
    std::function<void(DesktopAlertAsker&)> press;
    std::optional<int> phantom;
  };
  // Two program-made presses and a phantom of 1 with no press at all. Each ends with no upload.
  for (const Case& c : {
           Case{"gtk_widget_activate",
                [](DesktopAlertAsker& a) { gtk_widget_activate(GTK_WIDGET(a.button(1)->gobj())); }, {}},
           Case{"clicked emitted", [](DesktopAlertAsker& a) { g_signal_emit_by_name(a.button(1)->gobj(), "clicked"); }, {}},
           Case{"phantom press 1", [](DesktopAlertAsker&) { pumpFor(1s); }, 1},
       }) {
    // Labels any failure with the case's name, since the checks repeat in a loop.
    SCOPED_TRACE(c.name);
    OfferRun run;
    run.ask("", [&] {
      pumpFor(1s);
      c.press(run.asker);
    }, c.phantom);
    ASSERT_TRUE(run.decision.has_value());
    EXPECT_EQ(run.decision->recordState(), "pending-consent");
    EXPECT_EQ(run.decision->reason, unseen);
    EXPECT_EQ(run.record()["how"], unseen);
    EXPECT_EQ(run.uploads, 0);
  }
}

TEST_F(UploadAlertTest, EscAtOnceSkips) {
  OfferRun run;
  // Escape counts even straight away, unlike a click.
  run.ask("", [&] { ASSERT_TRUE(pressKey(*run.asker.window(), "Escape")); });
  ASSERT_TRUE(run.decision.has_value());
  EXPECT_EQ(run.decision->recordState(), "skipped");
  EXPECT_EQ(run.decision->reason, "Esc key");
  EXPECT_EQ(run.record()["how"], "Esc key");
  EXPECT_EQ(run.uploads, 0);
}

TEST_F(UploadAlertTest, ReturnAfterASecondKeepsItOnThisMac) {
  OfferRun run;
  run.ask("", [&] {
    pumpFor(1s);
    // After the one-second wait, Return chooses the keep button, which is recorded as skipped.
    ASSERT_TRUE(pressKey(*run.asker.window(), "Return"));
  });
  ASSERT_TRUE(run.decision.has_value());
  EXPECT_EQ(run.decision->recordState(), "skipped");
  EXPECT_EQ(run.decision->reason.rfind("key press on 「Keep it on this computer」 [type 10 ", 0), 0u)
      << run.decision->reason;
  EXPECT_EQ(run.uploads, 0);
}

TEST_F(UploadAlertTest, APhantomPressNamingNoButtonLeavesTheAlertUp) {
  OfferRun run;
  run.ask("", [&] {
    pumpFor(1s);
    // With a phantom of 5, the alert is still up and undecided after a second. The real click that
    // follows still consents.
    EXPECT_TRUE(run.asker.window() && run.asker.window()->get_visible());
    EXPECT_FALSE(run.decision.has_value());
    ASSERT_TRUE(click(*run.asker.button(1)));
  }, 5);
  ASSERT_TRUE(run.decision.has_value());
  EXPECT_EQ(run.decision->recordState(), "consented");
}

}  // namespace
}  // namespace quill::desktop
