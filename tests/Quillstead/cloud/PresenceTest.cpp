/*
 * Checks currentPresence against a scripted probe: the session state is judged first, and only
 * when it passes does the check call activate() and poll appActive() on a fake clock. runCheck
 * spawns the check coroutine, drains the main context, then advances the clock in 150 ms steps
 * until a result appears. took measures the simulated time from start to result.
 */
#include "cloud/Presence.h"

#include <gtest/gtest.h>

#include "core/Runtime.h"

namespace quill {
namespace {

using namespace std::chrono_literals;

// appActive() counts each question it is asked; with activeFromPoll 3, questions 0, 1 and 2 answer
// false and question 3 answers true.
class FakeProbe final : public PresenceProbe {
 public:
  SessionState state;
  int activeFromPoll = -1;  // appActive() answers true from this call on (0: at once); -1 never
  int activations = 0;
  int activeQuestions = 0;

  Task<SessionState> session() override { co_return state; }
  void activate() override { ++activations; }
  bool appActive() override {
    const int asked = activeQuestions++;
    return activeFromPoll >= 0 && asked >= activeFromPoll;
  }
};

struct Outcome {
  std::optional<Presence> presence;
  Clock::Duration took{};
};

Task<void> check(PresenceProbe& probe, Clock& clock, Outcome& out) {
  const auto start = clock.now();
  auto asked = currentPresence(probe, clock);
  out.presence = co_await asked;
  out.took = clock.now() - start;
}

Outcome runCheck(FakeProbe& probe) {
  TestClock clock;
  Outcome out;
  spawn(check(probe, clock, out));
  drainMainContext();
  // Twenty 150 ms steps give 3 s, twice the longest wait any case expects, so a check that never
  // finishes still ends the loop.
  for (int i = 0; i < 20 && !out.presence; ++i) clock.advance(150ms);
  return out;
}

TEST(Presence, SessionLockConsoleAndDisplayComeFirst) {
  struct Case {
    const char* name;
    SessionState state;
    Presence expected;
  };
  // The cases fix the order: a locked screen wins even where the third field alone would mean no
  // console session, and a service that gives no answer (nullopt) counts as passing.
  for (const Case& c : {
           Case{"no session", {false, std::nullopt, std::nullopt, std::nullopt}, Presence::noConsoleSession},
           Case{"locked", {true, true, true, false}, Presence::screenLocked},
           Case{"locked beats remote", {true, true, false, true}, Presence::screenLocked},
           Case{"remote or inactive", {true, false, false, false}, Presence::noConsoleSession},
           Case{"display asleep", {true, false, true, true}, Presence::displayAsleep},
           Case{"every service missing passes", {true, std::nullopt, std::nullopt, std::nullopt}, Presence::present},
       }) {
    SCOPED_TRACE(c.name);
    FakeProbe probe;
    probe.state = c.state;
    probe.activeFromPoll = 0;
    const Outcome out = runCheck(probe);
    EXPECT_EQ(out.presence, c.expected);
    // activate() is called once for a present result and never when the session check already
    // failed.
    EXPECT_EQ(probe.activations, c.expected == Presence::present ? 1 : 0);
  }
  EXPECT_EQ(presenceReason(Presence::screenLocked), "screen locked");
  EXPECT_EQ(presenceReason(Presence::displayAsleep), "display asleep");
  EXPECT_EQ(presenceReason(Presence::noConsoleSession), "no active console session");
  EXPECT_EQ(presenceReason(Presence::cannotActivate), "app could not become active");
}

TEST(Presence, PollsForActivationUpToTenTimes) {
  struct Case {
    const char* name;
    int activeFrom;
    Presence expected;
    Clock::Duration took;
  };
  // Each false answer costs one 150 ms wait: active from question 3 means three waits, 450 ms;
  // from question 10, ten waits, 1500 ms, which is also when a never-active app gives up with
  // cannotActivate.
  for (const Case& c : {Case{"active at once", 0, Presence::present, 0ms},
                        Case{"active on the third poll", 3, Presence::present, 450ms},
                        Case{"active on the tenth poll", 10, Presence::present, 1500ms},
                        Case{"never active", -1, Presence::cannotActivate, 1500ms}}) {
    SCOPED_TRACE(c.name);
    FakeProbe probe;
    probe.activeFromPoll = c.activeFrom;
    const Outcome out = runCheck(probe);
    EXPECT_EQ(out.presence, c.expected);
    EXPECT_EQ(out.took, c.took);
  }
}

}  // namespace
}  // namespace quill
