#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>

#include "core/Subprocess.h"

namespace quill::testing {

// Plays a sine tone into one sink through pacat until destroyed, however long that is: a
// test on a loaded machine may take half a minute to reach what it listens for.
class Tone {
 public:
  Tone(const std::filesystem::path& dir, const std::string& sink, double hz) {
    // One second, played over and over; a whole number of cycles joins without a click.
    const std::filesystem::path raw = dir / (sink + ".raw");
    {
      std::ofstream out(raw, std::ios::binary);
      for (int i = 0; i < 48000; ++i) {
        const float v = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * hz * i / 48000));
        out.write(reinterpret_cast<const char*>(&v), sizeof v);
      }
    }
    SpawnRequest request;
    request.argv = {"/bin/sh", "-c",
                    "while cat \"$1\"; do :; done | exec /usr/bin/pacat --playback --raw "
                    "--format=float32le --rate=48000 --channels=1 --latency-msec=50 "
                    "--device=\"$2\"",
                    "tone", raw.string(), sink};
    // The loop and the player are stopped together.
    request.ownProcessGroup = true;
    if (auto pid = spawnProcess(request)) pid_ = *pid;
  }
  ~Tone() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  bool playing() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

}  // namespace quill::testing
