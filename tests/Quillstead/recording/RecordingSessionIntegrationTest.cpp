#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <algorithm>
#include <optional>
#include <thread>

#include "TestServices.h"
#include "../CommandOutput.h"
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
using testing::commandOutput;
using testing::readJSON;
using testing::runTask;
using testing::TempFolder;
using testing::Tone;

// The whole road on the private sound server: the real capture, track files, mixer
// and session, with the health check on the real clock.
class RecordingSessionOnSoundServer : public ::testing::Test {
 protected:
  void SetUp() override {
    QUILL_SKIP_WITHOUT(testing::haveSoundServer(), "no private sound server");
    ASSERT_TRUE(server->connect()) << "the sound server at PULSE_SERVER does not answer";
    ASSERT_EQ(permissions.status(PermissionKind::microphone), PermissionStatus::granted);
    // The tracks' rates are the ones the server gives.
    auto info = server->serverInfo();
    ASSERT_TRUE(info);
    pulseAudio = info->pulseAudio;
    RecordProperty("sound_server", pulseAudio ? "PulseAudio" : "another server (pipewire-pulse)");
    auto mic = server->source(info->defaultSource);
    ASSERT_TRUE(mic);
    micRate = mic->format.rate;
    auto sinks = server->sinks();
    ASSERT_TRUE(sinks);
    for (const SinkInfo& sink : *sinks)
      if (sink.name == info->defaultSink) systemRate = sink.format.rate;
    ASSERT_GT(micRate, 0u);
    ASSERT_GT(systemRate, 0u);
  }

  // Starts a recording and waits until both tracks hold `seconds` of audio.
  void record(double seconds) {
    spawn(session.start(false));
    ASSERT_TRUE(
        runUntil([&] { return !std::holds_alternative<RecordingSession::Idle>(*session.state); }));
    ASSERT_TRUE(std::holds_alternative<RecordingSession::Recording>(*session.state));
    ASSERT_TRUE(runUntil([&] { return micSeconds() >= seconds && systemSeconds() >= seconds; }));
  }
  double micSeconds() const { return static_cast<double>(session.micActivity->frames) / micRate; }
  double systemSeconds() const {
    return static_cast<double>(session.systemActivity->frames) / systemRate;
  }

  std::uint32_t micRate = 0;
  std::uint32_t systemRate = 0;
  // What the server said it is, as the app's recorders learn it: where PulseAudio and
  // PipeWire differ, a test expects what the server it meets does.
  bool pulseAudio = false;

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

// A sound made of marks: every half second a 100 ms tone of its own pitch, so each
// mark found in a track tells which moment of the sound it is.
constexpr double kMarkSpacing = 0.5;
constexpr double kMarkLength = 0.1;
double markPitch(int k) { return 500 + 100 * (k % 40); }

void writeMarks(const fs::path& raw, double seconds) {
  std::ofstream out(raw, std::ios::binary);
  for (int i = 0; i < static_cast<int>(seconds * 48000); ++i) {
    const double t = i / 48000.0;
    const int k = static_cast<int>(t / kMarkSpacing);
    const double into = t - k * kMarkSpacing;
    const float v = into < kMarkLength
                        ? 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * markPitch(k) * into))
                        : 0.0f;
    out.write(reinterpret_cast<const char*>(&v), sizeof v);
  }
}

