/*
 * Keeps one tally per kind in tallies_, and each tally has a one-minute timer started by the first
 * refusal of that kind.
 */
#include "window/RefusalLog.h"

namespace quill::window {

RefusalLog::RefusalLog(Clock& clock, std::string category, LogLevel level)
    : clock_(clock), log_(std::move(category)), level_(level) {}

// Cancels the pending timers, because their callbacks capture this.
RefusalLog::~RefusalLog() {
  for (const auto& [kind, tally] : tallies_) clock_.cancel(tally.summary);
}

void RefusalLog::refused(const std::string& kind, const std::string& line) {
  if (const auto it = tallies_.find(kind); it != tallies_.end()) {
    ++it->second.more;
    return;
  }
  log_.write(level_, line);
  tallies_[kind].summary = clock_.schedule(period, [this, kind] { summarise(kind); });
}

void RefusalLog::summarise(const std::string& kind) {
  const auto it = tallies_.find(kind);
  if (it == tallies_.end()) return;
  if (it->second.more > 0)
    log_.write(level_, "refused " + std::to_string(it->second.more) +
                           " more like it in the last minute: " + kind);
  // Erasing the tally makes the next refusal of this kind log in full and start a new minute.
  tallies_.erase(it);
}

}  // namespace quill::window
