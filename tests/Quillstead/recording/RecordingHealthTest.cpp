/*
 * Tests the per-track health check: each call to RecordingHealth::sample passes a track's running
 * meter counts and the seconds since the last call, and returns the events it raises. After each
 * step, play checks those events and the "system" track's silentSec, noDataSec and stored last
 * counts.
 */
#include "recording/RecordingHealth.h"

#include <gtest/gtest.h>

namespace quill {
namespace {

using Event = RecordingHealth::Event;
using Counts = TrackMeter::Counts;

// One step: running counts, seconds since the previous step, expected events, and the totals
// expected afterwards.
struct Sample {
  Counts counts;
  double elapsed;
  std::vector<Event> events;
  double silentSec;
  double noDataSec;
};

void play(const std::vector<Sample>& samples) {
  RecordingHealth health;
  int i = 0;
  for (const Sample& s : samples) {
    SCOPED_TRACE("sample " + std::to_string(i++));
    EXPECT_EQ(health.sample("system", s.counts, s.elapsed), s.events);
    // Reading tracks only after sample, since at throws for a track not yet seen.
    EXPECT_DOUBLE_EQ(health.tracks.at("system").silentSec, s.silentSec);
    EXPECT_DOUBLE_EQ(health.tracks.at("system").noDataSec, s.noDataSec);
    EXPECT_EQ(health.tracks.at("system").last, s.counts);
  }
}

TEST(RecordingHealth, SilenceAt10SecondsThenRecovery) {
  // Frames keep coming but nothing audible, every 5 seconds; then sound returns.
  play({
      {{240000, 0, 0}, 5, {}, 0, 0},
      {{480000, 0, 0}, 5, {Event::silent("system")}, 10, 0},
      {{720000, 0, 0}, 5, {}, 15, 0},
      {{960000, 240000, 0.5f}, 5, {Event::recovered("system", 15)}, 15, 0},
      {{1200000, 480000, 0.5f}, 5, {}, 15, 0},
  });
}

TEST(RecordingHealth, DataStopsGivesSilenceThenNoDataAndNoEventWhenItReturns) {
  play({
      {{240000, 240000, 0.5f}, 5, {}, 0, 0},
      {{240000, 240000, 0.5f}, 5, {}, 0, 0},
      {{240000, 240000, 0.5f}, 5, {Event::silent("system"), Event::noData("system")}, 10, 10},
      {{240000, 240000, 0.5f}, 2.5, {}, 12.5, 12.5},
      // Frames return, still silent: no event for the data, the silence goes on.
      {{480000, 240000, 0.5f}, 5, {}, 17.5, 12.5},
  });
}

// 9.9 s and 9.5 s runs each end before 10 s, so neither counts.
TEST(RecordingHealth, RunsShortOfTenSecondsLeaveTotalsAlone) {
  play({
      {{0, 0, 0}, 9.9, {}, 0, 0},
      {{100, 100, 0.2f}, 5, {}, 0, 0},
      {{100, 100, 0.2f}, 9.5, {}, 0, 0},
      {{200, 200, 0.2f}, 5, {}, 0, 0},
  });
}

TEST(RecordingHealth, TracksAreKeptApart) {
  RecordingHealth health;
  EXPECT_TRUE(health.sample("system", {100, 100, 0.5f}, 10).empty());
  EXPECT_EQ(health.sample("mic", {0, 0, 0}, 10),
            (std::vector<Event>{Event::silent("mic"), Event::noData("mic")}));
  EXPECT_DOUBLE_EQ(health.tracks.at("system").silentSec, 0);
  EXPECT_DOUBLE_EQ(health.tracks.at("mic").silentSec, 10);
}

}  // namespace
}  // namespace quill
