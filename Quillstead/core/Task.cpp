/*
 * Runs detached coroutines on the main context and tracks their cancellation through a shared
 * CancelState. spawn releases the Task's frame, marks its promise detached and posts the first
 * resume to the main loop. When the coroutine finishes, its final awaiter destroys the frame and
 * calls finishDetached, which marks the state done and logs any exception other than Cancelled.
 * TaskGroup keeps the handles so that close can cancel them all.
 */
#include "core/Task.h"

#include <algorithm>

#include "core/Log.h"

namespace quill {

void TaskHandle::cancel() {
  if (!state_ || state_->cancelled || state_->done) return;
  state_->cancelled = true;
  // exchange empties onCancel before calling it, so the wake callback runs at most once.
  if (auto wake = std::exchange(state_->onCancel, {})) wake();
}

void detail::finishDetached(CancelState* state, std::exception_ptr error) noexcept {
  if (state) {
    state->done = true;
    state->onCancel = {};
  }
  if (!error) return;
  try {
    std::rethrow_exception(error);
  } catch (const Cancelled&) {
  } catch (const std::exception& e) {
    Logger("Task").error("a spawned task ended with an exception: ", e.what());
  } catch (...) {
    Logger("Task").error("a spawned task ended with an unknown exception");
  }
}

TaskHandle spawn(Task<void> task) {
  auto state = std::make_shared<CancelState>();
  auto handle = task.release();
  handle.promise().cancel = state;
  handle.promise().detached = true;
  postToMain([handle, state] {
    // Cancelled before its first resume: the frame is destroyed without ever running.
    if (state->cancelled) {
      handle.destroy();
      state->done = true;
      return;
    }
    handle.resume();
  });
  return TaskHandle(state);
}

void TaskGroup::spawn(Task<void> task) {
  // Finished tasks are pruned here, so the list grows only with tasks still running.
  std::erase_if(tasks_, [](const TaskHandle& handle) { return handle.isDone(); });
  TaskHandle started = quill::spawn(std::move(task));
  if (!open_) started.cancel();
  else tasks_.push_back(std::move(started));
}

void TaskGroup::close() {
  open_.reset();
  for (TaskHandle& task : std::exchange(tasks_, {})) task.cancel();
}

std::size_t TaskGroup::running() const {
  return static_cast<std::size_t>(
      std::count_if(tasks_.begin(), tasks_.end(), [](const TaskHandle& t) { return !t.isDone(); }));
}

}  // namespace quill
