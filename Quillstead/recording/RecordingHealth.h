#pragma once

#include <map>
#include <string>
#include <vector>

#include "recording/TrackMeter.h"

namespace quill {

// Watches each track's totals at every health check and reports a track that has
// gone silent, one that receives no data any more, and the return of sound.
// A plain value owned by the session on the main loop.
class RecordingHealth {
 public:
  // Seconds without new audible frames (or without new frames) before an event.
  static constexpr double eventAfter = 10.0;

  struct Track {
    TrackMeter::Counts last;
    double silentRun = 0;
    double noDataRun = 0;
    double silentSec = 0;
    double noDataSec = 0;
    bool operator==(const Track&) const = default;
  };

  struct Event {
    enum class Kind { silent, noData, recovered };
    Kind kind;
    std::string track;
    double after = 0;  // for recovered: the length of the silent stretch
    bool operator==(const Event&) const = default;

    static Event silent(std::string track) { return {Kind::silent, std::move(track), 0}; }
    static Event noData(std::string track) { return {Kind::noData, std::move(track), 0}; }
    static Event recovered(std::string track, double after) {
      return {Kind::recovered, std::move(track), after};
    }
  };

  std::map<std::string, Track> tracks;

  // Events in the order emitted: silence before no data.
  std::vector<Event> sample(const std::string& track, const TrackMeter::Counts& counts,
                            double elapsed);

  bool operator==(const RecordingHealth&) const = default;
};

}  // namespace quill
