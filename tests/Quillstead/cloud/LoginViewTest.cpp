// The sign-in form's decisions and the host of its window, in virtual time with no display.
#include <gtest/gtest.h>

#include <deque>

#include "../RunTask.h"
#include "cloud/LoginWindow.h"

namespace quill {
namespace {

using namespace std::chrono_literals;
using Step = LoginView::Step;
using Field = LoginView::Field;

// Plays back queued answers in order and records every address and code it receives; once a queue
// is empty it answers nullopt, which the form takes as a sent code or an accepted code, as the
// tests relying on the default answers show.
class ScriptedSignIn final : public SignInService {
 public:
  std::deque<std::optional<SignInRefusal>> codeAnswers;
  std::deque<std::optional<std::string>> verifyAnswers;
  std::vector<std::string> sentTo;
  // Each (email, code) pair passed to verify, in call order.
  std::vector<std::pair<std::string, std::string>> verified;

  Task<std::optional<SignInRefusal>> sendCode(std::string email) override {
    sentTo.push_back(email);
    std::optional<SignInRefusal> answer;
    if (!codeAnswers.empty()) {
      answer = codeAnswers.front();
      codeAnswers.pop_front();
    }
    co_return answer;
  }
  Task<std::optional<std::string>> verify(std::string email, std::string code) override {
    verified.emplace_back(email, code);
    std::optional<std::string> answer;
    if (!verifyAnswers.empty()) {
      answer = verifyAnswers.front();
      verifyAnswers.pop_front();
    }
    co_return answer;
  }
};

class LoginForm : public ::testing::Test {
 protected:
  // The completion callback appends each reported sign-in result to outcomes; draining after
  // appear lets any work that appear posts finish before a test starts.
  LoginForm() {
    form = std::make_shared<LoginView>(
        service, [this](bool ok) { outcomes.push_back(ok); }, clock);
    form->appear();
    drainMainContext();
  }
  // Every test ends with disappear, pairing the appear in the constructor.
  ~LoginForm() override { form->disappear(); }
  // Drains the main context so the service's coroutine and the form's reaction to its answer have
  // run before the caller asserts anything.
  void press() {
    form->primary();
    drainMainContext();
  }
  // With the default empty queue, sendCode answers nullopt and the form moves on; a fatal assert
  // inside this helper only leaves the helper, not the calling test.
  void toCodeStep(const std::string& email = "ada@example.com") {
    form->setEmail(email);
    press();
    ASSERT_EQ(form->step(), Step::code);
  }

