/*
 * End-to-end tests of the PulseAudio sound server and the capture classes, run against a private
 * server and skipped without one. Each test plays sine tones through separate pacat processes,
 * each tagged with an application id. It records with MicCapture or SystemAudioCapture into CAF
 * files through TrackFiles, then reads the track back. readTrack averages channels to mono and
 * powerAt measures one frequency, so a recording passes when the played tone far outweighs a tone
 * nobody plays. Server and recorders work asynchronously, so waits go through eventually, which
 * polls a condition until it holds or a limit passes.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <optional>
#include <thread>

#include "TestServices.h"
#include "../../CommandOutput.h"
#include "../../SoundServerRestart.h"
#include "../../TempFolder.h"
#include "platform/audiofile/CafTrackFiles.h"
#include "platform/pulse/PulseSoundServer.h"
#include "recording/AudioApps.h"
#include "recording/MicCapture.h"
#include "recording/SystemAudioCapture.h"

// posix_spawnp is handed this process's environment, so pacat inherits the same sound server
// settings.
extern char** environ;

namespace quill {
namespace {

namespace fs = std::filesystem;

// Checks done every 20 ms and returns true as soon as it holds. It returns false once the limit
// (20 s by default) has passed, without one last check.
bool eventually(const std::function<bool()>& done,
                std::chrono::seconds limit = std::chrono::seconds(20)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A client that plays a sine tone through `pacat` until it is destroyed.
class TonePlayer {
 public:
  // Writes 60 s of a 0.5-amplitude float tone at 48000 Hz (2,880,000 samples) to a raw file for
  // pacat. The application properties make the server list the stream under appID.
  TonePlayer(const fs::path& dir, const std::string& appID, double hz, const std::string& device) {
    const fs::path raw = dir / (appID + ".raw");
    {
      std::ofstream out(raw, std::ios::binary);
      const int rate = 48000;
      for (int i = 0; i < rate * 60; ++i) {
        float v = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * hz * i / rate));
        out.write(reinterpret_cast<const char*>(&v), sizeof v);
      }
    }
    std::vector<std::string> args = {"pacat",
                                     "--playback",
                                     "--raw",
                                     "--format=float32le",
                                     "--rate=48000",
                                     "--channels=1",
                                     "--latency-msec=50",
                                     "--device=" + device,
                                     "--property=application.id=" + appID,
                                     "--property=application.name=" + appID,
                                     raw.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Started through an intermediate process that exits at once: a child of this
    // process counts as part of this program and is never listed as an application.
    int pipe[2];
    if (::pipe(pipe) != 0) return;
    pid_t middle = fork();
    if (middle == 0) {
      // The middle process spawns pacat, sends its pid up the pipe and exits; if the spawn fails,
      // player stays 0 and so does pid_.
      pid_t player = 0;
      posix_spawnp(&player, "pacat", nullptr, nullptr, argv.data(), environ);
      (void)!write(pipe[1], &player, sizeof player);
      // _exit skips the exit handlers and stream flushing that the forked copy of the test program
      // would otherwise run.
      _exit(0);
    }
    close(pipe[1]);
    if (middle > 0) {
      // A short read leaves pid_ at 0, so the destructor stops nothing. waitpid reaps only the
      // middle process; pacat, a grandchild, is never waited for.
      if (read(pipe[0], &pid_, sizeof pid_) != sizeof pid_) pid_ = 0;
      waitpid(middle, nullptr, 0);
    }
    close(pipe[0]);
  }
  // pacat is not this process's child, so kill with signal 0 probes whether it still exists, for
  // up to 5 s.
  ~TonePlayer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    eventually([&] { return kill(pid_, 0) != 0; }, std::chrono::seconds(5));
  }
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = 0;
};

// Signal power at one frequency (Goertzel), per sample, of the channels' average.
double powerAt(const std::vector<float>& mono, double rate, double hz) {
  const double w = 2 * std::numbers::pi * hz / rate;
  const double coeff = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (float x : mono) {
    double s0 = x + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
  return mono.empty() ? 0 : power / (static_cast<double>(mono.size()) * mono.size());
}

struct Track {
  double rate = 0;
  std::uint32_t channels = 0;
  std::vector<float> mono;
};

// Reads 4096 frames at a time until a read fails or returns none, averaging each frame's channels
// into one sample. If the file cannot be opened, it records a non-fatal failure and returns an
// empty track with rate 0.
Track readTrack(TrackFiles& files, const fs::path& path) {
  Track t;
  auto reader = files.open(path);
  if (!reader) {
    ADD_FAILURE() << "cannot open " << path << ": " << reader.error().message;
    return t;
  }
  t.rate = (*reader)->sampleRate();
  t.channels = (*reader)->channelCount();
  std::vector<float> block(4096 * t.channels);
  for (;;) {
    auto n = (*reader)->read(block);
    if (!n || *n == 0) break;
    for (std::int64_t i = 0; i < *n; ++i) {
      float sum = 0;
      for (std::uint32_t c = 0; c < t.channels; ++c) sum += block[i * t.channels + c];
      t.mono.push_back(sum / t.channels);
    }
  }
  return t;
}

class PulseCapture : public ::testing::Test {
 protected:
  // A server that does not answer fails the test here, before its body runs.
  void SetUp() override {
    QUILL_SKIP_WITHOUT(testing::haveSoundServer(), "no private sound server");
    server_ = makePulseSoundServer("Quillstead capture tests");
    files_ = makeCafTrackFiles();
    ASSERT_TRUE(server_->connect()) << "the sound server at PULSE_SERVER does not answer";
  }
  // The server lists a playback stream of the application.
  bool listed(const std::string& appID) {
    return !AudioApps::processObjects(*server_, appID).empty();
  }
  // A stereo track of application A's 440 Hz without application B's 1000 Hz.
  void expectOnlyToneA(const fs::path& file) {
    Track t = readTrack(*files_, file);
    EXPECT_EQ(t.channels, 2u);
    const double own = powerAt(t.mono, t.rate, 440), other = powerAt(t.mono, t.rate, 1000);
    // Own power must exceed 1000 times the other tone's, a 30 dB margin.
    EXPECT_GT(own, 1000 * other) << "440 Hz: " << own << ", 1000 Hz: " << other;
  }

  std::shared_ptr<SoundServer> server_;
  std::shared_ptr<TrackFiles> files_;
  testing::TempFolder temp_;
  // Initialized from temp_, which is declared just above and so constructed first.
  const fs::path dir_ = temp_.path();
};

TEST_F(PulseCapture, ServerListsDefaultsAndPlaybackStreamsWithTheirApplication) {
  auto info = server_->serverInfo();
  ASSERT_TRUE(info);
  // The private server's defaults are quill_sink and quill_mic, which the later tests play into
  // and record from.
  EXPECT_EQ(info->defaultSink, "quill_sink");
  EXPECT_EQ(info->defaultSource, "quill_mic");
  // Whether the server is PulseAudio itself, as a person's `pactl info` names it
  // ("pulseaudio", or "PulseAudio (on PipeWire 0.3.65)" for pipewire-pulse).
  const std::string pactlInfo = testing::commandOutput("pactl info 2>/dev/null");
  ASSERT_NE(pactlInfo.find("\nServer Name: "), std::string::npos) << pactlInfo;
  // pulseAudio must be true exactly when the Server Name line reads pulseaudio alone; a
  // pipewire-pulse name with more text makes it false.
  EXPECT_EQ(info->pulseAudio,
            pactlInfo.find("\nServer Name: pulseaudio\n") != std::string::npos)
      << pactlInfo;
  auto mic = server_->source("quill_mic");
  ASSERT_TRUE(mic);
  // Whatever format the server gives the microphone, it names one.
  EXPECT_GT(mic->format.rate, 0u);
  EXPECT_GE(mic->format.channels, 1u);
  EXPECT_FALSE(server_->source("no_such_source"));

  // Atomic because the test reads the count while the watch may call back.
  std::atomic<int> changes{0};
  auto watch = server_->watchPlaybackStreams([&] { ++changes; });
  TonePlayer player(dir_, "org.quill.listing", 440, "quill_sink");
  ASSERT_TRUE(player.running());
  // After the stream appears, at least one change callback must already have come in.
  ASSERT_TRUE(eventually(
      [&] { return !AudioApps::processObjects(*server_, "org.quill.listing").empty(); }));
  EXPECT_GT(changes.load(), 0);
  auto streams = server_->playbackStreams();
  ASSERT_TRUE(streams);
  auto it = std::find_if(streams->begin(), streams->end(),
                         [](const PlaybackStream& s) { return s.appID == "org.quill.listing"; });
  ASSERT_NE(it, streams->end());
  // The stream is credited to pacat, the process the tone came from.
  EXPECT_EQ(it->binary, "pacat");
  EXPECT_GT(it->pid, 0);
  auto apps = AudioApps::current(*server_);
  auto app = std::find_if(apps.begin(), apps.end(),
                          [](const AudioApp& a) { return a.bundleID == "org.quill.listing"; });
  ASSERT_NE(app, apps.end());
  // TonePlayer sets both application.id and application.name to the id, so the listed app carries
  // it as bundle id and as name.
  EXPECT_EQ(app->name, "org.quill.listing");
}

TEST_F(PulseCapture, AToneIntoTheVirtualSourceLandsInMicCafAtTheSourcesFormat) {
  // The tone goes to the device virtual_mic and must come back out of the source quill_mic.
  TonePlayer player(dir_, "org.quill.voice", 440, "virtual_mic");
  auto captions = std::make_shared<CaptionInput>();
  captions->start();
  MicCapture recorder(server_, files_);
  recorder.setCaptions(captions);
  // The track takes the format the server gives the microphone.
  auto source = server_->source("quill_mic");
  ASSERT_TRUE(source);
  const SampleSpec format = source->format;
  ASSERT_TRUE(recorder.start(dir_ / "mic.caf"));
  // Three seconds of audible frames at the source's own rate.
  ASSERT_TRUE(eventually([&] { return recorder.meter().counts().audibleFrames > 3 * format.rate; }));
  // The header is kept current while recording: a crash now would leave a readable file.
  EXPECT_GT(readTrack(*files_, dir_ / "mic.caf").mono.size(), format.rate);
  // Stopping twice must be harmless.
  recorder.stop();
  recorder.stop();
  // Audio also reached the caption input while recording.
  EXPECT_GT(captions->waiting(), 0u);
  // The peak must exceed 0.1 for a tone played at 0.5 amplitude.
  EXPECT_GT(recorder.meter().takeRecentPeak(), 0.1f);

  Track t = readTrack(*files_, dir_ / "mic.caf");
  EXPECT_EQ(t.rate, format.rate);
  EXPECT_EQ(t.channels, format.channels);
  ASSERT_GT(t.mono.size(), format.rate);
  // 440 Hz must outweigh 1500 Hz, which nobody plays, by 100 times (20 dB).
  EXPECT_GT(powerAt(t.mono, t.rate, 440), 100 * powerAt(t.mono, t.rate, 1500));
}

TEST_F(PulseCapture, AToneIntoTheSinkLandsInSystemCaf) {
  TonePlayer player(dir_, "org.quill.music", 660, "quill_sink");
  auto captions = std::make_shared<CaptionInput>();
  captions->start();
  SystemAudioCapture recorder(server_, files_);
  recorder.setCaptions(captions);
  ASSERT_TRUE(recorder.start(dir_ / "system.caf", AudioSource::allSystem()));
  // 48000 audible frames is one second at the system track's 48000 Hz.
  ASSERT_TRUE(eventually([&] { return recorder.meter().counts().audibleFrames > 48000; }));
  recorder.stop();
  recorder.stop();
  EXPECT_GT(captions->waiting(), 0u);

  Track t = readTrack(*files_, dir_ / "system.caf");
  EXPECT_EQ(t.rate, 48000);
  EXPECT_EQ(t.channels, 2u);
  // Tests run side by side and may play into the same sink: compare with a tone nobody plays.
  EXPECT_GT(powerAt(t.mono, t.rate, 660), 100 * powerAt(t.mono, t.rate, 1500));
}

TEST_F(PulseCapture, OneApplicationIsRecordedWithoutTheOther) {
  TonePlayer a(dir_, "org.quill.tone-a", 440, "quill_sink");
  TonePlayer b(dir_, "org.quill.tone-b", 1000, "quill_sink");
  // Both streams must be listed before recording, so tone B is present from the start and must be
  // left out.
  ASSERT_TRUE(eventually([&] { return listed("org.quill.tone-a") && listed("org.quill.tone-b"); }));
  SystemAudioCapture recorder(server_, files_);
  ASSERT_TRUE(recorder.start(dir_ / "system.caf", AudioSource::app("org.quill.tone-a", "Tone A")));
  ASSERT_TRUE(eventually([&] { return recorder.meter().counts().audibleFrames > 48000; }));
  recorder.stop();

  expectOnlyToneA(dir_ / "system.caf");
}

TEST_F(PulseCapture, OneApplicationIsFollowedAgainAfterTheServerRestarted) {
  QUILL_SKIP_WITHOUT(testing::canRestartSoundServer(),
                     "no sound server of scripts/test-services.sh to restart");
  // Players live in optionals so they can go with the server and be rebuilt in place after it.
  std::optional<TonePlayer> a(std::in_place, dir_, "org.quill.tone-a", 440, "quill_sink");
  std::optional<TonePlayer> b(std::in_place, dir_, "org.quill.tone-b", 1000, "quill_sink");
  ASSERT_TRUE(eventually([&] { return listed("org.quill.tone-a") && listed("org.quill.tone-b"); }));
  SystemAudioCapture recorder(server_, files_);
  ASSERT_TRUE(recorder.start(dir_ / "system.caf", AudioSource::app("org.quill.tone-a", "Tone A")));
  ASSERT_TRUE(eventually([&] { return recorder.meter().counts().audibleFrames > 48000; }));

  // The players go with the server and come back after it, as applications do.
  testing::killSoundServer();
  a.reset();
  b.reset();
  testing::startSoundServer();
  a.emplace(dir_, "org.quill.tone-a", 440, "quill_sink");
  b.emplace(dir_, "org.quill.tone-b", 1000, "quill_sink");
  // The baseline is taken after the restart, so only audio captured since then counts toward the
  // 48000 more frames.
  const auto before = recorder.meter().counts().audibleFrames;
  // The session asks at every health check; here the test asks.
  ASSERT_TRUE(eventually([&] {
    recorder.refreshAppProcesses();
    return recorder.meter().counts().audibleFrames > before + 48000;
  }));
  recorder.stop();

  expectOnlyToneA(dir_ / "system.caf");
}

TEST_F(PulseCapture, AnApplicationWithoutAStreamYetStartsEmptyAndIsFollowedOnceItPlays) {
  SystemAudioCapture recorder(server_, files_);
  ASSERT_TRUE(recorder.start(dir_ / "system.caf", AudioSource::app("org.quill.late", "Late")));
  // Before the application plays there is no process to follow, so refresh finds 0.
  EXPECT_EQ(recorder.refreshAppProcesses(), 0);
  // The track keeps time while the application is silent.
  ASSERT_TRUE(eventually([&] { return recorder.meter().counts().frames > 24000; }));
  EXPECT_EQ(recorder.meter().counts().audibleFrames, 0);

  TonePlayer late(dir_, "org.quill.late", 880, "quill_sink");
  // The stream is picked up without a refresh call; the refresh that follows then finds its one
  // process.
  ASSERT_TRUE(eventually([&] { return recorder.meter().counts().audibleFrames > 48000; }));
  EXPECT_EQ(recorder.refreshAppProcesses(), 1);
  recorder.stop();

  Track t = readTrack(*files_, dir_ / "system.caf");
  // 72000 frames: the 24000 silent ones plus at least the 48000 audible ones.
  ASSERT_GT(t.mono.size(), 72000u);
  // No sample in the frames written before the tone may rise above zero.
  std::vector<float> head(t.mono.begin(), t.mono.begin() + 24000);
  EXPECT_EQ(*std::max_element(head.begin(), head.end()), 0.0f);
  EXPECT_GT(powerAt(t.mono, t.rate, 880), 100 * powerAt(t.mono, t.rate, 1500));
}

TEST_F(PulseCapture, PauseKeepsBothFilesFromGrowing) {
  TonePlayer voice(dir_, "org.quill.voice", 440, "virtual_mic");
  TonePlayer music(dir_, "org.quill.music", 660, "quill_sink");
  MicCapture mic(server_, files_);
  SystemAudioCapture system(server_, files_);
  ASSERT_TRUE(system.start(dir_ / "system.caf", AudioSource::allSystem()));
  ASSERT_TRUE(mic.start(dir_ / "mic.caf"));
  ASSERT_TRUE(eventually(
      [&] { return mic.meter().counts().frames > 4410 && system.meter().counts().frames > 4800; }));
  // Both are paused, then frame counts and file sizes are snapshotted; after 600 ms none of them
  // may have moved.
  system.setPaused(true);
  mic.setPaused(true);
  const auto micFrames = mic.meter().counts().frames, systemFrames = system.meter().counts().frames;
  const auto micSize = fs::file_size(dir_ / "mic.caf"),
             systemSize = fs::file_size(dir_ / "system.caf");
  // Audio keeps arriving from the server meanwhile; none of it may be kept.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(mic.meter().counts().frames, micFrames);
  EXPECT_EQ(system.meter().counts().frames, systemFrames);
  EXPECT_EQ(fs::file_size(dir_ / "mic.caf"), micSize);
  EXPECT_EQ(fs::file_size(dir_ / "system.caf"), systemSize);

  system.setPaused(false);
  mic.setPaused(false);
  ASSERT_TRUE(eventually([&] { return mic.meter().counts().frames > micFrames + 4410; }));
  system.stop();
  mic.stop();
  system.stop();
  mic.stop();
  // The mic file holds more frames than at the pause, so recording resumed into the same file.
  EXPECT_GT(readTrack(*files_, dir_ / "mic.caf").mono.size(), static_cast<std::size_t>(micFrames));
}

}  // namespace
}  // namespace quill
