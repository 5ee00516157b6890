// Uploads one recording file to the backend stand-in, first through the app's storage upload
// (libsoup, streamed from disk), then with `curl -T` (also streamed), three times each, and
// prints the median wall time and the peak resident memory of each client. The stand-in runs as
// its own process, so its memory is not counted.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "StandInProcess.h"
#include "cloud/CloudProcess.h"
#include "core/Runtime.h"
#include "platform/net/SoupTransport.h"

// Passed to posix_spawnp so that curl inherits this process's environment.
extern char** environ;

namespace fs = std::filesystem;
using namespace quill;

namespace {

// ru_maxrss is a high-water mark, in KiB on Linux; it never falls, so a later reading covers
// everything earlier in the run.
long peakKiB(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return usage.ru_maxrss;
}

// Takes a copy and sorts it; with three runs this is the value at index 1.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Parameters are taken by value, so they live in the coroutine frame across the co_await; the
// result reaches the caller only through ok.
Task<void> uploadOnce(CloudProcess process, fs::path file, std::string user, std::string token,
                      bool* ok) {
  auto sent = process.uploadAudio(file, user, "0f8fad5b-d9cb-469f-a165-70867728950e", token);
  auto path = co_await sent;
  *ok = path.has_value();
  if (!path) std::fprintf(stderr, "upload failed: %s\n", path.error().description.c_str());
}

// curl streams the file (-T) and keeps its headers in a file, off the command line.
bool curlOnce(const std::string& url, const fs::path& headers, const fs::path& file, long* peak) {
  // -f makes an HTTP error status a non-zero exit, -X POST replaces the PUT that -T would use, and
  // "@file" reads the headers from the file.
  std::vector<std::string> args = {"curl", "-sS", "-f", "-o", "/dev/null", "-X", "POST",
                                   "-H", "@" + headers.string(), "-T", file.string(), url};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  *peak = usage.ru_maxrss;
  // Counts as success only after a normal exit with status 0; a curl killed by a signal counts as
  // a failure.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  // File size in MiB, default 100; a non-numeric argument gives 0 and an empty file.
  const std::uintmax_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100;
  // The pid in the name keeps concurrent runs apart.
  const fs::path folder = fs::temp_directory_path() / ("quill-upload-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path file = folder / "mix.m4a";
  {
    std::ofstream out(file, std::ios::binary);
    std::mt19937_64 random(7);
    // 1<<17 words of 8 bytes make 1048576 bytes. Seed 7 gives every run the same bytes.
    std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
    for (std::uintmax_t i = 0; i < mib; ++i) {
      for (auto& word : block) word = random();
      out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size() * 8));
    }
  }

  // Stays alive until main returns; its info supplies the base URL and key used by both clients.
  test::StandInProcess standIn(STANDIN_PATH);
  const std::string base = standIn.info.value("base", "");
  const std::string key = standIn.info.value("key", "");
  const nlohmann::json session = standIn.command({{"cmd", "session"}, {"email", "bench@example.com"}});
  const std::string token = session.value("access_token", "");
  const std::string user = session.value("user_id", "");
  standIn.command({{"cmd", "bucketLimit"}, {"bytes", std::uint64_t(1) << 40}});

  const long before = peakKiB(RUSAGE_SELF);
  CloudProcess process{base, key, base, makeSoupTransport(), nullptr};
  std::vector<double> ours, theirs;
  for (int run = 0; run < 3; ++run) {
    bool ok = false, finished = false;
    const auto start = std::chrono::steady_clock::now();
    // A wrapper coroutine sets finished once the upload ends, whether or not it succeeded. If
    // runUntil returns first, ok is still false and main returns 1.
    spawn([](CloudProcess p, fs::path f, std::string u, std::string t, bool* ok, bool* done) -> Task<void> {
      auto once = uploadOnce(p, f, u, t, ok);
      co_await once;
      *done = true;
    }(process, file, user, token, &ok, &finished));
    runUntil([&] { return finished; }, std::chrono::minutes(5));
    if (!ok) return 1;
    ours.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  // Whole-process peak since start, so it is at least `before`.
  const long oursPeak = peakKiB(RUSAGE_SELF);

  // Headers go to a file so the token stays off curl's command line.
  const fs::path headers = folder / "headers";
  std::ofstream(headers) << "Authorization: Bearer " << token << "\napikey: " << key
                         << "\nContent-Type: audio/mp4\nx-upsert: true\nCache-Control: max-age=3600\n";
  const std::string url = base + "/storage/v1/object/recordings/" + user + "/curl.m4a";
  long curlPeak = 0;
  for (int run = 0; run < 3; ++run) {
    long peak = 0;
    const auto start = std::chrono::steady_clock::now();
    if (!curlOnce(url, headers, file, &peak)) {
      std::fprintf(stderr, "curl failed\n");
      return 1;
    }
    theirs.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    // Keeps the largest peak of the three curl runs.
    curlPeak = std::max(curlPeak, peak);
  }
  const nlohmann::json objects = standIn.command({{"cmd", "objects"}})["objects"];
  fs::remove_all(folder);

  std::printf("upload of %ju MiB to the stand-in on 127.0.0.1 (median of 3)\n", mib);
  std::printf("%-22s %10s %14s\n", "client", "wall s", "peak RSS MiB");
  std::printf("%-22s %10.3f %14.1f   (%.1f MiB before the uploads)\n", "ours (libsoup)",
              median(ours), oursPeak / 1024.0, before / 1024.0);
  std::printf("%-22s %10.3f %14.1f\n", "curl -T", median(theirs), curlPeak / 1024.0);
  // Each stored size can be checked against the generated file; only the first 16 characters of
  // the hash are printed.
  for (const auto& [name, object] : objects.items())
    std::printf("stored %s: %ju bytes, sha256 %s\n", name.c_str(),
                std::uintmax_t(object.value("size", std::uint64_t(0))),
                object.value("sha256", "").substr(0, 16).c_str());
  return 0;
}