  // Declared before form, so these members are destroyed after it; the form's callback writes into
  // outcomes and reads nothing once the form is gone.
  TestClock clock;
  ScriptedSignIn service;
  std::vector<bool> outcomes;
  std::shared_ptr<LoginView> form;
};

TEST_F(LoginForm, ANewFormWaitsForAnAddress) {
  const auto looks = form->looks();
  EXPECT_EQ(form->step(), Step::email);
  EXPECT_EQ(form->focus(), Field::email);
  EXPECT_EQ(looks.title, "Sign in or sign up");
  EXPECT_EQ(looks.primary, "Send code");
  EXPECT_FALSE(looks.primaryEnabled);
  // A disabled primary button is drawn at 0.3 fill and an enabled one at 0.88, as the address
  // cases below check.
  EXPECT_DOUBLE_EQ(looks.primaryFill, 0.3);
  EXPECT_TRUE(looks.showFooter);
  EXPECT_FALSE(looks.showCode);
  EXPECT_EQ(looks.failure, " ");
  EXPECT_EQ(looks.emailBox, (FieldBox{true, false}));
  EXPECT_DOUBLE_EQ(looks.emailBox.borderWidth(), 2);
}

TEST_F(LoginForm, AnAddressNeedsOnlyAnAtAndADot) {
  struct Case {
    const char* email;
    bool enabled;
  };
  // One @ and one dot in any order are enough, so "a.b@c" passes; surrounding spaces are ignored,
  // and the empty address fails.
  for (const Case& c :
       {Case{"ada@example", false}, Case{"ada.example", false}, Case{"ada@example.com", true},
        Case{"a.b@c", true}, Case{"  ada@example.com  ", true}, Case{"", false}}) {
    SCOPED_TRACE(c.email);
    form->setEmail(c.email);
    EXPECT_EQ(form->canSubmit(), c.enabled);
    EXPECT_DOUBLE_EQ(form->looks().primaryFill, c.enabled ? 0.88 : 0.3);
  }
  // Pressing with an address that cannot be submitted must not reach the service.
  form->setEmail("ada@example");
  press();
  EXPECT_TRUE(service.sentTo.empty());
}

TEST_F(LoginForm, ASentCodeMovesToTheCodeStepWithACountdown) {
  // The service receives the trimmed address, while the "Sent to" label below keeps the text as
  // typed, spaces and tab included.
  toCodeStep("  ada@example.com\t");
  EXPECT_EQ(service.sentTo, std::vector<std::string>{"ada@example.com"});
  EXPECT_EQ(form->focus(), Field::code);
  auto looks = form->looks();
  EXPECT_EQ(looks.sentTo, "Sent to   ada@example.com\t");
  EXPECT_EQ(looks.title, "Enter the code");
  EXPECT_FALSE(looks.emailEditable);
  EXPECT_EQ(looks.emailBox, (FieldBox{false, true}));
  EXPECT_DOUBLE_EQ(looks.emailBox.fillOpacity(), 0.05);
  EXPECT_EQ(looks.codeBox, (FieldBox{true, false}));
  EXPECT_FALSE(looks.showFooter);
  struct Tick {
    std::chrono::milliseconds after;
    const char* resend;
    bool enabled;
  };
  // The waits add up: after 0, 1000, 2000 and 59000 ms the label counts 60, 59, 58 and 1 s; one
  // more second makes 60000 ms and resending is allowed.
  for (const Tick& t : {Tick{0ms, "Resend in 60 s", false}, Tick{1000ms, "Resend in 59 s", false},
                        Tick{1000ms, "Resend in 58 s", false},
                        Tick{57000ms, "Resend in 1 s", false}, Tick{1000ms, "Resend code", true}}) {
    clock.advance(t.after);
    SCOPED_TRACE(t.resend);
    EXPECT_EQ(form->looks().resend, t.resend);
    EXPECT_EQ(form->looks().resendEnabled, t.enabled);
  }
  // A resend goes to the service again and restarts the count at 60 s.
  form->resend();
  drainMainContext();
  EXPECT_EQ(service.sentTo.size(), 2u);
  EXPECT_EQ(form->looks().resend, "Resend in 60 s");
}

TEST_F(LoginForm, TheCodeFilterKeepsTenNumbersOfAnyScript) {
  toCodeStep();
  struct Case {
    const char* typed;
    const char* kept;
    bool canSubmit;
  };
  // Non-digits are dropped, at most ten digits are kept (13 typed, 10 kept), and in these cases
  // six digits submit while five do not; digits from other scripts count like ASCII ones.
  for (const Case& c : {Case{"12-34 56", "123456", true}, Case{"12345", "12345", false},
                        Case{"1234567890123", "1234567890", true}, Case{"abc", "", false},
                        Case{"١٢٣٤٥٦", "١٢٣٤٥٦", true}, Case{"12三456", "12三456", true}}) {
    SCOPED_TRACE(c.typed);
    form->setCode(c.typed);
    EXPECT_EQ(form->code(), c.kept);
    EXPECT_EQ(form->canSubmit(), c.canSubmit);
  }
}

TEST_F(LoginForm, ChangeCarriesTheCountdownToTheSendButton) {
  toCodeStep();
  form->setCode("123");
  // Twenty seconds into the 60 s wait, change returns to the address step and clears the code, and
  // the send button inherits the remaining 40 s.
  clock.advance(20s);
  form->change();
  EXPECT_EQ(form->step(), Step::email);
  EXPECT_EQ(form->focus(), Field::email);
  EXPECT_EQ(form->code(), "");
  EXPECT_EQ(form->looks().primary, "Send in 40 s");
  EXPECT_FALSE(form->looks().primaryEnabled);
  clock.advance(40s);
  EXPECT_EQ(form->looks().primary, "Send code");
  EXPECT_TRUE(form->looks().primaryEnabled);
}

TEST_F(LoginForm, RefusalsShowTheirTextAndOnlyANamedWaitCountsDown) {
  // The first refusal names a 42 s wait and the second none; a refusal leaves the form on the
  // address step, and only a named wait disables the button.
  service.codeAnswers = {SignInRefusal{"wait please", 42}, SignInRefusal{"hourly", std::nullopt}};
  form->setEmail("ada@example.com");
  press();
  EXPECT_EQ(form->step(), Step::email);
  EXPECT_EQ(form->looks().failure, "wait please");
  EXPECT_EQ(form->looks().primary, "Send in 42 s");
  clock.advance(42s);
  EXPECT_EQ(form->looks().primary, "Send code");
  press();
  EXPECT_EQ(form->looks().failure, "hourly");
  EXPECT_EQ(form->looks().primary, "Send code");
  EXPECT_TRUE(form->looks().primaryEnabled);
}

TEST_F(LoginForm, AWrongCodeIsKeptAndARightOneFinishesOnceWhileBusy) {
  toCodeStep();
  // The first verify answer is a refusal text and the second, nullopt, is a success.
  service.verifyAnswers = {
      std::string("The code is wrong or expired, press Resend code and try again"), std::nullopt};
  form->setCode("111111");
  press();
  EXPECT_EQ(form->step(), Step::code);
  EXPECT_EQ(form->code(), "111111");
  EXPECT_EQ(form->looks().failure, "The code is wrong or expired, press Resend code and try again");
  // A refused code stays in the field, the form leaves busy, and nothing is reported.
  EXPECT_FALSE(form->busy());
  EXPECT_TRUE(outcomes.empty());
  form->setCode("222222");
  press();
  EXPECT_EQ(outcomes, std::vector<bool>{true});
  // After a success the form stays busy with its spinner, and the further press below reports
  // nothing again.
  EXPECT_TRUE(form->busy());
  EXPECT_TRUE(form->looks().spinner);
  press();
  EXPECT_EQ(outcomes, std::vector<bool>{true});
}

// A window that only records what its host asked of it.
struct FakeSurface final : LoginSurface {
  // Counters owned by the test; they must outlive the surface that increments them.
  int* raised;
  int* closed;
  FakeSurface(int* r, int* c) : raised(r), closed(c) {}
  void raise() override { ++*raised; }
  void close() override { ++*closed; }
};

// The factory runs once per opening: a second show while open raises the same window and keeps its
// form and typed address, and a user close reports false to each waiting caller in the order they
// called show.
TEST(LoginWindowHost, ReportsEachOpeningOnceAndSharesItWithLaterCallers) {
  TestClock clock;
  ScriptedSignIn service;
  int made = 0, raised = 0, closed = 0;
  std::function<void()> userClosed;
  LoginWindow host(
      [&](std::shared_ptr<LoginView>, std::function<void()> closedByUser) {
        ++made;
        userClosed = std::move(closedByUser);
        return std::make_unique<FakeSurface>(&raised, &closed);
      },
      clock);
  std::vector<std::string> outcomes;
  host.show(service, [&](bool ok) { outcomes.push_back(ok ? "first true" : "first false"); });
  host.form()->setEmail("ada@example.com");
  host.show(service, [&](bool ok) { outcomes.push_back(ok ? "second true" : "second false"); });
  EXPECT_EQ(made, 1);
  EXPECT_EQ(raised, 2);
  EXPECT_EQ(host.form()->email(), "ada@example.com");

  userClosed();
  EXPECT_EQ(outcomes, (std::vector<std::string>{"first false", "second false"}));
  EXPECT_FALSE(host.isOpen());
  // The user closed the window, so the host does not call close on the surface.
  EXPECT_EQ(closed, 0);

  // A fresh form; a successful verification closes by program and reports true once.
  host.show(service, [&](bool ok) { outcomes.push_back(ok ? "third true" : "third false"); });
  EXPECT_EQ(made, 2);
  auto form = host.form();
  EXPECT_EQ(form->email(), "");
  form->setEmail("ada@example.com");
  form->primary();
  drainMainContext();
  form->setCode("123456");
  form->primary();
  drainMainContext();
  // After a successful verification the host closes the surface itself, once, and reports true
  // only to the caller of this opening.
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(outcomes.back(), "third true");
  EXPECT_EQ(outcomes.size(), 3u);
  EXPECT_FALSE(host.isOpen());
}

}  // namespace
}  // namespace quill
