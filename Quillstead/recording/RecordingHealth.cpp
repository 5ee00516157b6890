/*
 * Keeps per-track runs of seconds without new audible frames and without new frames, turning each
 * check's totals into events when a run first reaches eventAfter and when sound comes back.
 */
#include "recording/RecordingHealth.h"

namespace quill {

std::vector<RecordingHealth::Event> RecordingHealth::sample(const std::string& track,
                                                            const TrackMeter::Counts& counts,
                                                            double elapsed) {
  std::vector<Event> events;
  const Track stored = tracks.contains(track) ? tracks.at(track) : Track{};
  Track next = stored;

  // Example with checks 5 s apart: a run of 5 s gives nothing; at 10 s the silent event fires and
  // silentSec gains all 10; at 15 s it gains 5 more; new audible frames then reset the run and
  // report recovered after 15 s.
  if (counts.audibleFrames <= stored.last.audibleFrames) {
    next.silentRun = stored.silentRun + elapsed;
    if (next.silentRun >= eventAfter) {
      if (stored.silentRun < eventAfter) {
        events.push_back(Event::silent(track));
        next.silentSec += next.silentRun;
      } else {
        next.silentSec += elapsed;
      }
    }
  } else {
    next.silentRun = 0;
    if (stored.silentRun >= eventAfter) events.push_back(Event::recovered(track, stored.silentRun));
  }

  if (counts.frames <= stored.last.frames) {
    next.noDataRun = stored.noDataRun + elapsed;
    if (next.noDataRun >= eventAfter) {
      if (stored.noDataRun < eventAfter) {
        events.push_back(Event::noData(track));
        next.noDataSec += next.noDataRun;
      } else {
        next.noDataSec += elapsed;
      }
    }
  } else {
    // Data coming back resets the run but reports no event, unlike sound coming back.
    next.noDataRun = 0;
  }

  next.last = counts;
  tracks[track] = next;
  return events;
}

}  // namespace quill
