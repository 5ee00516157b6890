/*
 * Two clocks share one timer interface. SystemClock runs callbacks from GLib timeout sources,
 * while TestClock keeps due times and fires them only when advance moves its virtual time. Each
 * schedule returns a new id that cancel uses. SleepAwaiter resumes a suspended coroutine either
 * when its timer fires or, through CancelState, when the sleep is cancelled.
 */
#include "core/Clock.h"

#include <glib.h>

#include <algorithm>

namespace quill {

struct SystemClock::Timer {
  SystemClock* owner;
  TimerId id;
  GSource* source;
  std::function<void()> fn;
};

SystemClock::~SystemClock() {
  for (auto& [id, timer] : timers_) {
    g_source_destroy(timer->source);
    g_source_unref(timer->source);
    // Destroying every pending source here means no callback can reach the freed clock.
    delete timer;
  }
}

Clock::Instant SystemClock::now() const { return std::chrono::steady_clock::now(); }

WallTime SystemClock::wallNow() const { return std::chrono::system_clock::now(); }

Clock::TimerId SystemClock::schedule(Duration delay, std::function<void()> fn) {
  // GLib timeouts count milliseconds; round up so a timer never fires early.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(std::max(delay, Duration::zero()));
  auto* timer = new Timer{this, nextId_++, g_timeout_source_new(static_cast<guint>(ms.count())),
                          std::move(fn)};
  g_source_set_callback(
      timer->source,
      [](gpointer data) -> gboolean {
        auto* t = static_cast<Timer*>(data);
        // fn is moved out and the Timer freed before fn runs, so fn may schedule or cancel freely;
        // cancelling this id then finds nothing.
        auto fn = std::move(t->fn);
        SystemClock* owner = t->owner;
        owner->timers_.erase(t->id);
        g_source_unref(t->source);
        delete t;
        fn();
        return G_SOURCE_REMOVE;
      },
      timer, nullptr);
  // The context keeps its own reference after attach; the reference from g_timeout_source_new is
  // dropped by the callback, by cancel or by the destructor.
  g_source_attach(timer->source, mainContext());
  timers_.emplace(timer->id, timer);
  return timer->id;
}

void SystemClock::cancel(TimerId id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  Timer* timer = it->second;
  timers_.erase(it);
  g_source_destroy(timer->source);
  g_source_unref(timer->source);
  delete timer;
}

SystemClock& SystemClock::shared() {
  static SystemClock* clock = new SystemClock();  // lives for the process; timers may outlive main
  return *clock;
}

TestClock::TestClock(WallTime wallStart) : wall_(wallStart) {}

Clock::TimerId TestClock::schedule(Duration delay, std::function<void()> fn) {
  const TimerId id = nextId_++;
  // A negative delay is clamped to zero, as in SystemClock.
  timers_.emplace(id, Timer{now_ + std::max(delay, Duration::zero()), std::move(fn)});
  return id;
}

void TestClock::cancel(TimerId id) { timers_.erase(id); }

void TestClock::advance(Duration by) {
  const Instant target = now_ + by;
  drainMainContext();
  while (true) {
    // Earliest due timer; ties go to the one scheduled first (lower id).
    auto next = timers_.end();
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
      if (it->second.due <= target &&
          (next == timers_.end() || it->second.due < next->second.due)) {
        next = it;
      }
    }
    if (next == timers_.end()) break;
    // Example: at 0, advance(5 s) with timers due at 2 s and 3 s fires the 2 s timer with now_ at
    // 2 s, then the 3 s timer, then sets now_ to 5 s. A 1 s timer scheduled by the 3 s callback
    // also fires, at 4 s. Wall time moves by the same steps.
    const Instant due = std::max(next->second.due, now_);
    wall_ += std::chrono::duration_cast<WallTime::duration>(due - now_);
    now_ = due;
    auto fn = std::move(next->second.fn);
    timers_.erase(next);
    fn();
    drainMainContext();
  }
  wall_ += std::chrono::duration_cast<WallTime::duration>(target - now_);
  now_ = target;
  drainMainContext();
}

void SleepAwaiter::await_suspend(std::coroutine_handle<> awaiting) {
  CancelState* state = state_;
  timer_ = clock_.schedule(delay_, [state, awaiting] {
    // Clearing onCancel before resuming stops a later cancel from resuming the coroutine a second
    // time.
    if (state) state->onCancel = {};
    awaiting.resume();
  });
  if (state) {
    // Cancel stops the timer and resumes through postToMain instead of inside the cancel call.
    state->onCancel = [this, awaiting] {
      clock_.cancel(timer_);
      postToMain([awaiting] { awaiting.resume(); });
    };
  }
}

}  // namespace quill
