#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <optional>
#include <thread>

#include "../RunTask.h"
#include "../SoundServerRestart.h"
#include "../TempFolder.h"
#include "Tone.h"
#include "CaptureTestSupport.h"
#include "cloud/CloudFolderProcessing.h"
#include "core/Subprocess.h"
#include "core/UserDefaults.h"
#include "permissions/SystemPermissions.h"
#include "platform/audiofile/CafTrackFiles.h"
#include "platform/audiofile/FfmpegMixEngine.h"
#include "platform/pulse/PulseDefaultSourceWatch.h"
#include "platform/pulse/PulseSoundServer.h"
#include "recording/AudioMixer.h"
#include "recording/CaptureRecorders.h"
#include "recording/RecordingSession.h"

namespace quill {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing::readJSON;
using testing::runTask;
using testing::TempFolder;
using testing::Tone;

// The whole road on the private sound server: the real capture, track files, mixer
// and session, with the health check on the real clock.
class RecordingSessionOnSoundServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("PULSE_SERVER"))
      GTEST_SKIP() << "PULSE_SERVER is not set: no private sound server (scripts/test-services.sh)";
    ASSERT_TRUE(server->connect()) << "the sound server at PULSE_SERVER does not answer";
    ASSERT_EQ(permissions.status(PermissionKind::microphone), PermissionStatus::granted);
  }

  // Starts a recording and waits until both tracks hold `seconds` of audio.
  void record(double seconds) {
    spawn(session.start(false));
    ASSERT_TRUE(
        runUntil([&] { return !std::holds_alternative<RecordingSession::Idle>(*session.state); }));
    ASSERT_TRUE(std::holds_alternative<RecordingSession::Recording>(*session.state));
    ASSERT_TRUE(runUntil([&] { return micSeconds() >= seconds && systemSeconds() >= seconds; }));
  }
  double micSeconds() const { return static_cast<double>(session.micActivity->frames) / 44100; }
  double systemSeconds() const {
    return static_cast<double>(session.systemActivity->frames) / 48000;
  }

  std::shared_ptr<SoundServer> server = makePulseSoundServer("Quillstead session test");
  std::shared_ptr<TrackFiles> files = makeCafTrackFiles();
  CaptureRecorders recorders{server, files};
  SystemPermissions permissions{makePulseDefaultSourceWatch("Quillstead session test")};
  MemoryDefaults defaults;
  std::unique_ptr<MixEngine> engine = makeFfmpegMixEngine();
  AudioMixer mixer{*engine};
  CloudFolderProcessing processing{{}, defaults, mixer};
  TempFolder home;
  RecordingSession session{
      {SystemClock::shared(), recorders, permissions, processing, home / "recordings"}};
};

// Three seconds of a tone on each track, recorded by the real capture, then
// handed to cloud processing, which mixes the tracks and marks the job.
TEST_F(RecordingSessionOnSoundServer, RecordsBothTracksAndMixesThem) {
  Tone system(home.path(), "quill_sink", 440);
  Tone voice(home.path(), "virtual_mic", 660);
  ASSERT_TRUE(system.playing() && voice.playing());
  record(3);
  const auto folder = session.stop();
  ASSERT_TRUE(folder);

  for (const char* track : {"system.caf", "mic.caf"}) {
    SCOPED_TRACE(track);
    auto reader = files->open(*folder / track);
    ASSERT_TRUE(reader) << reader.error().message;
  }
  const Json summary = readJSON(*folder / "session.json");
  EXPECT_EQ(summary["finished"], true);
  EXPECT_GE(summary["duration_seconds"].get<double>(), 3.0);
  for (const Json& track : summary["tracks"]) {
    SCOPED_TRACE(track["file"].get<std::string>());
    EXPECT_GT(track["frames"].get<std::int64_t>(), 0);
    EXPECT_GT(track["audible_frames"].get<std::int64_t>(), 0);
    EXPECT_GT(track["max_peak_dbfs"].get<double>(), -20.0);
  }

  EXPECT_TRUE(runTask(session.process(*folder, {}, false)));
  EXPECT_EQ(*session.state, RecordingSession::State{RecordingSession::Idle{}});
  std::error_code ec;
  EXPECT_GT(fs::file_size(*folder / "mix.m4a", ec), 0u);
  const auto duration = engine->duration(*folder / "mix.m4a");
  ASSERT_TRUE(duration && *duration);
  EXPECT_GE(**duration, 2.9);
  const Json status = readJSON(*folder / "status.json");
  EXPECT_EQ(status["step"], "recorded");
  EXPECT_EQ(status["ok"], true);
  EXPECT_EQ(status["mode"], "cloud");
}

struct TrackRead {
  double rate = 0;
  std::int64_t frames = 0;
  float peakBefore = 0;  // in the first `before` frames
  float peakAfter = 0;   // in the last `after` frames
};

