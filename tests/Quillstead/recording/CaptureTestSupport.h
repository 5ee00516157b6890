#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../LogLines.h"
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
