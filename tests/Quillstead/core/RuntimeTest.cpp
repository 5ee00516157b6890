/*
 * Tests the coroutine runtime against a TestClock whose advance() fires sleep timers in virtual
 * time. Spawned Tasks step through sleepFor. cancel() ends a task at its next await and reaches an
 * awaited child as Cancelled, and pendingTimers() confirms no timer is left behind. The TaskGroup
 * tests cover closing a group that holds sleeping, held and unstarted tasks, along with guards
 * that turn false on close. The worker tests check that runOnWorker runs off the calling thread
 * and resumes the awaiting task on the main context thread, carrying back either a value or an
 * exception.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/Clock.h"
#include "core/Runtime.h"
#include "core/Task.h"
#include "../Hold.h"

using namespace std::chrono_literals;

namespace quill {
namespace {

// Loops forever, recording the virtual time after each wake; only cancellation stops it.
Task<void> tickEvery(Clock& clock, Clock::Duration period, int& ticks,
                     std::vector<Clock::Instant>& at) {
  while (true) {
    co_await sleepFor(clock, period);
    ++ticks;
    at.push_back(clock.now());
  }
}

TEST(Runtime, TenthSecondLoopTicksTenTimesInOneVirtualSecond) {
  TestClock clock;
  int ticks = 0;
  std::vector<Clock::Instant> at;
  const auto start = clock.now();
  const auto realStart = std::chrono::steady_clock::now();
  TaskHandle loop = spawn(tickEvery(clock, 100ms, ticks, at));

  // Each wake starts the next sleep from the current virtual time, so advancing 1s with a 100ms
  // period wakes at 100ms, 200ms and so on up to 1000ms, which makes ten ticks.
  clock.advance(1s);

  EXPECT_EQ(ticks, 10);
  ASSERT_EQ(at.size(), 10u);
  for (std::size_t i = 0; i < at.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(at[i] - start, (i + 1) * 100ms);
  }
  // Virtual time: the second passed without the thread sleeping through it.
  EXPECT_LT(std::chrono::steady_clock::now() - realStart, 500ms);
  loop.cancel();
  // The cancel takes effect once the main context runs, so the context is drained before checking
  // isDone and that the sleep's timer is gone.
  drainMainContext();
  EXPECT_TRUE(loop.isDone());
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

Task<void> stepsWithSleeps(Clock& clock, std::vector<std::string>& steps) {
  steps.push_back("start");
  co_await sleepFor(clock, 5s);
  steps.push_back("after first sleep");
  co_await sleepFor(clock, 5s);
  steps.push_back("after second sleep");
}

Task<int> childValue(Clock& clock, std::vector<std::string>& steps) {
  co_await sleepFor(clock, 1s);
  steps.push_back("child woke");
  co_return 7;
}

Task<void> parentOfChild(Clock& clock, std::vector<std::string>& steps) {
  try {
    auto child = childValue(clock, steps);
    const int value = co_await std::move(child);
    steps.push_back("parent got " + std::to_string(value));
  } catch (const Cancelled&) {
    steps.push_back("parent saw cancel");
    throw;
  }
}

TEST(Runtime, CancelledTaskStopsAtItsNextAwait) {
  struct Case {
    const char* name;
    Clock::Duration runBefore;  // virtual time before the cancel
    bool cancelBeforeStart;
    std::vector<std::string> steps;
  };
  for (const Case& c : {
           // Trace for 7s: the first sleep ends at 5s and records "after first sleep", and the
           // second would end at 10s. The cancel at 7s therefore leaves two steps, and the later
           // one-minute advance adds none.
           Case{"during the first sleep", 2s, false, {"start"}},
           Case{"during the second sleep", 7s, false, {"start", "after first sleep"}},
           Case{"before it starts", 0s, true, {}},
       }) {
    SCOPED_TRACE(c.name);
    TestClock clock;
    std::vector<std::string> steps;
    TaskHandle task = spawn(stepsWithSleeps(clock, steps));
    if (c.cancelBeforeStart) {
      // Cancelled before it has run at all, the task records nothing, not even "start".
      task.cancel();
    } else {
      clock.advance(c.runBefore);
      task.cancel();
      EXPECT_FALSE(task.isDone());  // the sleep ends early on the next iteration
    }
    drainMainContext();
    EXPECT_TRUE(task.isDone());
    clock.advance(1min);
    EXPECT_EQ(steps, c.steps);
    EXPECT_EQ(clock.pendingTimers(), 0u);
  }
}

TEST(Runtime, CancelReachesAnAwaitedChildAndValuesFlowBack) {
  {
    TestClock clock;
    std::vector<std::string> steps;
    TaskHandle task = spawn(parentOfChild(clock, steps));
    clock.advance(2s);
    EXPECT_TRUE(task.isDone());
    EXPECT_EQ(steps, (std::vector<std::string>{"child woke", "parent got 7"}));
  }
  {
    TestClock clock;
    std::vector<std::string> steps;
    TaskHandle task = spawn(parentOfChild(clock, steps));
    // At 500ms the child is still in its 1s sleep, so "child woke" never appears and the cancel
    // arrives through the child's await.
    clock.advance(500ms);
    task.cancel();
    drainMainContext();
    clock.advance(2s);
    EXPECT_TRUE(task.isDone());
    EXPECT_EQ(steps, (std::vector<std::string>{"parent saw cancel"}));
  }
}

Task<void> heldThenNoted(testing::Hold& hold, std::vector<std::string>& steps) {
  steps.push_back("held");
  auto wait = hold.wait();
  co_await wait;
  steps.push_back("after the hold");
}

// The owner's group ends its work wherever it waits: in a sleep (which ends at once), behind
// something slow that resumes it later, or not yet started; its guards turn false with it.
TEST(TaskGroup, ClosingEndsEveryTaskAndGuard) {
  TestClock clock;
  std::vector<std::string> sleeper, held, late;
  testing::Hold hold;
  hold.held = true;
  auto group = std::make_unique<TaskGroup>();
  group->spawn(stepsWithSleeps(clock, sleeper));
  group->spawn(heldThenNoted(hold, held));
  const TaskGroup::Guard guard = group->guard();
  drainMainContext();
  EXPECT_EQ(group->running(), 2u);
  EXPECT_TRUE(guard);

  group->spawn(heldThenNoted(hold, late));
  // Destroying the group closes it, and the guard is already false before the main context runs
  // again.
  group.reset();
  EXPECT_FALSE(guard);
  drainMainContext();
  // Releasing the hold and advancing time only after the close shows that the ended tasks do not
  // resume.
  hold.release();
  clock.advance(1min);
  EXPECT_EQ(sleeper, std::vector<std::string>{"start"});
  EXPECT_EQ(held, std::vector<std::string>{"held"});
  EXPECT_TRUE(late.empty()) << "a task spawned before the close never starts";
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(TaskGroup, FinishedTasksLeaveTheGroup) {
  TestClock clock;
  std::vector<std::string> steps;
  TaskGroup group;
  group.spawn(stepsWithSleeps(clock, steps));
  drainMainContext();
  // One minute covers both 5s sleeps, after which the finished task has left the group.
  clock.advance(1min);
  EXPECT_EQ(group.running(), 0u);
  EXPECT_EQ(steps.back(), "after second sleep");
  TaskGroup closed;
  closed.close();
  std::vector<std::string> never;
  closed.spawn(stepsWithSleeps(clock, never));
  drainMainContext();
  EXPECT_TRUE(never.empty()) << "a closed group starts nothing";
}

Task<void> workOnWorker(std::thread::id& workerThread, std::thread::id& resumedOn, int& result,
                        bool& done) {
  auto work = runOnWorker([&workerThread] {
    workerThread = std::this_thread::get_id();
    return 6 * 7;
  });
  // The 42 is computed on the worker thread, and the line after this await runs back on the main
  // context thread.
  result = co_await work;
  resumedOn = std::this_thread::get_id();
  done = true;
}

Task<void> workerThatThrows(std::string& caught, bool& done) {
  try {
    // The exception thrown on the worker is rethrown at the co_await, so this catch receives its
    // message.
    auto work = runOnWorker([] { throw std::runtime_error("disk gone"); });
    co_await work;
  } catch (const std::runtime_error& e) {
    caught = e.what();
  }
  done = true;
}

TEST(Runtime, WorkerResultResumesOnTheMainContextThread) {
  std::thread::id workerThread, resumedOn;
  int result = 0;
  bool done = false;
  spawn(workOnWorker(workerThread, resumedOn, result, done));
  ASSERT_TRUE(runUntil([&] { return done; }));
  EXPECT_EQ(result, 42);
  EXPECT_NE(workerThread, std::this_thread::get_id());
  EXPECT_EQ(resumedOn, std::this_thread::get_id());

  std::string caught;
  bool threwDone = false;
  spawn(workerThatThrows(caught, threwDone));
  ASSERT_TRUE(runUntil([&] { return threwDone; }));
  EXPECT_EQ(caught, "disk gone");
}

TEST(Runtime, SystemClockSleepWakesOnTheMainLoop) {
  // Real timers: only checks that a short sleep resumes through the GLib main context.
  auto sleeper = [](Clock& clock, bool& woke) -> Task<void> {
    co_await sleepFor(clock, 1ms);
    woke = true;
  };
  bool woke = false;
  spawn(sleeper(SystemClock::shared(), woke));
  EXPECT_TRUE(runUntil([&] { return woke; }));
}

}  // namespace
}  // namespace quill
