#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

namespace quill {

// Whole seconds, ascending, each once. A sorted vector rather than a node set: every menu
// snapshot copies both tracks' activity ten times a second, and over an hour's meeting a track
// holds thousands of marks.
class SecondMarks {
 public:
  using const_iterator = std::vector<std::int64_t>::const_iterator;
  using iterator = const_iterator;

  SecondMarks() = default;
  SecondMarks(std::initializer_list<std::int64_t> marks);

  void insert(std::int64_t mark);
  const_iterator begin() const { return marks_.begin(); }
  const_iterator end() const { return marks_.end(); }
  std::size_t size() const { return marks_.size(); }
  bool empty() const { return marks_.empty(); }

  bool operator==(const SecondMarks&) const = default;

 private:
  std::vector<std::int64_t> marks_;
};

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
  SecondMarks audibleSecondMarks;

  void update(float peak, std::int64_t frames, Time now);
  bool isSilent(Time now) const;
  // Audible seconds at least 2 seconds apart: sound heard more than once, not a single click.
  int spreadSeconds() const;

  bool operator==(const TrackActivity&) const = default;
};

}  // namespace quill
