/*
 * Drives the upload-consent flow in layers: UploadDecision::decide turns a presence and an alert
 * answer into a decision, and UploadOffer::question builds the alert text. UploadOffer::run ties
 * presence, asking, optional sign-in, the on-disk record, logging and upload together.
 * ClickCatcher decides whether a button press came from a real user event. Every outside effect of
 * run goes through the offer's function members, which fakeOffer points at a Calls log so each
 * case can count what happened.
 */
#include "cloud/UploadConsent.h"

#include <gtest/gtest.h>

#include <regex>

#include "../RunTask.h"
#include "../TempFolder.h"
#include "cloud/UploadRecord.h"

namespace quill {
namespace {

using nlohmann::json;
using Kind = UploadDecision::Kind;

TEST(UploadDecision, DecidesFromPresenceThenAnswer) {
  struct Case {
    const char* name;
    Presence presence;
    std::optional<Answer> answer;
    UploadDecision expected;
  };
  for (const Case& c : {
           // Any presence other than present yields pendingConsent with "not asked: " plus
           // presenceReason, and the answer is ignored even when one is supplied.
           Case{"locked", Presence::screenLocked, Answer::clicked(1, "x"), {Kind::pendingConsent, "not asked: screen locked"}},
           Case{"cannot activate", Presence::cannotActivate, std::nullopt,
                {Kind::pendingConsent, "not asked: app could not become active"}},
           Case{"no answer", Presence::present, std::nullopt, {Kind::pendingConsent, "no answer"}},
           Case{"unobserved", Presence::present, Answer::unobserved("「Upload」 pressed without a user event (event none)"),
                {Kind::pendingConsent, "no click seen: 「Upload」 pressed without a user event (event none)"}},
           Case{"upload", Presence::present, Answer::clicked(1, "mouse click on 「Upload」 [type 2]"),
                {Kind::consented, "mouse click on 「Upload」 [type 2]"}},
           Case{"keep", Presence::present, Answer::clicked(0, "Esc key"), {Kind::skipped, "Esc key"}},
       }) {
    SCOPED_TRACE(c.name);
    // The third argument is 1, the same index clicked(1, …) uses in the consenting cases;
    // clicked(0, …) gives skipped.
    EXPECT_EQ(UploadDecision::decide(c.presence, c.answer, 1), c.expected);
  }
  EXPECT_EQ((UploadDecision{Kind::pendingConsent, ""}).recordState(), "pending-consent");
}

TEST(UploadOfferQuestion, NamesTheAccountOrAsksForSignIn) {
  const Question known = UploadOffer::question("Weekly", std::string("ada@example.com"));
  EXPECT_EQ(known, (Question{"Upload “Weekly” to the site?",
                             "It goes into your account ada@example.com. Notes, transcript and recording "
                             "upload to your private space, other users cannot see them. If you do not "
                             "upload, it stays on this computer only",
                             {"Keep it on this computer", "Upload"},
                             0}));
  const Question unknown = UploadOffer::question("Weekly", std::nullopt);
  EXPECT_EQ(unknown.buttons, (std::vector<std::string>{"Keep it on this computer", "Sign in and upload"}));
  // rfind with start 0 returning 0 is a starts-with check: without an account, the info opens with
  // the sign-in request instead of naming an account.
  EXPECT_EQ(unknown.info.rfind("Sign in first to upload. Notes", 0), 0u);
}

// Everything the fake offer's hooks were handed, in call order.
struct Calls {
  std::vector<Question> asked;
  int signIns = 0;
  std::vector<std::filesystem::path> uploads;
  std::vector<std::string> logs;
};

// Builds an offer whose presence is fixed and whose ask, signIn and upload record into calls and
// return the scripted answer or result. calls must outlive the returned offer, since the hooks
// keep a reference to it.
UploadOffer fakeOffer(Calls& calls, Presence presence, Answer answer, bool signInWorks) {
  UploadOffer offer;
  offer.presence = [presence]() -> Task<Presence> { co_return presence; };
  // Coroutine lambdas must not capture: these hand the work to plain coroutines.
  struct Ops {
    static Task<Answer> ask(Calls* calls, Question q, Answer a) {
      calls->asked.push_back(std::move(q));
      co_return a;
    }
    static Task<bool> signIn(Calls* calls, bool works) {
      ++calls->signIns;
      co_return works;
    }
    static Task<void> upload(Calls* calls, std::filesystem::path folder) {
      calls->uploads.push_back(std::move(folder));
      co_return;
    }
  };
  offer.ask = [&calls, answer](Question q) { return Ops::ask(&calls, std::move(q), answer); };
  offer.signIn = [&calls, signInWorks] { return Ops::signIn(&calls, signInWorks); };
  offer.upload = [&calls](std::filesystem::path f) { return Ops::upload(&calls, std::move(f)); };
  offer.log = [&calls](const std::string& line) { calls.logs.push_back(line); };
  return offer;
}

TEST(UploadOfferRun, AsksDecidesRecordsAndUploads) {
  // The click text is passed through unchanged into the decision's reason, the record's how and
  // the log line.
  const std::string click = "mouse click on 「Upload」 [type 2 srcpid -99 srcstate -99 clicks 1 age 0.01s loc 4,5 active true key true]";
  struct Case {
    const char* name;
    Presence presence;
    Answer answer;
    std::optional<std::string> email;
    bool signInWorks;
    std::string state;
    std::string how;
    bool asked;
    int signIns;
    bool uploaded;
  };
  // Without an email, a consenting click leads to one sign-in attempt: success uploads as
  // consented, and failure records skipped with ", then closed sign-in" appended to the click
  // text. A phantom press is asked but stays pending-consent, and a locked screen is never asked.
  for (const Case& c : {
           Case{"screen locked", Presence::screenLocked, Answer::clicked(1, click), "a@b.c", true, "pending-consent",
                "not asked: screen locked", false, 0, false},
           Case{"upload clicked", Presence::present, Answer::clicked(1, click), "a@b.c", true, "consented", click, true, 0, true},
           Case{"phantom press", Presence::present,
                Answer::unobserved("「Upload」 pressed without a user event (event none)"), "a@b.c", true, "pending-consent",
                "no click seen: 「Upload」 pressed without a user event (event none)", true, 0, false},
           Case{"Esc", Presence::present, Answer::clicked(0, "Esc key"), "a@b.c", true, "skipped", "Esc key", true, 0, false},
           Case{"signed in on the way", Presence::present, Answer::clicked(1, click), std::nullopt, true, "consented", click,
                true, 1, true},
           Case{"sign-in closed", Presence::present, Answer::clicked(1, click), std::nullopt, false, "skipped",
                click + ", then closed sign-in", true, 1, false},
       }) {
    SCOPED_TRACE(c.name);
    testing::TempFolder root;
    const auto folder = root / "2026-12-10-205150";
    std::filesystem::create_directories(folder);
    Calls calls;
    const UploadDecision decision =
        testing::runTask(fakeOffer(calls, c.presence, c.answer, c.signInWorks).run(folder, "Weekly", c.email));
    EXPECT_EQ(decision.recordState(), c.state);
    EXPECT_EQ(decision.reason, c.how);
    EXPECT_EQ(calls.asked.size(), c.asked ? 1u : 0u);
    EXPECT_EQ(calls.signIns, c.signIns);
    EXPECT_EQ(calls.uploads.size(), c.uploaded ? 1u : 0u);
    // The record on disk mirrors the decision; a consent key, set to 2, appears only for
    // consented.
    const json record = UploadRecord::read(folder);
    EXPECT_EQ(record["state"], c.state);
    EXPECT_EQ(record["how"], c.how);
    EXPECT_EQ(record.contains("consent"), c.state == "consented");
    if (c.state == "consented") {
      EXPECT_EQ(record["consent"], 2);
    }
    ASSERT_EQ(calls.logs.size(), 1u);
    // Exactly one log line is written per run, naming the folder by its last path component.
    EXPECT_EQ(calls.logs[0], "upload decision folder=2026-12-10-205150 decision=" + c.state + " how=" + c.how);
  }
}

// A quit while the question is open must leave the meeting waiting for a decision: the record on
// disk at the moment of asking is what a quit would leave behind.
TEST(UploadOfferRun, TheMeetingWaitsForADecisionWhileTheQuestionIsOpen) {
  struct Case {
    const char* name;
    std::optional<std::string> before;
    std::string whileAsked;
  };
  // Before asking, run writes pending-consent over no record, over skipped or over an earlier
  // pending-consent, but leaves done, pending and consented as they are. After the Esc answer
  // every case ends skipped, and a done record keeps its meeting_id.
  for (const Case& c : {Case{"no record", std::nullopt, "pending-consent"},
                        Case{"skipped before", R"({"state":"skipped"})", "pending-consent"},
                        Case{"asked before", R"({"state":"pending-consent"})", "pending-consent"},
                        Case{"uploaded", R"({"state":"done","meeting_id":"m-1"})", "done"},
                        Case{"upload waiting", R"({"state":"pending","consent":2})", "pending"},
                        Case{"consented", R"({"state":"consented","consent":2})", "consented"}}) {
    SCOPED_TRACE(c.name);
    testing::TempFolder root;
    const auto folder = root / "2026-12-10-205150";
    std::filesystem::create_directories(folder);
    if (c.before) testing::writeText(folder / UploadRecord::fileName, *c.before);
    Calls calls;
    UploadOffer offer = fakeOffer(calls, Presence::present, Answer::clicked(0, "Esc key"), true);
    std::optional<std::string> seen;
    // Replaces ask so the record is read at the moment the alert would be open. The lambda itself
    // is not a coroutine, so its captures stay valid, and it returns an immediately invoked
    // coroutine that captures nothing.
    offer.ask = [&seen, folder](Question) -> Task<Answer> {
      seen = UploadRecord::state(folder);
      return [](Answer a) -> Task<Answer> { co_return a; }(Answer::clicked(0, "Esc key"));
    };
    testing::runTask(offer.run(folder, "Weekly", "a@b.c"));
    EXPECT_EQ(seen, c.whileAsked);
    EXPECT_EQ(UploadRecord::state(folder), "skipped");
    if (c.whileAsked == "done") {
      EXPECT_EQ(UploadRecord::read(folder)["meeting_id"], "m-1");
    }
  }
}

// Supplies the current input event, the uptime clock and whether the app is active, each settable
// by the test.
class FakeEvents final : public InputEvents {
 public:
  std::optional<UserEvent> event;
  double now = 100;
  bool active = true;
  std::optional<UserEvent> current() const override { return event; }
  double uptime() const override { return now; }
  bool appActive() const override { return active; }
};

TEST(ClickCatcher, CountsOnlyARealPressOnItsWindowAfterFourTenths) {
  // window and other are used only for their addresses, as two distinct window identities.
  int window = 0, other = 0;
  auto press = [&](UserEvent::Type type, double time, const void* on) {
    UserEvent e;
    e.type = type;
    e.time = time;
    e.window = on;
    e.x = 40.7;
    e.y = 12.2;
    e.clicks = type == UserEvent::Type::buttonUp ? 1 : 0;
    e.windowFocused = true;
    return e;
  };
  struct Case {
    const char* name;
    std::optional<UserEvent> event;
    bool counts;
    std::string how;
  };
  // The alert is marked shown at uptime 99.0 and judged at 100.0. The 0.4 s rule is measured from
  // showing to the event's time, inclusive: 99.2 is 0.2 s after showing and fails, while 99.4
  // passes. The age in the text is now minus the event time, 100.0 − 99.99 = 0.01 s, and loc
  // truncates 40.7, 12.2 to 40,12.
  for (const Case& c : {
           Case{"click after a second", press(UserEvent::Type::buttonUp, 99.99, &window), true,
                "mouse click on 「Upload」 [type 2 srcpid -99 srcstate -99 clicks 1 age 0.01s loc 40,12 active true key true]"},
           Case{"Return after a second", press(UserEvent::Type::keyDown, 99.5, &window), true,
                "key press on 「Upload」 [type 10 srcpid -99 srcstate -99 clicks 0 age 0.50s loc 40,12 active true key true]"},
           Case{"too soon", press(UserEvent::Type::buttonUp, 99.2, &window), false,
                "「Upload」 pressed without a user event (event mouse up)"},
           Case{"exactly 0.4 s", press(UserEvent::Type::buttonDown, 99.4, &window), true, ""},
           Case{"another window", press(UserEvent::Type::buttonUp, 99.9, &other), false,
                "「Upload」 pressed without a user event (event mouse up)"},
           Case{"by program", std::nullopt, false, "「Upload」 pressed without a user event (event none)"},
       }) {
    SCOPED_TRACE(c.name);
    FakeEvents events;
    AlertAsker::ClickCatcher catcher(&window, events);
    events.now = 99.0;
    catcher.markShown();
    events.now = 100.0;
    events.event = c.event;
    // A press on another window, or one with no current event, is unobserved; the text then names
    // the kind of event seen, or none.
    EXPECT_EQ(catcher.pressed(1, "Upload"), c.counts);
    // answer() is set whether or not the press counted.
    ASSERT_TRUE(catcher.answer());
    EXPECT_EQ(catcher.answer()->kind, c.counts ? Answer::Kind::clicked : Answer::Kind::unobserved);
    if (!c.how.empty()) {
      EXPECT_EQ(catcher.answer()->how, c.how);
    }
  }
  FakeEvents events;
  AlertAsker::ClickCatcher catcher(&window, events);
  catcher.markShown();
  // escape gives a clicked answer for button 0 without consulting any input event.
  catcher.escape(0);
  EXPECT_EQ(catcher.answer(), Answer::clicked(0, "Esc key"));
  EXPECT_EQ(AlertAsker::ClickCatcher::acceptedTypes(), (std::vector<int>{1, 2, 10, 11}));
}

}  // namespace
}  // namespace quill
