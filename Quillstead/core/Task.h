#pragma once

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/Runtime.h"

namespace quill {

// Thrown at an await of a cancelled task; a spawned task that ends with it ends quietly.
struct Cancelled : std::exception {
  const char* what() const noexcept override { return "task cancelled"; }
};

// Shared by a spawned task and every task it awaits. Main thread only.
struct CancelState {
  bool cancelled = false;
  bool done = false;
  // Set by the await in progress when it can end early (a sleep); cleared when it resumes.
  std::function<void()> onCancel;
};

// The spawner's view of a running task.
class TaskHandle {
 public:
  TaskHandle() = default;
  explicit TaskHandle(std::shared_ptr<CancelState> state) : state_(std::move(state)) {}
  // The task stops at its next await (a sleep in progress ends early) with `Cancelled`.
  void cancel();
  bool isCancelled() const { return state_ && state_->cancelled; }
  bool isDone() const { return state_ && state_->done; }

 private:
  std::shared_ptr<CancelState> state_;
};

template <class T = void>
class Task;

namespace detail {

void finishDetached(CancelState* state, std::exception_ptr error) noexcept;

// Wraps every await inside a Task so that a cancelled task throws `Cancelled` instead of going
// on, and hands the cancel state to awaits that can end early (those with bindCancel).
template <class A>
struct CancelCheck {
  A& inner;
  CancelState* state;

  bool await_ready() {
    if (state && state->cancelled) return true;
    return inner.await_ready();
  }
  template <class P>
  auto await_suspend(std::coroutine_handle<P> awaiting) {
    if constexpr (requires { inner.bindCancel(state); }) inner.bindCancel(state);
    return inner.await_suspend(awaiting);
  }
  decltype(auto) await_resume() {
    if (state && state->cancelled) throw Cancelled{};
    return inner.await_resume();
  }
};

struct PromiseBase {
  std::coroutine_handle<> continuation;
  std::shared_ptr<CancelState> cancel;
  std::exception_ptr error;
  bool detached = false;

  std::suspend_always initial_suspend() noexcept { return {}; }

  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> self) noexcept {
      PromiseBase& promise = self.promise();
      if (promise.continuation) return promise.continuation;
      if (promise.detached) {
        auto cancel = promise.cancel;
        auto error = promise.error;
        self.destroy();
        finishDetached(cancel.get(), error);
      }
      return std::noop_coroutine();
    }
    void await_resume() noexcept {}
  };
  FinalAwaiter final_suspend() noexcept { return {}; }
  void unhandled_exception() noexcept { error = std::current_exception(); }

  template <class A>
  CancelCheck<std::remove_reference_t<A>> await_transform(A&& awaitable) {
    return {awaitable, cancel.get()};
  }
};

template <class T>
struct Promise : PromiseBase {
  std::optional<T> value;
  Task<T> get_return_object();
  template <class U>
  void return_value(U&& v) {
    value.emplace(std::forward<U>(v));
  }
  T take() {
    if (error) std::rethrow_exception(error);
    return std::move(*value);
  }
};

template <>
struct Promise<void> : PromiseBase {
  Task<void> get_return_object();
  void return_void() {}
  void take() {
    if (error) std::rethrow_exception(error);
  }
};

}  // namespace detail

// A coroutine that runs on the main context. It starts when awaited (by another Task) or
// spawned. Every await in it resumes on the main context. Lambdas that are coroutines must not
// capture: pass what they need as parameters, which the coroutine frame copies. Build an awaited
// call apart from its co_await (`auto t = f(); co_await std::move(t);`): GCC 12 destroys
// temporaries made inside a co_await expression twice.
template <class T>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::Promise<T>;
  using Handle = std::coroutine_handle<promise_type>;

  Task() = default;
  explicit Task(Handle handle) : handle_(handle) {}
  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      if (handle_) handle_.destroy();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() {
    if (handle_) handle_.destroy();
  }

  bool await_ready() const noexcept { return !handle_ || handle_.done(); }
  template <class P>
  std::coroutine_handle<> await_suspend(std::coroutine_handle<P> awaiting) noexcept {
    handle_.promise().continuation = awaiting;
    handle_.promise().cancel = awaiting.promise().cancel;
    return handle_;
  }
  T await_resume() { return handle_.promise().take(); }

  Handle release() { return std::exchange(handle_, {}); }

 private:
  Handle handle_;
};

template <class T>
Task<T> detail::Promise<T>::get_return_object() {
  return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}
inline Task<void> detail::Promise<void>::get_return_object() {
  return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}

// Starts `task` on the main context at its next iteration, owned by nobody; the handle can
// cancel it. A task cancelled before it starts never runs. Any thread.
TaskHandle spawn(Task<void> task);

// The one home of work that outlives the call that started it: an object that starts such work
// owns a group, and its destructor closes the group, so no task of it goes on into a gone owner.
// Closing cancels every task (each ends at its next await) and turns every guard false. Main
// thread only.
class TaskGroup {
 public:
  // Whether the group is still open; a callback handed to an object that may call it after the
  // owner is gone checks it first.
  class Guard {
   public:
    explicit operator bool() const { return !open_.expired(); }

   private:
    friend class TaskGroup;
    explicit Guard(std::weak_ptr<const bool> open) : open_(std::move(open)) {}
    std::weak_ptr<const bool> open_;
  };

  TaskGroup() = default;
  ~TaskGroup() { close(); }
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Starts `task` as `spawn` does, owned by the group; once the group is closed it never runs.
  void spawn(Task<void> task);
  Guard guard() const { return Guard(open_); }
  void close();
  // Tasks started and not yet ended.
  std::size_t running() const;

 private:
  std::shared_ptr<const bool> open_ = std::make_shared<const bool>(true);
  std::vector<TaskHandle> tasks_;
};

}  // namespace quill
