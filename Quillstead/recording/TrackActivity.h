#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>

namespace quill {

// A track's live level, audible time and silence, as the menu meters and the
// self-test read them. A plain value updated by the session's meter loop.
struct TrackActivity {
  using Time = std::chrono::system_clock::time_point;

  // Seconds since the last sound (or the first update) after which a track is silent.
  static constexpr double silentAfter = 10.0;

  double level = 0;
  std::optional<Time> startedAt;
  std::optional<Time> lastSoundAt;
  std::optional<Time> lastUpdate;
  double audibleSeconds = 0;
  std::int64_t frames = 0;
  std::set<std::int64_t> audibleSecondMarks;

  void update(float peak, std::int64_t frames, Time now);
  bool isSilent(Time now) const;
  // Audible seconds at least 2 seconds apart: sound heard more than once, not a single click.
  int spreadSeconds() const;

  bool operator==(const TrackActivity&) const = default;
};

}  // namespace quill
