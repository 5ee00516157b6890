// What the benchmarks against parec share: starting helper processes and the tones they play
// into the test sound server.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

// Starts a program found on PATH; 0 when it cannot start.
inline pid_t spawn(std::vector<std::string> args, char** env = environ) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), env) != 0) return 0;
  return pid;
}

// A sine of `hz` as raw mono float32 at 48 kHz, for `pacat --raw`.
inline std::filesystem::path tone(const std::filesystem::path& dir, const char* name, double hz,
                                  int seconds) {
  std::filesystem::path raw = dir / name;
  std::FILE* out = std::fopen(raw.c_str(), "wb");
  for (int i = 0; i < 48000 * seconds; ++i) {
    float v = 0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * hz * i / 48000));
    std::fwrite(&v, sizeof v, 1, out);
  }
  std::fclose(out);
  return raw;
}

// Plays a tone into the default sink and another into the virtual microphone.
inline std::vector<pid_t> playTones(const std::filesystem::path& dir, int seconds) {
  return {
      spawn({"pacat", "--playback", "--raw", "--format=float32le", "--rate=48000", "--channels=1",
             tone(dir, "music.raw", 660, seconds).string()}),
      spawn({"pacat", "--playback", "--raw", "--format=float32le", "--rate=48000", "--channels=1",
             "--device=virtual_mic", tone(dir, "voice.raw", 440, seconds).string()}),
  };
}

}  // namespace bench
