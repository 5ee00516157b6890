// Serves a one-hour mix.m4a through the local audio handler, whole and as 200 random byte
// ranges, and reads the same bytes with pread for comparison; prints time, throughput and the
// peak resident memory each run added. Usage: local_audio_bench [existing mix.m4a]
// (without one, ffmpeg makes a one-hour tone into a temporary folder first).
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/Runtime.h"
#include "window/LocalAudioHandler.h"

namespace fs = std::filesystem;
using namespace quill;
using namespace quill::window;

namespace {

// A memory figure of /proc/self/status in KiB: "VmHWM" (peak since the last reset) or "VmRSS".
long statusKiB(const std::string& field) {
  // Scans the status file line by line for one that starts with the field name and a colon; atol
  // skips the spaces after the colon and stops at the " kB" unit. A missing field or an unreadable
  // file gives 0.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  return 0;
}

// Writing 5 to clear_refs resets the kernel's peak resident figure (VmHWM) to the current resident
// size, so each measure sees only the peak its own work reaches.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A request from an allowed page that keeps only a checksum of what it receives.
struct CountingTask final : AudioTask {
  // Left empty, the request carries no Range header and asks for the whole file.
  std::optional<std::string> range;
  // The sum keeps one byte per 4096, counted from the first byte of each send call. The pread path
  // reads in LocalAudioHandler::chunkSize pieces, so the two checks agree only when the handler
  // sends pieces split at the same offsets.
  std::uint64_t bytes = 0, sum = 0;
  // Set by finish and by fail alike, so serve stops waiting either way; a failed request only adds
  // fewer bytes.
  bool done = false;
  std::optional<std::string> url() const override { return "velto-local://audio/bench"; }
  std::optional<std::string> rangeHeader() const override { return range; }
  std::optional<std::string> mainDocument() const override { return "https://app.velto.ai/"; }
  // Takes any status and headers.
  bool respond(int, const std::map<std::string, std::string>&) override { return true; }
  void send(const char* data, std::size_t size) override {
    bytes += size;
    for (std::size_t i = 0; i < size; i += 4096) sum += static_cast<unsigned char>(data[i]);
  }
  void finish() override { done = true; }
  void fail(const std::string&) override { done = true; }
};

struct Span {
  std::uint64_t start, end;
};

struct Result {
  double seconds = 0;
  std::uint64_t bytes = 0, sum = 0;
  long peakAddedKiB = 0;
};

// The added peak is VmHWM after the work minus VmRSS before it. Both are read after resetPeak, so
// memory that earlier runs held and freed does not count.
Result measure(const std::function<void(Result&)>& work) {
  Result r;
  resetPeak();
  const long before = statusKiB("VmRSS");
  const auto start = std::chrono::steady_clock::now();
  work(r);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.peakAddedKiB = statusKiB("VmHWM") - before;
  return r;
}

void print(const char* name, const Result& r) {
  // Throughput is bytes / 1e6 / seconds; a zero duration is replaced by 1e-9 s so the division
  // stays finite.
  std::printf("%-32s %8.3f s %9.1f MB/s %10llu bytes  peak +%ld KiB  (check %llu)\n", name,
              r.seconds, r.bytes / 1e6 / (r.seconds > 0 ? r.seconds : 1e-9),
              static_cast<unsigned long long>(r.bytes), r.peakAddedKiB,
              static_cast<unsigned long long>(r.sum));
}

// The task is shared with the handler. The wait is bounded at five minutes, and the task's counts
// are added whether or not it finished.
void serve(LocalAudioHandler& handler, std::optional<std::string> range, Result& r) {
  auto task = std::make_shared<CountingTask>();
  task->range = std::move(range);
  handler.start(task);
  runUntil([&] { return task->done; }, std::chrono::minutes(5));
  r.bytes += task->bytes;
  r.sum += task->sum;
}

// Reads the inclusive span in chunkSize pieces, each piece capped by what is left. For example,
// with 10 bytes left and a larger chunk, want is 10. A short read just moves the offset on, and an
// error or end of file (n <= 0) ends the span early.
void pread(int fd, Span span, Result& r) {
  std::vector<char> chunk(LocalAudioHandler::chunkSize);
  std::uint64_t at = span.start;
  while (at <= span.end) {
    const auto want = std::min<std::uint64_t>(chunk.size(), span.end - at + 1);
    const ssize_t n = ::pread(fd, chunk.data(), want, static_cast<off_t>(at));
    if (n <= 0) break;
    r.bytes += static_cast<std::uint64_t>(n);
    for (ssize_t i = 0; i < n; i += 4096) r.sum += static_cast<unsigned char>(chunk[i]);
    at += static_cast<std::uint64_t>(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The process id in the folder name keeps concurrent runs apart; the mix lies at bench/mix.m4a
  // under the root that the handler is given.
  const fs::path root =
      fs::temp_directory_path() / ("local-audio-bench-" + std::to_string(getpid()));
  fs::create_directories(root / "bench");
  const fs::path mix = root / "bench" / "mix.m4a";
  if (argc > 1) {
    // copy_file throws if the source cannot be copied, which ends the run before any timing.
    fs::copy_file(argv[1], mix);
  } else {
    std::printf("making a one-hour mix with ffmpeg...\n");
    const std::string command =
        "ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:duration=3600 -ac 2 -c:a aac "
        "-b:a 96k '" +
        mix.string() + "'";
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "ffmpeg failed\n");
      return 1;
    }
  }
  const std::uint64_t size = fs::file_size(mix);
  std::printf("mix.m4a: %.1f MB\n", size / 1e6);

  // The fixed seed makes every run request the same 200 spans.
  std::mt19937_64 random(42);
  std::vector<Span> spans;
  for (int i = 0; i < 200; ++i) {
    // Lengths run from 65536 to 1114111 bytes, so the file must be larger than that. The start
    // then keeps each span inside the file: start is at most size - length - 1, and the end at
    // most size - 2.
    const std::uint64_t length = 64 * 1024 + random() % (1024 * 1024);
    const std::uint64_t start = random() % (size - length);
    spans.push_back({start, start + length - 1});
  }

  // The allowed set holds the host that CountingTask reports as its main document.
  LocalAudioHandler handler([&] { return root; },
                            [] { return std::set<std::string>{"app.velto.ai"}; });
  const int fd = ::open(mix.c_str(), O_RDONLY | O_CLOEXEC);

  // Each figure runs in its own measure call, so the peak is reset before it, and the handler and
  // pread runs alternate in the same order for whole file and ranges.
  print("handler, whole file", measure([&](Result& r) { serve(handler, std::nullopt, r); }));
  print("pread, whole file", measure([&](Result& r) { pread(fd, {0, size - 1}, r); }));
  print("handler, 200 ranges", measure([&](Result& r) {
          for (const Span& s : spans)
            serve(handler, "bytes=" + std::to_string(s.start) + "-" + std::to_string(s.end), r);
        }));
  print("pread, 200 ranges", measure([&](Result& r) {
          for (const Span& s : spans) pread(fd, s, r);
        }));

  ::close(fd);
  // Removes the copied or generated mix along with the folder.
  fs::remove_all(root);
  return 0;
}
