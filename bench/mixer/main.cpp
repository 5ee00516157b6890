// Mixes a generated meeting (48 kHz stereo system track, 48 kHz mono microphone) into
// mix.m4a with our mixer, then with the ffmpeg command line to the same format in the
// same run, then analyses its microphone activity; prints wall and CPU time of each.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/audiofile/CafTrackFiles.h"
#include "platform/audiofile/FfmpegMixEngine.h"
#include "recording/AudioMixer.h"
#include "recording/MicActivity.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace quill;

namespace {

// Adds user and system CPU. For RUSAGE_CHILDREN the kernel counts only children that have been
// waited for, which is why run waits before returning.
double cpuSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Timing {
  double wall = 0, cpu = 0;
};

// Reports the wall and CPU time that work took, and returns work's own success through ok.
Timing timed(int who, const std::function<bool()>& work, bool& ok) {
  const auto start = std::chrono::steady_clock::now();
  const double cpu0 = cpuSeconds(who);
  ok = work();
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
          cpuSeconds(who) - cpu0};
}

// A meeting: the remote side speaks through the system track in turns, the local
// person answers on the microphone, which also hears the loudspeaker faintly.
float speech(double t, double pitch, double turn, bool first) {
  // The speaker with first set talks in the first half of each 2 * turn period. With turn 7, the
  // system side speaks during 0–7 s and the microphone during 7–14 s; at t = 9, fmod gives 9 ≥ 7,
  // so only the one with first false speaks.
  const bool speaking = (std::fmod(t, 2 * turn) < turn) == first;
  if (!speaking) return 0;
  // A 4 Hz envelope between 0 and 1, so a voice peaks near 0.25 × 1.3 = 0.325.
  const double syllables = 0.5 + 0.5 * std::sin(2 * M_PI * 4 * t);
  return float(0.25 * syllables *
               (std::sin(2 * M_PI * pitch * t) + 0.3 * std::sin(4 * M_PI * pitch * t)));
}

// Writes whole 480-frame blocks (10 ms at 48 kHz) until the frame count reaches seconds × 48000,
// so the last block can overshoot. For example, 1.005 s gives 48240 frames but 101 blocks, which
// is 48480 frames.
bool generate(const fs::path& folder, double seconds) {
  std::unique_ptr<TrackFiles> files = makeCafTrackFiles();
  auto system = files->create(folder / "system.caf", 48000, 2);
  auto mic = files->create(folder / "mic.caf", 48000, 1);
  if (!system || !mic) return false;
  constexpr int block = 480;
  std::vector<float> s(block * 2), m(block);
  std::uint32_t noise = 1;
  const auto total = static_cast<std::int64_t>(seconds * 48000);
  for (std::int64_t at = 0; at < total; at += block) {
    for (int i = 0; i < block; ++i) {
      const double t = double(at + i) / 48000;
      const float remote = speech(t, 140, 7, true);
      // A 32-bit linear congruential step that wraps modulo 2^32. The fixed start makes the hiss
      // the same on every run.
      noise = noise * 1664525u + 1013904223u;
      // Read as signed and divided by 2^31, the state lands in [-1, 1), and is then scaled to
      // ±0.002.
      const float hiss = float(int32_t(noise) / 2147483648.0) * 0.002f;
      s[2 * i] = remote;
      // The right channel carries the remote voice at 0.8 of the left.
      s[2 * i + 1] = 0.8f * remote;
      // The microphone hears the local voice, a tenth of the remote voice from the loudspeaker,
      // and the hiss.
      m[i] = speech(t, 210, 7, false) + 0.1f * remote + hiss;
    }
    if (!(*system)->write(AudioBuffer::interleavedFrames(s.data(), block, 2, 48000)) ||
        !(*mic)->write(AudioBuffer::interleavedFrames(m.data(), block, 1, 48000)))
      return false;
  }
  return (*system)->close() && (*mic)->close();
}

// Runs the command with this process's environment and waits for it. Success means a normal exit
// with status 0, and the wait also lets RUSAGE_CHILDREN include its CPU.
bool run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// With an error_code, a missing file does not throw.
double megabytes(const fs::path& p) {
  std::error_code ec;
  return double(fs::file_size(p, ec)) / 1e6;
}

