/*
 * Installs a test log sink while it lives that appends each record as category, colon, space and
 * message to a mutex-guarded list, and clears the sink when destroyed; every query method takes
 * the same lock, then copies or scans that list.
 */
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/Log.h"

namespace quill::testing {

// Collects every logger's lines ("Category: message") while it lives, from any thread (loggers
// on capture threads included).
class LogLines {
 public:
  LogLines() {
    // The level is dropped, and the lock is needed because records may arrive from capture threads
    // while the test is reading.
    setLogSinkForTesting([this](LogLevel, std::string_view category, std::string_view message) {
      std::lock_guard lock(mutex_);
      lines_.push_back(std::string(category) + ": " + std::string(message));
    });
  }
  // Clearing the sink keeps later records from reaching a lambda whose captured this no longer
  // exists.
  ~LogLines() { setLogSinkForTesting({}); }
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;

  // Returns a copy, so the caller can iterate over it while other threads keep logging.
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }
  // Some line holds `text`.
  bool mention(std::string_view text) const {
    std::lock_guard lock(mutex_);
    for (const auto& line : lines_)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  // Some line is exactly `line`.
  bool contains(const std::string& line) const { return count(line) > 0; }
  int count(const std::string& line) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& l : lines_) n += l == line ? 1 : 0;
    return n;
  }
  int countStartingWith(const std::string& prefix) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& l : lines_) n += l.starts_with(prefix) ? 1 : 0;
    return n;
  }
  std::string all() const {
    std::lock_guard lock(mutex_);
    std::string out;
    for (const auto& l : lines_) out += l + "\n";
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace quill::testing
