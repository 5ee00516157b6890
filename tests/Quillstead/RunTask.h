#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/Runtime.h"
#include "core/Task.h"

namespace quill::testing {

namespace detail {
// The result lives on the heap: a task that outlives the wait for it still has
// somewhere to put what it gives.
template <class T>
Task<void> store(Task<T> task, std::shared_ptr<std::optional<T>> out) {
  out->emplace(co_await std::move(task));
}
inline Task<void> finish(Task<void> task, std::shared_ptr<bool> done) {
  co_await std::move(task);
  *done = true;
}

[[noreturn]] inline void taskTimedOut(std::chrono::milliseconds limit) {
  throw std::runtime_error("the task did not finish within " +
                           std::to_string(limit.count() / 1000.0) + " s");
}
}  // namespace detail

// A limit on an event, not an expectation of speed: a loaded machine may take long.
inline constexpr std::chrono::milliseconds kTaskLimit = std::chrono::minutes(2);

// Runs a task on the main context until it finishes (child processes and worker
// threads included) and gives its result. A task that does not finish within `limit`
// fails the test with an exception, as there is no result to give.
template <class T>
T runTask(Task<T> task, std::chrono::milliseconds limit = kTaskLimit) {
  auto out = std::make_shared<std::optional<T>>();
  spawn(detail::store(std::move(task), out));
  if (!runUntil([&] { return out->has_value(); }, limit)) detail::taskTimedOut(limit);
  return std::move(**out);
}

inline void runTask(Task<void> task, std::chrono::milliseconds limit = kTaskLimit) {
  auto done = std::make_shared<bool>(false);
  spawn(detail::finish(std::move(task), done));
  if (!runUntil([&] { return *done; }, limit)) detail::taskTimedOut(limit);
}

}  // namespace quill::testing
