// Records both tracks for a while (60 s unless told otherwise) through the capture path
// (record streams, rings, writer threads, CAF files, meters, caption inputs) and, in the
// same run, the same two streams with two parec processes writing CAF files. Prints the
// CPU time each side used. Plays a tone into the sink and into the microphone feed so
// there is sound on both; the players' CPU time is not counted.
//
// Usage (with the private sound server of the tests; QUILL_SOUND_SERVER=pipewire for
// PipeWire):
//   scripts/test-services.sh build/bench/capture/capture_bench [seconds]
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "../support/SoundBench.h"
#include "platform/audiofile/CafTrackFiles.h"
#include "platform/pulse/PulseSoundServer.h"
#include "recording/MicCapture.h"
#include "recording/SystemAudioCapture.h"

namespace {

namespace fs = std::filesystem;

// Stops a child and returns the CPU seconds (user, system) it used.
std::pair<double, double> reap(pid_t pid) {
  kill(pid, SIGINT);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  auto secs = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return {secs(usage.ru_utime), secs(usage.ru_stime)};
}

std::pair<double, double> selfCPU() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto secs = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return {secs(usage.ru_utime), secs(usage.ru_stime)};
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  if (!std::getenv("PULSE_SERVER")) {
    std::fprintf(stderr,
                 "capture_bench: PULSE_SERVER is not set; run it under scripts/test-services.sh\n");
    return 2;
  }
  const fs::path dir =
      fs::temp_directory_path() / ("quill-capture-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);

  auto server = quill::makePulseSoundServer("Quillstead capture bench");
  auto files = std::shared_ptr<quill::TrackFiles>(quill::makeCafTrackFiles());
  auto info = server->serverInfo();
  if (!info) {
    std::fprintf(stderr, "capture_bench: no sound server: %s\n", info.error().detail.c_str());
    return 2;
  }
  auto source = server->source(info->defaultSource);
  if (!source) return 2;

  const int toneSeconds = seconds + 10;
  std::vector<pid_t> players = bench::playTones(dir, toneSeconds);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  // The same two streams, in the same formats and with the same 20 ms fragments as the
  // capture path asks for, through parec. Left to itself parec takes the server's
  // default fragment size, which pipewire-pulse makes far larger than PulseAudio does.
  const std::string micRate = "--rate=" + std::to_string(source->format.rate);
  const std::string micChannels = "--channels=" + std::to_string(source->format.channels);
  std::vector<pid_t> parecs = {
      bench::spawn({"parec", "--device=@DEFAULT_MONITOR@", "--format=float32le", "--rate=48000",
                    "--channels=2", "--latency-msec=20", "--file-format=caf",
                    (dir / "system-parec.caf").string()}),
      bench::spawn({"parec", "--device=@DEFAULT_SOURCE@", "--format=float32le", micRate,
                    micChannels, "--latency-msec=20", "--file-format=caf",
                    (dir / "mic-parec.caf").string()}),
  };

  auto before = selfCPU();
  quill::SystemAudioCapture system(server, files);
  quill::MicCapture mic(server, files);
  auto systemCaptions = std::make_shared<quill::CaptionInput>();
  auto micCaptions = std::make_shared<quill::CaptionInput>();
  system.setCaptions(systemCaptions);
  mic.setCaptions(micCaptions);
  if (!system.start(dir / "system.caf", quill::AudioSource::allSystem()) ||
      !mic.start(dir / "mic.caf")) {
    std::fprintf(stderr, "capture_bench: capture did not start\n");
    return 1;
  }
  const auto wall = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  system.stop();
  mic.stop();
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
  auto after = selfCPU();

  double parecUser = 0, parecSys = 0;
  for (pid_t p : parecs) {
    auto [u, s] = reap(p);
    parecUser += u;
    parecSys += s;
  }
  for (pid_t p : players) reap(p);

  const double oursUser = after.first - before.first, oursSys = after.second - before.second;
  std::printf("recorded %.1f s of both tracks (system %lld frames, mic %lld frames)\n", elapsed,
              static_cast<long long>(system.meter().counts().frames),
              static_cast<long long>(mic.meter().counts().frames));
  std::printf("capture path: user %.3f s, system %.3f s, total %.3f s (%.2f%% of one core)\n",
              oursUser, oursSys, oursUser + oursSys, 100 * (oursUser + oursSys) / elapsed);
  std::printf("parec x2:     user %.3f s, system %.3f s, total %.3f s (%.2f%% of one core)\n",
              parecUser, parecSys, parecUser + parecSys, 100 * (parecUser + parecSys) / elapsed);
  std::printf(
      "files: system.caf %ju B, mic.caf %ju B, system-parec.caf %ju B, mic-parec.caf %ju B\n",
      static_cast<std::uintmax_t>(fs::file_size(dir / "system.caf")),
      static_cast<std::uintmax_t>(fs::file_size(dir / "mic.caf")),
      static_cast<std::uintmax_t>(fs::file_size(dir / "system-parec.caf")),
      static_cast<std::uintmax_t>(fs::file_size(dir / "mic-parec.caf")));
  fs::remove_all(dir);
  return 0;
}
