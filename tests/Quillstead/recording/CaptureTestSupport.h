#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/Log.h"
#include "recording/CaptureWriter.h"

namespace quill::testing {

// Monotonic time that only moves when the test says so.
class ManualClock {
 public:
  CaptureClock clock() {
    return [this] {
      return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(now_.load()));
    };
  }
  void set(double seconds) { now_.store(static_cast<std::int64_t>(seconds * 1e9)); }

 private:
  std::atomic<std::int64_t> now_{1'000'000'000};
};

// Collects the log lines ("Category: message") of every logger while it lives; loggers on
// capture threads included.
class LogLines {
 public:
  LogLines() {
    setLogSinkForTesting([this](LogLevel, std::string_view category, std::string_view message) {
      std::lock_guard g(lock_);
      lines_.push_back(std::string(category) + ": " + std::string(message));
    });
  }
  ~LogLines() { setLogSinkForTesting({}); }
  bool contains(const std::string& line) {
    std::lock_guard g(lock_);
    for (const auto& l : lines_)
      if (l == line) return true;
    return false;
  }
  int count(const std::string& line) {
    std::lock_guard g(lock_);
    int n = 0;
    for (const auto& l : lines_) n += l == line ? 1 : 0;
    return n;
  }
  std::string all() {
    std::lock_guard g(lock_);
    std::string out;
    for (const auto& l : lines_) out += l + "\n";
    return out;
  }
  int countStartingWith(const std::string& prefix) {
    std::lock_guard g(lock_);
    int n = 0;
    for (const auto& l : lines_) n += l.starts_with(prefix) ? 1 : 0;
    return n;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> lines_;
};

// Waits for a condition that another thread makes true; false after `limit`.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace quill::testing