// A player as applications run one: pacat at the server's default latency.
class MarkPlayer {
 public:
  MarkPlayer(const fs::path& raw, const std::string& sink) {
    SpawnRequest request;
    request.argv = {"/usr/bin/pacat", "--playback",   "--raw",          "--format=float32le",
                    "--rate=48000",   "--channels=1", "--device=" + sink, raw.string()};
    if (auto pid = spawnProcess(request)) pid_ = *pid;
  }
  ~MarkPlayer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  bool playing() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// For one test, the microphone hears what the sink plays: a source remapped from the
// sink's monitor becomes the default source, so one player feeds both tracks and the
// tracks can be held against each other. Undone when destroyed.
class MicHearsTheSink {
 public:
  MicHearsTheSink() {
    module_ = std::strtol(
        commandOutput("pactl load-module module-remap-source source_name=quill_mic_from_sink "
                      "master=quill_sink.monitor channels=1 channel_map=mono 2>&1")
            .c_str(),
        nullptr, 10);
    ready_ = module_ > 0 && std::system("pactl set-default-source quill_mic_from_sink") == 0;
  }
  ~MicHearsTheSink() {
    (void)!std::system("pactl set-default-source quill_mic");
    if (module_ > 0)
      (void)!std::system(("pactl unload-module " + std::to_string(module_)).c_str());
  }
  bool ready() const { return ready_; }
  // PipeWire's session manager may settle the default after pactl has returned, or put
  // back the one it had: asked again until the server's answer is this source.
  bool isDefault(SoundServer& server) {
    auto info = server.serverInfo();
    if (info && info->defaultSource == kName) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now - askedAt_ > std::chrono::milliseconds(500)) {
      askedAt_ = now;
      (void)!std::system("pactl set-default-source quill_mic_from_sink");
    }
    return false;
  }
  static constexpr const char* kName = "quill_mic_from_sink";

 private:
  std::chrono::steady_clock::time_point askedAt_ = std::chrono::steady_clock::now();
  long module_ = 0;
  bool ready_ = false;
};

struct Mark {
  int index = 0;
  double at = 0;   // seconds into the track
  double end = 0;  // where its tone stops
};

struct MarkedTrack {
  double seconds = 0;
  std::vector<Mark> marks;
};

// Finds each mark's onset and names it by its pitch (zero crossings over the tone).
MarkedTrack readMarks(TrackFiles& files, const fs::path& path) {
  MarkedTrack t;
  auto reader = files.open(path);
  if (!reader) {
    ADD_FAILURE() << "cannot open " << path << ": " << reader.error().message;
    return t;
  }
  const double rate = (*reader)->sampleRate();
  const std::uint32_t channels = (*reader)->channelCount();
  std::vector<float> mono, block(4096 * channels);
  for (;;) {
    auto n = (*reader)->read(block);
    if (!n || *n == 0) break;
    for (std::int64_t i = 0; i < *n; ++i) mono.push_back(block[i * channels]);
  }
  t.seconds = mono.size() / rate;
  const auto quietFor = static_cast<std::size_t>(0.2 * rate);
  std::size_t quiet = quietFor;
  for (std::size_t i = 0; i < mono.size(); ++i) {
    if (std::fabs(mono[i]) < 0.02f) {
      ++quiet;
      continue;
    }
    if (!t.marks.empty() && quiet < quietFor) t.marks.back().end = (i + 1) / rate;
    if (quiet >= quietFor) {
      // The pitch over the tone's middle, away from its edges.
      const std::size_t from = i + static_cast<std::size_t>(0.015 * rate);
      const std::size_t span = static_cast<std::size_t>(0.06 * rate);
      if (from + span <= mono.size()) {
        int crossings = 0;
        for (std::size_t j = from + 1; j < from + span; ++j)
          crossings += (mono[j - 1] < 0) != (mono[j] < 0);
        const double hz = crossings / 2.0 / (span / rate);
        const int k = static_cast<int>(std::lround((hz - 500) / 100));
        t.marks.push_back({k, i / rate, (i + 1) / rate});
      }
    }
    quiet = 0;
  }
  return t;
}

