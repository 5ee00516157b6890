#include "recording/TrackActivity.h"

#include <algorithm>
#include <cmath>

#include "recording/TrackMeter.h"

namespace quill {
namespace {

double secondsBetween(TrackActivity::Time from, TrackActivity::Time to) {
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace

SecondMarks::SecondMarks(std::initializer_list<std::int64_t> marks) {
  for (std::int64_t mark : marks) insert(mark);
}

void SecondMarks::insert(std::int64_t mark) {
  // Marks arrive in order while the clock runs forward; only a clock set back lands inside.
  if (marks_.empty() || mark > marks_.back()) {
    marks_.push_back(mark);
    return;
  }
  const auto at = std::lower_bound(marks_.begin(), marks_.end(), mark);
  if (*at != mark) marks_.insert(at, mark);
}

void TrackActivity::update(float peak, std::int64_t frameTotal, Time now) {
  if (!startedAt) startedAt = now;
  const double dt = lastUpdate ? std::max(0.0, secondsBetween(*lastUpdate, now)) : 0.0;
  lastUpdate = now;
  frames = frameTotal;

  double target = 0;
  if (peak > 0) target = std::clamp((20.0 * std::log10(double(peak)) + 60.0) / 60.0, 0.0, 1.0);
  // Jumps up at once, falls by 1.5 per second: full scale to nothing in two thirds of a second.
  level = std::max(target, level - 1.5 * dt);

  if (peak > TrackMeter::audibleThreshold) {
    lastSoundAt = now;
    audibleSeconds += dt;
    audibleSecondMarks.insert(
        static_cast<std::int64_t>(std::trunc(secondsBetween(*startedAt, now))));
  }
}

bool TrackActivity::isSilent(Time now) const {
  const std::optional<Time> reference = lastSoundAt ? lastSoundAt : startedAt;
  if (!reference) return false;
  return std::max(0.0, secondsBetween(*reference, now)) >= silentAfter;
}

int TrackActivity::spreadSeconds() const {
  int count = 0;
  std::optional<std::int64_t> lastCounted;
  for (std::int64_t mark : audibleSecondMarks) {  // ascending
    if (!lastCounted || mark >= *lastCounted + 2) {
      ++count;
      lastCounted = mark;
    }
  }
  return count;
}

}  // namespace quill
