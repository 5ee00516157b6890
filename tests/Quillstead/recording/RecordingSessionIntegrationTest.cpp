#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numbers>

#include "../RunTask.h"
#include "../TempFolder.h"
#include "Tone.h"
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

// Three seconds of a tone on each track, recorded by the real capture, then
// handed to cloud processing, which mixes the tracks and marks the job.
TEST(RecordingSessionOnSoundServer, RecordsBothTracksAndMixesThem) {
  if (!std::getenv("PULSE_SERVER"))
    GTEST_SKIP() << "PULSE_SERVER is not set: no private sound server (scripts/test-services.sh)";
  std::shared_ptr<SoundServer> server = makePulseSoundServer("Quillstead session test");
  ASSERT_TRUE(server->connect()) << "the sound server at PULSE_SERVER does not answer";
  std::shared_ptr<TrackFiles> files = makeCafTrackFiles();
  CaptureRecorders recorders(server, files);
  SystemPermissions permissions(makePulseDefaultSourceWatch("Quillstead session test"));
  ASSERT_EQ(permissions.status(PermissionKind::microphone), PermissionStatus::granted);
  MemoryDefaults defaults;
  const auto engine = makeFfmpegMixEngine();
  AudioMixer mixer(*engine);
  CloudFolderProcessing processing({}, defaults, mixer);
  TempFolder home;
  RecordingSession session(
      {SystemClock::shared(), recorders, permissions, processing, home / "recordings"});

  Tone system(home.path(), "quill_sink", 440);
  Tone voice(home.path(), "virtual_mic", 660);
  ASSERT_TRUE(system.playing() && voice.playing());

  spawn(session.start(false));
  ASSERT_TRUE(
      runUntil([&] { return !std::holds_alternative<RecordingSession::Idle>(*session.state); }));
  ASSERT_TRUE(std::holds_alternative<RecordingSession::Recording>(*session.state));
  // Three seconds of audio on each track, by the tracks' own frame counts.
  ASSERT_TRUE(runUntil([&] {
    return session.micActivity->frames >= 3 * 44100 && session.systemActivity->frames >= 3 * 48000;
  }));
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

}  // namespace
}  // namespace quill