TrackRead readTrack(TrackFiles& files, const fs::path& path, std::int64_t before,
                    std::int64_t after) {
  TrackRead t;
  auto reader = files.open(path);
  if (!reader) {
    ADD_FAILURE() << "cannot open " << path << ": " << reader.error().message;
    return t;
  }
  t.rate = (*reader)->sampleRate();
  const std::uint32_t channels = (*reader)->channelCount();
  std::vector<float> all;
  std::vector<float> block(4096 * channels);
  for (;;) {
    auto n = (*reader)->read(block);
    if (!n || *n == 0) break;
    all.insert(all.end(), block.begin(), block.begin() + *n * channels);
  }
  t.frames = static_cast<std::int64_t>(all.size() / channels);
  for (std::int64_t i = 0; i < t.frames * channels; ++i) {
    const float v = std::fabs(all[i]);
    if (i < before * channels) t.peakBefore = std::max(t.peakBefore, v);
    if (i >= (t.frames - after) * channels) t.peakAfter = std::max(t.peakAfter, v);
  }
  return t;
}

// The sound server dies mid-way and comes back: the health check reports both tracks
// without data, the recorders open their streams again, the tracks stay in time, and
// what was written before is all there.
TEST_F(RecordingSessionOnSoundServer, ASoundServerRestartIsReportedAndTheTracksGoOn) {
  if (!testing::canRestartSoundServer())
    GTEST_SKIP() << "no sound server of scripts/test-services.sh to restart";
  testing::LogLines log;
  std::optional<Tone> system(std::in_place, home.path(), "quill_sink", 440);
  std::optional<Tone> voice(std::in_place, home.path(), "virtual_mic", 660);
  record(2);
  const auto folder = std::get<RecordingSession::Recording>(*session.state).folder;
  const double micBefore = micSeconds(), systemBefore = systemSeconds();

  testing::killSoundServer();
  system.reset();
  voice.reset();
  ASSERT_TRUE(runUntil(
      [&] {
        return log.countStartingWith("Session: system track: no frames written for") > 0 &&
               log.countStartingWith("Session: mic track: no frames written for") > 0;
      },
      std::chrono::seconds(40)));
  EXPECT_GE(micSeconds(), micBefore);

  testing::startSoundServer();
  system.emplace(home.path(), "quill_sink", 440);
  voice.emplace(home.path(), "virtual_mic", 660);
  ASSERT_TRUE(runUntil(
      [&] {
        return log.countStartingWith("Session: system track: sound back after") > 0 &&
               log.countStartingWith("Session: mic track: sound back after") > 0;
      },
      std::chrono::seconds(40)));
  EXPECT_EQ(log.countStartingWith("Mic: mic stream open again after"), 1);
  EXPECT_EQ(log.countStartingWith("SystemAudio: system audio stream open again after"), 1);
  const double resumedAt = std::min(micSeconds(), systemSeconds());
  ASSERT_TRUE(runUntil([&] { return std::min(micSeconds(), systemSeconds()) >= resumedAt + 1; }));
  ASSERT_TRUE(session.stop());

  const Json summary = readJSON(folder / "session.json");
  const double duration = summary["duration_seconds"].get<double>();
  for (const Json& track : summary["tracks"]) {
    SCOPED_TRACE(track["file"].get<std::string>());
    EXPECT_GE(track["no_data_sec"].get<double>(), 10);
  }
  const TrackRead mic = readTrack(*files, folder / "mic.caf",
                                  static_cast<std::int64_t>(micBefore * 44100), 44100);
  const TrackRead sys = readTrack(*files, folder / "system.caf",
                                  static_cast<std::int64_t>(systemBefore * 48000), 48000);
  EXPECT_EQ(mic.rate, 44100);
  EXPECT_EQ(sys.rate, 48000);
  // Everything captured before the server went is in the files, with its sound.
  EXPECT_GE(mic.frames, static_cast<std::int64_t>(micBefore * 44100));
  EXPECT_GE(sys.frames, static_cast<std::int64_t>(systemBefore * 48000));
  EXPECT_GT(mic.peakBefore, 0.1f);
  EXPECT_GT(sys.peakBefore, 0.1f);
  // Sound again after the restart.
  EXPECT_GT(mic.peakAfter, 0.1f);
  EXPECT_GT(sys.peakAfter, 0.1f);
  // The time the server was gone is silence on both tracks, so they stay in time
  // with each other and with the recording.
  const double micLength = mic.frames / mic.rate, systemLength = sys.frames / sys.rate;
  EXPECT_NEAR(micLength, systemLength, 0.5);
  EXPECT_NEAR(micLength, duration, 1.0) << log.all();
}

}  // namespace
}  // namespace quill
