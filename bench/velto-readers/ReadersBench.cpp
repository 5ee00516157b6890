// Text helpers and meeting readers over the fixture data home.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "base/TextNorm.h"
#include "index/Sources.h"

namespace {

namespace fs = std::filesystem;
// Read from the source tree at run time, so the benchmark needs that tree present.
const fs::path kHome = fs::path(QUILL_SOURCE_DIR) / "tests/VeltoMCP/fixtures/datahome";

// Joins `times` copies of piece; each benchmark below uses 200.
std::string repeated(const std::string& piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// The same input every iteration; bytes processed is iterations times input size, so the rate is
// input bytes per second.
void ToTraditionalChinese(benchmark::State& state) {
  const std::string text = repeated("我们下周三前把会议记录发给客户，押金的说明放在前面。", 200);
  for (auto _ : state) benchmark::DoNotOptimize(velto::toTraditional(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(ToTraditionalChinese);

// The same measurement over text with no Chinese, to set beside the run above.
void ToTraditionalLatin(benchmark::State& state) {
  const std::string text = repeated("The budget review is done, ship on Friday. ", 200);
  for (auto _ : state) benchmark::DoNotOptimize(velto::toTraditional(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(ToTraditionalLatin);

void AsciiLowercased(benchmark::State& state) {
  const std::string text = repeated("The Budget Review 会议 Is Done. ", 200);
  for (auto _ : state) benchmark::DoNotOptimize(velto::asciiLowercased(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(AsciiLowercased);

// Two sources are found by glob and one by a plain path.
void ReadFixtureSources(benchmark::State& state) {
  const std::vector<velto::JSONObject> sources = {
      velto::makeObject(
          {{"type", "recordings"}, {"glob", (kHome / "recordings").string() + "/*/notes.json"}}),
      velto::makeObject({{"type", "imported"},
                         {"glob", (kHome / "imported").string() + "/*/app-notes/notes.json"}}),
      velto::makeObject({{"type", "legacy"}, {"path", (kHome / "legacy").string()}}),
  };
  // Files are listed again in each iteration, so listing time counts along with reading.
  for (auto _ : state) {
    size_t meetings = 0;
    for (const auto& source : sources) {
      for (const auto& file : velto::Sources::listSourceFiles(source)) {
        // A file that fails to read still costs its time but is left out of the count.
        try {
          benchmark::DoNotOptimize(velto::Sources::readMeeting(source, file.path));
          ++meetings;
        } catch (const std::exception&) {
        }
      }
    }
    // Keeps the count, and so the loop, from being optimized away.
    benchmark::DoNotOptimize(meetings);
  }
}
BENCHMARK(ReadFixtureSources);

}  // namespace

// Supplies main, which parses the library's command-line flags and runs every registered
// benchmark.
BENCHMARK_MAIN();