// Where mark 0 of the sound falls in the track: the median over the marks found. Each
// mark then takes the index its place gives it, which must agree with its pitch (one
// mark may be garbled: a server that changes its cycle for a new stream may drop a few
// milliseconds of what plays) and lie within 50 ms of where the sound put it. The
// track's first mark, when it begins within `mayLose` (the stretch before the streams
// delivered, which is silence), may have lost its start with that stretch: it is placed
// by where its tone stops.
double markOrigin(MarkedTrack& t, double mayLose, const char* track) {
  SCOPED_TRACE(track);
  EXPECT_GE(t.marks.size(), 2u);
  if (t.marks.empty()) return 0;
  const auto cutAtStart = [&](const Mark& m) { return &m == &t.marks.front() && m.at <= mayLose; };
  const auto onset = [&](const Mark& m) { return cutAtStart(m) ? m.end - kMarkLength : m.at; };
  std::vector<double> origins;
  for (const Mark& m : t.marks) origins.push_back(onset(m) - m.index * kMarkSpacing);
  std::nth_element(origins.begin(), origins.begin() + origins.size() / 2, origins.end());
  const double origin = origins[origins.size() / 2];
  int garbled = 0;
  std::string which;
  for (Mark& m : t.marks) {
    const double at = onset(m);
    const int k = static_cast<int>(std::lround((at - origin) / kMarkSpacing));
    if (k != m.index && !cutAtStart(m)) {
      ++garbled;
      which += " mark " + std::to_string(k) + " at " + std::to_string(at) + " s sounds as " +
               std::to_string(m.index) + ";";
    }
    m.index = k;
    EXPECT_NEAR(at - k * kMarkSpacing, origin, 0.05)
        << "mark " << k << " from " << m.at << " to " << m.end;
  }
  EXPECT_LE(garbled, 1) << which;
  return origin;
}

// Marks at the very edges may be cut short; both lists leave them out.
bool wholeWithin(double at, double seconds) { return at >= 0.01 && at + kMarkLength + 0.01 <= seconds; }

// The marks whose whole tone lies within the track.
std::vector<int> expectedMarks(double origin, double seconds) {
  std::vector<int> marks;
  for (int k = 0; k < 200; ++k)
    if (wholeWithin(origin + k * kMarkSpacing, seconds)) marks.push_back(k);
  return marks;
}

// A player at the server's default latency plays from before Record to after Stop: both
// tracks hold every mark from the one nearest Record to the one nearest Stop, each where
// the other track has it, and the summary's duration is what the tracks hold.
TEST_F(RecordingSessionOnSoundServer, TracksHoldTheMeetingFromRecordToStop) {
  const fs::path raw = home / "marks.raw";
  writeMarks(raw, 40);
  testing::LogLines log;
  MicHearsTheSink micHearsTheSink;
  ASSERT_TRUE(micHearsTheSink.ready());
  std::optional<MarkPlayer> player(std::in_place, raw, "quill_sink");
  ASSERT_TRUE(player->playing());
  // Record while the player is well under way, as in a meeting.
  ASSERT_TRUE(runUntil([&] {
    auto streams = server->playbackStreams();
    return streams && !streams->empty();
  }));
  const auto underWay = std::chrono::steady_clock::now() + std::chrono::milliseconds(2300);
  ASSERT_TRUE(runUntil([&] {
    return std::chrono::steady_clock::now() >= underWay && micHearsTheSink.isDefault(*server);
  })) << "the default source never became " << MicHearsTheSink::kName;
  const auto pressed = std::chrono::steady_clock::now();
  spawn(session.start(false));
  ASSERT_TRUE(
      runUntil([&] { return std::holds_alternative<RecordingSession::Recording>(*session.state); }));
  // How long the streams took to open: on a busy machine, sound before that is not had.
  const double opening = std::chrono::duration<double>(std::chrono::steady_clock::now() - pressed).count();
  ASSERT_TRUE(runUntil([&] { return session.activeSeconds(SystemClock::shared().wallNow()) >= 3.3; }));
  const auto folder = session.stop();
  ASSERT_TRUE(folder);
  player.reset();

  MarkedTrack sys = readMarks(*files, *folder / "system.caf");
  MarkedTrack mic = readMarks(*files, *folder / "mic.caf");
  const double duration = readJSON(*folder / "session.json")["duration_seconds"].get<double>();
  std::string formats;
  for (const std::string& line : log.lines())
    if (line.find("format:") != std::string::npos) formats += "\n  " + line;
  SCOPED_TRACE(::testing::Message() << "the streams took " << opening << " s to open" << formats);
  ASSERT_TRUE(log.mention(std::string("from ") + MicHearsTheSink::kName))
      << "the microphone was not the one that hears the sink";
  // The app keeps every frame the server delivers, however late its writer runs.
  EXPECT_FALSE(log.mention("capture fell behind"));
  EXPECT_NEAR(sys.seconds, duration, 0.1);
  EXPECT_NEAR(mic.seconds, duration, 0.1);
  EXPECT_LE(duration, std::min(sys.seconds, mic.seconds) + 0.001);

  // PipeWire delivers from the moment the streams open, so only what played while they
  // opened (a moment, longer on a busy machine) may be silence. PulseAudio's sinks play
  // in long blocks for players at the default latency; what a sink had already mixed
  // before Record never reaches a stream opened at Record (only one opened before would
  // get it), so there the track may open with up to one block (2 s) of silence.
  const double mayLose = opening + (pulseAudio ? 2.0 : 0.05);
  const double sysOrigin = markOrigin(sys, mayLose, "system track"),
               micOrigin = markOrigin(mic, mayLose, "mic track");

  // Both tracks hear the one player: the same mark at the same place.
  EXPECT_NEAR(sysOrigin, micOrigin, 0.05);
  // A mark counts as found where the track's origin puts it, as the expected ones are
  // counted: one whose tone ends within a few samples of Stop is in both lists or neither.
  const auto found = [](const MarkedTrack& t, double origin) {
    std::vector<int> k;
    for (const Mark& m : t.marks)
      if (wholeWithin(origin + m.index * kMarkSpacing, t.seconds)) k.push_back(m.index);
    return k;
  };
  for (const auto* t : {&sys, &mic}) {
    SCOPED_TRACE(t == &sys ? "system track" : "mic track");
    std::vector<int> expected = expectedMarks(t == &sys ? sysOrigin : micOrigin, t->seconds);
    std::vector<int> got = found(*t, t == &sys ? sysOrigin : micOrigin);
    std::size_t lost = 0;
    while (lost < expected.size() && !got.empty() && expected[lost] < got.front()) ++lost;
    // The marks lost lie within the stretch that could not be had, and are silence.
    if (lost > 0) {
      const double lastLost = (t == &sys ? sysOrigin : micOrigin) + expected[lost - 1] * kMarkSpacing;
      EXPECT_LE(lastLost, mayLose);
    }
    ::testing::Test::RecordProperty(t == &sys ? "system_marks_lost_at_start" : "mic_marks_lost_at_start",
                                    static_cast<int>(lost));
    EXPECT_EQ(got, std::vector<int>(expected.begin() + static_cast<std::ptrdiff_t>(lost), expected.end()));
    // The mark nearest Stop is there.
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), expected.back());
  }
}