void report(const char* what, const Timing& t, double seconds, bool ok) {
  // The real-time factor is meeting length over wall time; for example, a 3600 s meeting mixed in
  // 12 s prints 300x.
  std::printf("%-34s %s  wall %7.2f s  cpu %7.2f s  (%.0fx real time)\n", what,
              ok ? "ok    " : "FAILED", t.wall, t.cpu, seconds / t.wall);
}

}  // namespace

int main(int argc, char** argv) {
  // Defaults to one hour in a fixed folder under the temporary directory, shared by runs that give
  // no folder.
  const double seconds = argc > 1 ? std::atof(argv[1]) : 3600;
  const fs::path folder =
      argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "quill-mixer-bench";
  fs::create_directories(folder);
  std::printf("meeting of %.0f s in %s\n", seconds, folder.c_str());

  bool ok = false;
  const Timing gen = timed(
      RUSAGE_SELF, [&] { return generate(folder, seconds); }, ok);
  report("generate both tracks", gen, seconds, ok);
  std::printf("  system.caf %.0f MB, mic.caf %.0f MB\n", megabytes(folder / "system.caf"),
              megabytes(folder / "mic.caf"));
  if (!ok) return 1;
  ::sync();  // the tracks' write-back must not land in the first timing

  std::unique_ptr<MixEngine> engine = makeFfmpegMixEngine();
  AudioMixer mixer(*engine);
  auto ourMix = [&](const char* what) {
    bool mixed = false;
    const Timing t = timed(
        RUSAGE_SELF, [&] { return bool(mixer.mix(folder, true)); }, mixed);
    report(what, t, seconds, mixed);
    std::printf("  mix.m4a %.2f MB\n", megabytes(folder / "mix.m4a"));
  };
  ourMix("AudioMixer (libav*, one thread)");

  // The same mix on the command line: channels averaged, tracks summed without
  // normalising, clipped to 16-bit at 24 kHz, mono AAC-LC at 48 kbit/s in M4A.
  const fs::path cli = folder / "ffmpeg-mix.m4a";
  // RUSAGE_CHILDREN measures the ffmpeg child rather than this process; only the difference across
  // the call is reported.
  const Timing theirs = timed(
      RUSAGE_CHILDREN,
      [&] {
        return run({"ffmpeg",
                    "-nostdin",
                    "-y",
                    "-v",
                    "error",
                    "-threads",
                    "1",
                    "-i",
                    (folder / "system.caf").string(),
                    "-i",
                    (folder / "mic.caf").string(),
                    "-filter_complex",
                    "[0:a]pan=mono|c0=0.5*c0+0.5*c1[s];[1:a]pan=mono|c0=c0[m];"
                    "[s][m]amix=inputs=2:duration=longest:normalize=0,"
                    "aresample=24000,aformat=sample_fmts=s16:channel_layouts=mono[out]",
                    "-map",
                    "[out]",
                    "-c:a",
                    "aac",
                    "-profile:a",
                    "aac_low",
                    "-b:a",
                    "48k",
                    "-ar",
                    "24000",
                    "-ac",
                    "1",
                    "-brand",
                    "M4A ",
                    "-f",
                    "mp4",
                    cli.string()});
      },
      ok);
  report("ffmpeg command line", theirs, seconds, ok);
  std::printf("  ffmpeg-mix.m4a %.2f MB\n", megabytes(cli));
  // Again, now that the command line has had the same page cache.
  ourMix("AudioMixer again");

  // Removes any activity file in the folder first, so the timing starts without one from an
  // earlier run.
  fs::remove(folder / MicActivity::fileName);
  std::unique_ptr<TrackFiles> files = makeCafTrackFiles();
  std::optional<MicActivity> activity;
  const Timing analysis = timed(
      RUSAGE_SELF,
      [&] {
        activity = MicActivity::ensure(folder, *files);
        return activity.has_value();
      },
      ok);
  // ok is true only when ensure returned a value.
  report("MicActivity::ensure", analysis, seconds, ok);
  // The file size in megabytes is multiplied by 1000 to print kilobytes.
  if (activity)
    std::printf(
        "  %zu runs, quality %s, mic %.1f s, system %.1f s, both %.1f s, activity.json %.1f kB\n",
        activity->runs.size(), activity->quality.c_str(), activity->micSec, activity->systemSec,
        activity->bothSec, megabytes(folder / MicActivity::fileName) * 1000);
  // The tracks and both mixes stay in the folder for inspection.
  return 0;
}
