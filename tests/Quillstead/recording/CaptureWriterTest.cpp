#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "CaptureTestSupport.h"
#include "MemoryTrackFiles.h"
#include "recording/CaptureWriter.h"

namespace quill {
namespace {

using std::chrono::steady_clock;

constexpr std::uint32_t kRate = 4000;
constexpr std::size_t kQuarter = kRate / 4;
const std::filesystem::path kFile = "/meeting/system.caf";

steady_clock::time_point at(double seconds) {
  return steady_clock::time_point(std::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1e9)));
}

// A writer placed on a meeting that begins at 1 s on a clock the test turns.
struct PlacedTrack {
  explicit PlacedTrack(CaptureWriter::FirstFrameTime firstFrameTime) {
    writer.placeOnClock(at(1.0), std::move(firstFrameTime));
    writer.addInput(ring);
    writer.start();
  }
  void play(std::size_t frames, float value) {
    const std::vector<float> samples(frames, value);
    ring->push(samples.data(), frames);
  }
  std::size_t written() { return files.frames(kFile); }
  // Runs of equal samples in the finished track.
  std::vector<std::pair<std::size_t, float>> runs() {
    std::vector<std::pair<std::size_t, float>> out;
    const auto track = files.file(kFile);
    for (float v : track->samples) {
      if (out.empty() || out.back().second != v) out.push_back({0, v});
      ++out.back().first;
    }
    return out;
  }

  testing::ManualClock time;
  testing::MemoryTrackFiles files;
  std::unique_ptr<TrackFileWriter> file = *files.create(kFile, kRate, 1);
  TrackMeter meter;
  Logger log{"Writer test"};
  CaptureWriter writer{{file.get(), &meter, nullptr, {kRate, 1}, &log, "write failed: "},
                       CaptureWriter::Timing::asCaptured,
                       time.clock()};
  std::shared_ptr<FrameRing> ring = writer.makeRing();
};

// A server that delivers late and never dates its stream: the first frames stand where
// they came, not at Record, once the server had a while to date them.
TEST(CaptureWriter, UndatedFramesStandWhereTheyCame) {
  PlacedTrack t([] { return std::nullopt; });
  t.time.set(1.5);
  t.play(kQuarter, 0.5f);
  t.writer.sync();
  t.time.set(2.4);  // less than a second after they came: still waiting for a date
  t.writer.sync();
  EXPECT_EQ(t.written(), 0u);
  t.time.set(2.6);
  t.writer.sync();
  t.writer.endAt(at(2.0));
  t.writer.finish();
  EXPECT_EQ(t.runs(), (std::vector<std::pair<std::size_t, float>>{
                          {kQuarter, 0.0f}, {kQuarter, 0.5f}, {2 * kQuarter, 0.0f}}));
}

// Once the end is known, the track does not grow past it while the clock runs on (the
// other track may still be finishing), and the end holds what was played up to it.
TEST(CaptureWriter, NothingIsWrittenPastAKnownEnd) {
  PlacedTrack t([] { return std::optional(at(1.0)); });
  t.play(4 * kQuarter, 0.5f);
  t.time.set(1.5);
  t.writer.sync();
  t.writer.endAt(at(1.75));
  t.play(4 * kQuarter, 0.25f);
  t.time.set(2.5);
  t.writer.sync();
  EXPECT_EQ(t.written(), 3 * kQuarter);
  t.writer.finish();
  EXPECT_EQ(t.runs(), (std::vector<std::pair<std::size_t, float>>{{3 * kQuarter, 0.5f}}));
}

}  // namespace
}  // namespace quill
