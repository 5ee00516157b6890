#pragma once

#include <chrono>
#include <map>
#include <string>

#include "core/Clock.h"
#include "core/Log.h"

namespace quill::window {

// Logs refused page messages without letting a page flood the log: the first refusal of a kind
// is logged in full, the ones that follow within a minute are only counted, and their number is
// logged once that minute is over. Main thread only.
class RefusalLog {
 public:
  static constexpr Clock::Duration period = std::chrono::seconds(60);

  RefusalLog(Clock& clock, std::string category, LogLevel level);
  ~RefusalLog();
  RefusalLog(const RefusalLog&) = delete;
  RefusalLog& operator=(const RefusalLog&) = delete;

  // `kind` groups refusals (the command and the sender); `line` is the full, bounded line.
  void refused(const std::string& kind, const std::string& line);

 private:
  struct Tally {
    std::size_t more = 0;
    Clock::TimerId summary = 0;
  };
  void summarise(const std::string& kind);

  Clock& clock_;
  Logger log_;
  LogLevel level_;
  std::map<std::string, Tally> tallies_;
};

}  // namespace quill::window