// What follows `key` on a line of `block`, up to the end of that line.
std::optional<std::string> valueAfter(const std::string& block, const std::string& key) {
  const auto at = block.find(key);
  if (at == std::string::npos) return std::nullopt;
  const auto from = at + key.size();
  return block.substr(from, block.find('\n', from) - from);
}

// The blocks of a `pactl list` output, each from its header (e.g. "Source Output #").
std::vector<std::string> pactlBlocks(const std::string& listing, const std::string& header) {
  std::vector<std::string> blocks;
  for (auto at = listing.find(header); at != std::string::npos;) {
    const auto next = listing.find(header, at + header.size());
    blocks.push_back(listing.substr(at, next == std::string::npos ? std::string::npos : next - at));
    at = next;
  }
  return blocks;
}

// The latency, in seconds, at which the server runs each record stream of `client`, as a
// person's tools show it: on PipeWire the stream's node latency (the graph runs at the
// smallest one); on PulseAudio the configured latency of the source it records, which a
// monitor passes on to its sink. Nothing for a stream the server does not describe.
std::vector<double> recordLatencies(const std::string& client) {
  std::vector<double> latencies;
  const std::string sources = commandOutput("pactl list sources 2>/dev/null");
  for (const std::string& output :
       pactlBlocks(commandOutput("pactl list source-outputs 2>/dev/null"), "Source Output #")) {
    if (output.find("application.name = \"" + client + "\"") == std::string::npos) continue;
    if (auto node = valueAfter(output, "node.latency = \"")) {
      unsigned frames = 0, rate = 0;
      if (std::sscanf(node->c_str(), "%u/%u", &frames, &rate) == 2 && rate > 0)
        latencies.push_back(static_cast<double>(frames) / rate);
      continue;
    }
    const auto source = valueAfter(output, "\tSource: ");
    if (!source) continue;
    for (const std::string& block : pactlBlocks(sources, "Source #")) {
      if (valueAfter(block, "Source #") != *source) continue;
      if (auto configured = valueAfter(block, "configured "))
        latencies.push_back(std::strtod(configured->c_str(), nullptr) / 1e6);
    }
  }
  return latencies;
}

