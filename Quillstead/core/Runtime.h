#pragma once

#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

typedef struct _GMainContext GMainContext;

namespace quill {

// The app's main actor is the default GLib main context; every model object lives on it.
GMainContext* mainContext();

// Queues `fn` to run on the main context at its next iteration. Any thread.
void postToMain(std::function<void()> fn);

// Runs everything on the main context that is ready now, without blocking. Main thread.
void drainMainContext();

// Iterates the main context (blocking between events) until `done` returns true; false when
// `limit` of real time passed first. For entry points and tests that wait on other threads.
bool runUntil(const std::function<bool()>& done,
              std::chrono::milliseconds limit = std::chrono::seconds(30));

namespace detail {
template <class R>
using WorkerValue = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
}

// `auto work = runOnWorker(fn); co_await work;` runs `fn` on a fresh worker thread, then resumes the awaiting task
// on the main context with fn's result (or rethrows what fn threw). `fn` must not touch main-
// thread objects; it owns what it captures.
template <class F>
class WorkerAwaiter {
 public:
  using R = std::invoke_result_t<F&>;

  explicit WorkerAwaiter(F fn) : shared_(std::make_shared<Shared>(std::move(fn))) {}

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> awaiting) {
    std::thread([shared = shared_, awaiting] {
      try {
        if constexpr (std::is_void_v<R>) {
          shared->fn();
          shared->value.emplace();
        } else {
          shared->value.emplace(shared->fn());
        }
      } catch (...) {
        shared->error = std::current_exception();
      }
      postToMain([awaiting] { awaiting.resume(); });
    }).detach();
  }
  R await_resume() {
    if (shared_->error) std::rethrow_exception(shared_->error);
    if constexpr (!std::is_void_v<R>) return std::move(*shared_->value);
  }

 private:
  struct Shared {
    explicit Shared(F f) : fn(std::move(f)) {}
    F fn;
    std::optional<detail::WorkerValue<R>> value;
    std::exception_ptr error;
  };
  std::shared_ptr<Shared> shared_;
};

template <class F>
WorkerAwaiter<std::decay_t<F>> runOnWorker(F&& fn) {
  return WorkerAwaiter<std::decay_t<F>>(std::forward<F>(fn));
}

}  // namespace quill
