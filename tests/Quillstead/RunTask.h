#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "core/Runtime.h"
#include "core/Task.h"

namespace quill::testing {

namespace detail {
template <class T>
Task<void> store(Task<T> task, std::optional<T>* out) {
  out->emplace(co_await std::move(task));
}
inline Task<void> finish(Task<void> task, bool* done) {
  co_await std::move(task);
  *done = true;
}
}  // namespace detail

// Runs a task on the main context until it finishes (child processes and
// worker threads included) and gives its result.
template <class T>
T runTask(Task<T> task) {
  std::optional<T> out;
  spawn(detail::store(std::move(task), &out));
  EXPECT_TRUE(runUntil([&] { return out.has_value(); }));
  return std::move(*out);
}

inline void runTask(Task<void> task) {
  bool done = false;
  spawn(detail::finish(std::move(task), &done));
  EXPECT_TRUE(runUntil([&] { return done; }));
}

}  // namespace quill::testing