// The streams open at a low latency, so that sound reaches the tracks soon after Record;
// once their first frames are placed on the meeting's clock, PulseAudio runs them at a
// larger one for the rest of the recording, and the tracks go on in time. PipeWire keeps
// them at the low one: its graph changing cycle mid-stream would put one track behind the
// other (TracksHoldTheMeetingFromRecordToStop). Which of the two the test expects, it
// learns from the server, as the recorders do.
TEST_F(RecordingSessionOnSoundServer, StreamsRunAtALargerLatencyOnceTheirFirstFramesArePlaced) {
  Tone system(home.path(), "quill_sink", 440);
  Tone voice(home.path(), "virtual_mic", 660);
  ASSERT_TRUE(system.playing() && voice.playing());
  record(1);
  std::vector<double> latencies;
  const auto seen = [&] {
    std::string text = pulseAudio ? "PulseAudio runs our record streams at:"
                                   : "the server (not PulseAudio itself) runs our record streams at:";
    for (double s : latencies) text += " " + std::to_string(s * 1000) + " ms";
    return text;
  };
  if (pulseAudio) {
    const bool relaxed = runUntil([&] {
      latencies = recordLatencies("Quillstead session test");
      return latencies.size() == 2 &&
             std::all_of(latencies.begin(), latencies.end(), [](double s) { return s >= 0.04; });
    });
    EXPECT_TRUE(relaxed) << seen();
    // Neither larger than the meters' tick allows two deliveries per tick.
    for (double s : latencies) EXPECT_LE(s, 0.06) << seen();
  }

  const double micBefore = micSeconds(), systemBefore = systemSeconds();
  ASSERT_TRUE(runUntil([&] {
    return micSeconds() >= micBefore + 1 && systemSeconds() >= systemBefore + 1;
  }));
  if (!pulseAudio) {
    latencies = recordLatencies("Quillstead session test");
    EXPECT_EQ(latencies.size(), 2u) << seen();
    for (double s : latencies) EXPECT_LE(s, 0.025) << seen();
  }
  const auto folder = session.stop();
  ASSERT_TRUE(folder);
  const Json summary = readJSON(*folder / "session.json");
  const double duration = summary["duration_seconds"].get<double>();
  for (const Json& track : summary["tracks"]) {
    SCOPED_TRACE(track["file"].get<std::string>());
    const double rate = track["file"] == "mic.caf" ? micRate : systemRate;
    EXPECT_NEAR(track["frames"].get<std::int64_t>() / rate, duration, 0.1);
    EXPECT_GT(track["max_peak_dbfs"].get<double>(), -20.0);
  }
}

// The sound server dies mid-way and comes back: the health check reports both tracks
// without data, the recorders open their streams again, the tracks stay in time, and
// what was written before is all there.
TEST_F(RecordingSessionOnSoundServer, ASoundServerRestartIsReportedAndTheTracksGoOn) {
  QUILL_SKIP_WITHOUT(testing::canRestartSoundServer(),
                     "no sound server of scripts/test-services.sh to restart");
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
                                  static_cast<std::int64_t>(micBefore * micRate), micRate);
  const TrackRead sys = readTrack(*files, folder / "system.caf",
                                  static_cast<std::int64_t>(systemBefore * systemRate), systemRate);
  EXPECT_EQ(mic.rate, micRate);
  EXPECT_EQ(sys.rate, systemRate);
  // Everything captured before the server went is in the files, with its sound.
  EXPECT_GE(mic.frames, static_cast<std::int64_t>(micBefore * micRate));
  EXPECT_GE(sys.frames, static_cast<std::int64_t>(systemBefore * systemRate));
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
