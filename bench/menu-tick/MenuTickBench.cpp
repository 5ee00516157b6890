// One 0.1 s meter tick of a recording as the main thread does it, with both tracks audible
// for the given minutes so far: each track's activity is read, updated and stored back (the
// session's meter loop), the menu snapshot takes both activities, the panel keeps its own
// copy and lays out its items. The menu is rebuilt ten times a second all meeting long, so
// the aim: at most 50 µs a tick three hours in (0.05 % of one core).
#include <benchmark/benchmark.h>

#include <chrono>

#include "core/Observable.h"
#include "recording/TrackActivity.h"
#include "shell/MenuPanelModel.h"
#include "shell/MenuPanelState.h"

namespace quill {
namespace {

using namespace std::chrono_literals;

// A track heard throughout: one update every 0.1 s, every one audible.
TrackActivity heardFor(std::chrono::minutes span, WallTime start) {
  TrackActivity track;
  const auto updates = std::chrono::duration_cast<std::chrono::milliseconds>(span) / 100ms;
  for (std::int64_t i = 0; i <= updates; ++i) track.update(0.5f, i * 4800, start + i * 100ms);
  return track;
}

void MeterTick(benchmark::State& state) {
  const WallTime start = std::chrono::system_clock::now();
  const std::chrono::minutes span{state.range(0)};
  Observable<TrackActivity> mic(heardFor(span, start));
  Observable<TrackActivity> system(heardFor(span, start));
  // Every pass is the same next tick, so the meeting does not grow while it is measured.
  const WallTime now = start + span + 100ms;
  const std::int64_t frames = mic->frames + 4800;
  MenuPanelState shown;
  for (auto _ : state) {
    for (Observable<TrackActivity>* track : {&mic, &system}) {
      TrackActivity activity = **track;
      activity.update(0.5f, frames, now);
      *track = std::move(activity);
    }
    MenuPanelState snapshot;
    snapshot.session = RecordingSession::Recording{"/tmp/2026-12-13-100000", start};
    snapshot.mic = *mic;
    snapshot.system = *system;
    snapshot.now = now;
    shown = snapshot;
    benchmark::DoNotOptimize(panelItems(shown, false));
  }
  state.counters["marks per track"] = static_cast<double>(mic->audibleSecondMarks.size());
}
BENCHMARK(MeterTick)->Arg(1)->Arg(60)->Arg(180)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quill

BENCHMARK_MAIN();
