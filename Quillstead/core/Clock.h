#pragma once

#include <chrono>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>

#include "core/Task.h"
#include "core/Time.h"

namespace quill {

// Every timer of the app reads an injected clock, so tests can run loops in virtual time.
// Main thread only.
class Clock {
 public:
  using Duration = std::chrono::nanoseconds;
  using Instant = std::chrono::steady_clock::time_point;
  using TimerId = std::uint64_t;

  virtual ~Clock() = default;
  // Monotonic time, for intervals and timers.
  virtual Instant now() const = 0;
  // Wall-clock time, for timestamps written to files.
  virtual WallTime wallNow() const = 0;
  // Calls `fn` once on the main context after `delay`.
  virtual TimerId schedule(Duration delay, std::function<void()> fn) = 0;
  // A timer that has fired or was cancelled is ignored.
  virtual void cancel(TimerId id) = 0;
};

// Real time; timers are GLib timeout sources on the main context.
class SystemClock final : public Clock {
 public:
  ~SystemClock() override;
  Instant now() const override;
  WallTime wallNow() const override;
  TimerId schedule(Duration delay, std::function<void()> fn) override;
  void cancel(TimerId id) override;
  static SystemClock& shared();

 private:
  struct Timer;
  std::map<TimerId, Timer*> timers_;
  TimerId nextId_ = 1;
};

// Virtual time for tests: nothing fires until `advance`.
class TestClock final : public Clock {
 public:
  explicit TestClock(WallTime wallStart = WallTime(std::chrono::seconds(1796083200)));
  Instant now() const override { return now_; }
  WallTime wallNow() const override { return wall_; }
  TimerId schedule(Duration delay, std::function<void()> fn) override;
  void cancel(TimerId id) override;

  // Moves time forward by `by`, firing due timers in time order; after each, everything it made
  // ready on the main context runs (so a loop that sleeps again is served in the same call).
  void advance(Duration by);
  void setWallNow(WallTime wall) { wall_ = wall; }
  std::size_t pendingTimers() const { return timers_.size(); }

 private:
  struct Timer {
    Instant due;
    std::function<void()> fn;
  };
  Instant now_{std::chrono::hours(1)};
  WallTime wall_;
  TimerId nextId_ = 1;
  std::map<TimerId, Timer> timers_;
};

// co_await sleepFor(clock, 100ms) inside a Task. Cancelling the task ends the sleep at once.
class SleepAwaiter {
 public:
  SleepAwaiter(Clock& clock, Clock::Duration delay) : clock_(clock), delay_(delay) {}
  bool await_ready() const noexcept { return delay_ <= Clock::Duration::zero(); }
  void bindCancel(CancelState* state) { state_ = state; }
  void await_suspend(std::coroutine_handle<> awaiting);
  void await_resume() const noexcept {}

 private:
  Clock& clock_;
  Clock::Duration delay_;
  CancelState* state_ = nullptr;
  Clock::TimerId timer_ = 0;
};

inline SleepAwaiter sleepFor(Clock& clock, Clock::Duration delay) { return {clock, delay}; }

}  // namespace quill
