#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/Log.h"

namespace quill::testing {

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

}  // namespace quill::testing
