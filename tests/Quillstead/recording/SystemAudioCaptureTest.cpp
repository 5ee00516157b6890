/*
 * Drives SystemAudioCapture against a fake sound server, an in-memory track store and a manual
 * clock, built per test by Rig and shared with the recorder so the test can inspect them
 * afterwards. Start failures are checked case by case for their message, whether a file was made,
 * and that stop leaves nothing open. The other tests play interleaved stereo buffers into the fake
 * server and check what reaches the file, meter and captions. They cover whole-system capture of
 * the default sink's monitor, pausing, a failed write, reopening after the server drops,
 * per-application capture that follows the application's streams and pads to clock time, and
 * teardown on release.
 */
#include "recording/SystemAudioCapture.h"

#include <gtest/gtest.h>

#include "CaptureTestSupport.h"
#include "FakeSoundServer.h"
#include "MemoryTrackFiles.h"

namespace quill {
namespace {

using testing::FakeSoundServer;
using testing::MemoryTrackFiles;

// Key into MemoryTrackFiles; every test records to this one path.
const std::filesystem::path kFile = "/meeting/system.caf";

// Builds a playback stream with this index on the given sink, owned by binary with process pid;
// corked marks it paused on the server, and the other text fields are fixed.
PlaybackStream player(std::uint32_t index, std::uint32_t sink, std::string binary, std::int32_t pid,
                      bool corked = false) {
  return PlaybackStream{index, sink, "", binary + " player", binary, pid, "tone", corked};
}

// Frames are stereo, so the vector holds two samples per frame: constant(480, x) is 960 floats.
std::vector<float> constant(std::size_t frames, float value) {
  return std::vector<float>(frames * 2, value);
}

struct Rig {
  std::shared_ptr<FakeSoundServer> server = std::make_shared<FakeSoundServer>();
  std::shared_ptr<MemoryTrackFiles> files = std::make_shared<MemoryTrackFiles>();
  testing::ManualClock time;
  // Each call makes a new recorder on the same server, files and clock, so one rig can start
  // several in turn.
  std::unique_ptr<SystemAudioCapture> recorder() {
    return std::make_unique<SystemAudioCapture>(server, files, time.clock());
  }
};

// Each case breaks one step of start and names the error text the caller receives.
TEST(SystemAudioCapture, StartFailuresCarryTheirTextsAndStopCleansUp) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> script;
    std::string message;
    bool fileMade;
  };
  const std::vector<Case> cases = {
      {"server unreachable",
       [](Rig& r) {
         r.server->connectError = SoundServerError{6, "Connection refused"};
       },
       "creating the system audio tap failed: 6. Check the sound server (PulseAudio or PipeWire) "
       "is running",
       false},
      {"server info",
       [](Rig& r) {
         r.server->infoError = SoundServerError{3, "Timeout"};
       },
       "reading the default sink failed: 3", false},
      {"sink list",
       [](Rig& r) {
         r.server->sinksError = SoundServerError{7, "Bad state"};
       },
       "reading the default sink failed: 7", false},
      {"default sink not listed", [](Rig& r) { r.server->info.defaultSink = "gone"; },
       "reading the default sink failed: 5", false},
      {"sink without a format",
       [](Rig& r) {
         r.server->sinkList[0].format = {0, 2};
       },
       "the tap reported an unsupported audio format", false},
      {"file",
       [](Rig& r) {
         r.files->createError = Error{"io", "Permission denied: system.caf", ""};
       },
       "Permission denied: system.caf", false},
      {"stream refused",
       [](Rig& r) {
         r.server->recordError = SoundServerError{3, "Invalid argument"};
       },
       "creating the I/O proc failed: 3", true},
      {"stream failed to start",
       [](Rig& r) {
         r.server->recordError = SoundServerError{13, "Entity killed", true};
       },
       "starting the tap failed: 13", true},
  };
  // A fresh rig per case keeps one case's failure from leaking into the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    c.script(rig);
    auto recorder = rig.recorder();
    auto started = recorder->start(kFile, AudioSource::allSystem());
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message, c.message);
    // Only the stream failures come after the track file is created, so only they leave a file
    // behind.
    EXPECT_EQ(rig.files->file(kFile).has_value(), c.fileMade);
    // Stopping twice must be accepted after a failed start, and still leave no stream open and any
    // made file closed.
    recorder->stop();
    recorder->stop();
    EXPECT_TRUE(rig.server->openStreams().empty());
    if (c.fileMade) {
      EXPECT_TRUE(rig.files->file(kFile)->closed);
    }
  }
}

TEST(SystemAudioCapture, AllSystemAudioRecordsTheDefaultSinksMonitorAndFeedsMeterAndCaptions) {
  Rig rig;
  auto captions = std::make_shared<CaptionInput>();
  captions->start();
  auto recorder = rig.recorder();
  recorder->setCaptions(captions);
  ASSERT_TRUE(recorder->start(kFile, AudioSource::allSystem()));
  rig.server->info.defaultSink = "headset";  // a later change of default does not move the track

  auto streams = rig.server->openStreams();
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].target.source, "speakers.monitor");
  EXPECT_FALSE(streams[0].target.playbackStream);
  // Pinned to the monitor chosen at start, so the default change just above does not move it.
  EXPECT_TRUE(streams[0].target.pinned);
  EXPECT_EQ(streams[0].format, (SampleSpec{48000, 2}));
  // Whole-system capture watches no stream changes and has no processes to refresh, so
  // refreshAppProcesses answers nothing.
  EXPECT_FALSE(rig.server->watched());
  EXPECT_FALSE(recorder->refreshAppProcesses());

  rig.server->playInto(std::nullopt, "speakers.monitor", constant(4800, 0.5f));
  recorder->stop();
  // A second stop after a real run is accepted too.
  recorder->stop();

  auto file = rig.files->file(kFile);
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->closed);
  EXPECT_EQ(file->rate, 48000);
  EXPECT_EQ(file->channels, 2u);
  EXPECT_EQ(file->samples, constant(4800, 0.5f));
  // All 4,800 frames are 0.5, so both frame counts are 4,800 and the peak is 0.5.
  EXPECT_EQ(recorder->meter().counts(), (TrackMeter::Counts{4800, 4800, 0.5f}));
  EXPECT_EQ(captions->waiting(), 1600u);  // 4,800 frames at 48 kHz are 1,600 at 16 kHz
  EXPECT_TRUE(rig.server->openStreams().empty());
}

TEST(SystemAudioCapture, PauseKeepsTheTrackFromGrowing) {
  Rig rig;
  auto recorder = rig.recorder();
  ASSERT_TRUE(recorder->start(kFile, AudioSource::allSystem()));
  rig.server->playInto(std::nullopt, "speakers.monitor", constant(480, 0.25f));
  // Pausing also lets the writer take the 480 frames already played, so the file holds them at the
  // check.
  recorder->setPaused(true);
  const std::size_t atPause = rig.files->frames(kFile);
  EXPECT_EQ(atPause, 480u);
  rig.server->playInto(std::nullopt, "speakers.monitor", constant(960, 0.75f));
  // Repeated before checking, so the 960 frames played while paused have been passed over by the
  // writer.
  recorder->setPaused(true);
  EXPECT_EQ(rig.files->frames(kFile), atPause);
  EXPECT_EQ(recorder->meter().counts().frames, 480);
  recorder->setPaused(false);
  rig.server->playInto(std::nullopt, "speakers.monitor", constant(240, 0.5f));
  recorder->stop();
  // 480 before the pause plus 240 after; the 960 paused frames are gone, and the peak is 0.5 not
  // 0.75 since they never reached the meter.
  EXPECT_EQ(rig.files->frames(kFile), 720u);
  EXPECT_EQ(recorder->meter().counts().maxPeak, 0.5f);
}

TEST(SystemAudioCapture, AFailedWriteDropsThatBufferFromMeterAndCaptions) {
  Rig rig;
  auto captions = std::make_shared<CaptionInput>();
  captions->start();
  testing::LogLines log;
  auto recorder = rig.recorder();
  recorder->setCaptions(captions);
  ASSERT_TRUE(recorder->start(kFile, AudioSource::allSystem()));
  // Only the first write fails, which is the one carrying the 0.9 buffer.
  rig.files->failWrites(kFile, 1);
  rig.server->playInto(std::nullopt, "speakers.monitor", constant(480, 0.9f));
  recorder->setPaused(true);  // one full pass of the writer
  recorder->setPaused(false);
  rig.server->playInto(std::nullopt, "speakers.monitor", constant(480, 0.1f));
  recorder->stop();
  // The failed buffer is missing from the file, the meter (peak 0.1, not 0.9) and the captions:
  // 160 is 480 frames at a third of the rate.
  EXPECT_EQ(rig.files->file(kFile)->samples, constant(480, 0.1f));
  EXPECT_EQ(recorder->meter().counts(), (TrackMeter::Counts{480, 480, 0.1f}));
  EXPECT_EQ(captions->waiting(), 160u);
  EXPECT_TRUE(log.contains("SystemAudio: system audio write failed: No space left on device"));
}

TEST(SystemAudioCapture, OpensTheMonitorAgainOnceTheServerIsBackAndFillsTheGapWithSilence) {
  Rig rig;
  testing::LogLines log;
  auto recorder = rig.recorder();
  ASSERT_TRUE(recorder->start(kFile, AudioSource::allSystem()));
  rig.server->playInto(std::nullopt, "speakers.monitor", constant(4800, 0.25f));
  // Waited for because the writer runs on its own thread.
  ASSERT_TRUE(testing::eventually([&] { return recorder->meter().counts().frames == 4800; }));

  // The server goes away: the stream ends and opening it again fails for now.
  rig.server->recordError = SoundServerError{6, "Connection refused"};
  rig.server->endAll();
  ASSERT_TRUE(testing::eventually([&] {
    return log.contains(
        "SystemAudio: the sound server ended the system audio stream; opening it again once it "
        "answers");
  }));
  EXPECT_TRUE(rig.server->openStreams().empty());
  // records counts attempts to open a stream: so far only the one made at start.
  EXPECT_EQ(rig.server->records, 1);
  rig.time.set(3.0);  // at most one try a second
  // Moving the clock to 3.0 allows one retry, which fails since the server still refuses.
  ASSERT_TRUE(testing::eventually([&] { return rig.server->records == 2; }));
  EXPECT_TRUE(rig.server->openStreams().empty());

  // Back: the same monitor is opened again, in the same format.
  rig.server->recordError.reset();
  // With the server answering, the next try at 6.0 opens the stream.
  rig.time.set(6.0);
  ASSERT_TRUE(testing::eventually([&] { return rig.server->openStreams().size() == 1; }));
  const auto again = rig.server->openStreams().front();
  EXPECT_EQ(again.target.source, "speakers.monitor");
  EXPECT_TRUE(again.target.pinned);
  EXPECT_EQ(again.format, (SampleSpec{48000, 2}));
  // The writer thread logs the reopening just after the stream is open.
  EXPECT_TRUE(testing::eventually(
      [&] { return log.contains("SystemAudio: system audio stream open again after 5 s"); }));
  // Nothing is written for the gap until the new stream delivers; then silence stands
  // for the five seconds the server was gone, less what the stream brought.
  EXPECT_EQ(recorder->meter().counts().frames, 4800);
  rig.server->playInto(std::nullopt, "speakers.monitor", constant(4800, 0.5f));
  // Five seconds at 48 kHz is 240,000 frames: 4,800 old ones, 230,400 of silence, then the 4,800
  // new ones.
  ASSERT_TRUE(testing::eventually([&] { return recorder->meter().counts().frames == 5 * 48000; }));
  recorder->stop();

  auto file = rig.files->file(kFile);
  ASSERT_TRUE(file);
  ASSERT_EQ(file->samples.size(), 5u * 48000 * 2);
  // Samples are interleaved, so frame f's left channel sits at index 2f.
  const auto at = [&](std::size_t frame) { return file->samples[frame * 2]; };
  // Frame 4,799 is the last old frame and 4,800 the first silent one; 235,199 is the last silent
  // frame and 235,200 the first new one.
  EXPECT_FLOAT_EQ(at(4799), 0.25f);
  EXPECT_FLOAT_EQ(at(4800), 0.0f);
  EXPECT_FLOAT_EQ(at(5 * 48000 - 4801), 0.0f);
  EXPECT_FLOAT_EQ(at(5 * 48000 - 4800), 0.5f);
}

TEST(SystemAudioCapture, OneApplicationSumsItsStreamsAndKeepsTimeOnTheClock) {
  Rig rig;
  // Streams 7 and 9 belong to tone-a on sinks 0 and 1 (9 corked), 8 to tone-b; only tone-a's are
  // to be captured.
  rig.server->playing = {player(7, 0, "tone-a", 4242), player(8, 0, "tone-b", 4343),
                         player(9, 1, "tone-a", 4244, true)};
  auto recorder = rig.recorder();
  ASSERT_TRUE(recorder->start(kFile, AudioSource::app("tone-a", "Tone A")));
  EXPECT_TRUE(rig.server->watched());
  auto streams = rig.server->openStreams();
  // One capture stream per application stream, the corked one included, each on the monitor of the
  // sink it plays on.
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams[0].target.source, "speakers.monitor");
  EXPECT_EQ(streams[0].target.playbackStream, 7u);
  EXPECT_EQ(streams[1].target.source, "headset.monitor");  // the sink that stream plays on
  EXPECT_EQ(streams[1].target.playbackStream, 9u);
  EXPECT_EQ(streams[1].format, (SampleSpec{48000, 2}));

  // playInto answers how many capture streams received the buffer.
  EXPECT_EQ(rig.server->playInto(7, "", constant(4800, 0.25f)), 1);
  EXPECT_EQ(rig.server->playInto(9, "", constant(2400, 0.5f)), 1);
  rig.server->playInto(8, "", constant(4800, 0.9f));  // not captured: no stream listens to it
  rig.time.set(2.0);                                  // one second after the start
  recorder->stop();

  auto file = rig.files->file(kFile);
  ASSERT_TRUE(file);
  // The track lasts as long as the recording, silence where nothing played.
  ASSERT_EQ(file->samples.size(), 48000u * 2);
  // Both streams of the application are in it (summed where they overlap), the
  // other application's is not.
  double sum = 0;
  for (float v : file->samples) sum += v;
  // 2,400 from stream 7 plus 2,400 from stream 9 gives 4,800, and no sample carries tone-b's 0.9.
  EXPECT_DOUBLE_EQ(sum, 4800 * 2 * 0.25 + 2400 * 2 * 0.5);
  EXPECT_EQ(std::count(file->samples.begin(), file->samples.end(), 0.9f), 0);
  // The end of the second is silence padded from the clock, after both short buffers.
  EXPECT_FLOAT_EQ(file->samples.back(), 0.0f);
  EXPECT_EQ(recorder->meter().counts().frames, 48000);
  // At least rather than exactly, since summing the two streams can lift the peak above either
  // buffer.
  EXPECT_GE(recorder->meter().counts().maxPeak, 0.5f);
}

TEST(SystemAudioCapture, OnTheClockPauseStopsTheClock) {
  Rig rig;
  auto recorder = rig.recorder();
  // quiet has no streams, so the track is made of silence paced by the clock.
  ASSERT_TRUE(recorder->start(kFile, AudioSource::app("quiet", "Quiet")));
  rig.time.set(2.0);
  recorder->setPaused(true);
  // From the start at 1.0 to the pause at 2.0 is one second: 48,000 frames.
  EXPECT_EQ(rig.files->frames(kFile), 48000u);
  rig.time.set(5.0);
  recorder->setPaused(true);
  // Three paused seconds add nothing.
  EXPECT_EQ(rig.files->frames(kFile), 48000u);
  recorder->setPaused(false);
  rig.time.set(5.5);
  recorder->stop();
  // Half a second after resuming adds 24,000 frames, for 72,000.
  EXPECT_EQ(rig.files->frames(kFile), 72000u);
}

TEST(SystemAudioCapture, FollowsTheApplicationsStreamsAsTheyComeAndGo) {
  Rig rig;
  testing::LogLines log;
  auto recorder = rig.recorder();
  EXPECT_FALSE(recorder->refreshAppProcesses());  // not started
  ASSERT_TRUE(recorder->start(kFile, AudioSource::app("late", "Late")));
  EXPECT_TRUE(
      log.contains("SystemAudio: late has no audio process yet; the tap starts empty and is "
                   "refreshed every check"));
  EXPECT_TRUE(rig.server->openStreams().empty());
  // Started but with nothing to follow: zero processes, not nullopt.
  EXPECT_EQ(recorder->refreshAppProcesses(), 0);
  {
    // The application comes from the page: a megabyte of it reaches the log cut short.
    Rig other;
    log.clear();
    auto huge = other.recorder();
    // 1 << 20 gives 1,048,576 bytes of bundle ID, which the log must cut below 400 characters
    // while still stating the full length.
    ASSERT_TRUE(huge->start(kFile, AudioSource::app(std::string(1 << 20, 'a'), "Huge")));
    ASSERT_FALSE(log.lines().empty());
    for (const auto& line : log.lines()) EXPECT_LT(line.size(), 400u) << line.substr(0, 400);
    EXPECT_TRUE(log.mention("… (1048576 bytes) has no audio process yet"));
    huge->stop();
  }

  struct Step {
    const char* name;
    std::vector<PlaybackStream> playing;
    std::optional<int> count;
    std::vector<std::uint32_t> open;
    // Running count of "tap now follows" lines, which grows only when the followed set changes.
    int followLines;
  };
  // Another application's stream is ignored, a reordering is no change, and an empty list keeps
  // the last set open rather than closing it.
  const std::vector<Step> steps = {
      {"first stream", {player(4, 1, "late", 10)}, 1, {4}, 1},
      {"unchanged", {player(4, 1, "late", 10), player(5, 0, "other", 11)}, 1, {4}, 1},
      {"second stream", {player(6, 0, "late", 12), player(4, 1, "late", 10)}, 2, {4, 6}, 2},
      {"same set, other order", {player(4, 1, "late", 10), player(6, 0, "late", 12)}, 2, {4, 6}, 2},
      {"one left", {player(6, 0, "late", 12)}, 1, {6}, 3},
      {"none left: keeps the old list", {}, 1, {6}, 3},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    rig.server->playing = s.playing;
    // refreshAppProcesses answers the number of followed streams.
    EXPECT_EQ(recorder->refreshAppProcesses(), s.count);
    std::vector<std::uint32_t> open;
    for (const auto& stream : rig.server->openStreams())
      open.push_back(*stream.target.playbackStream);
    // Sorted so the check does not depend on the server's stream order.
    std::sort(open.begin(), open.end());
    EXPECT_EQ(open, s.open);
    EXPECT_EQ(log.countStartingWith("SystemAudio: tap now follows"), s.followLines);
  }
  EXPECT_TRUE(log.contains("SystemAudio: tap now follows 2 processes of late"));

  // A followed stream that the server ended (it moved to another sink) is opened again.
  rig.server->playing = {player(6, 1, "late", 12)};
  // Stream 6 now plays on sink 1, so its capture must reopen on that sink's monitor.
  rig.server->endStreamsOf(6);
  EXPECT_EQ(recorder->refreshAppProcesses(), 1);
  auto open = rig.server->openStreams();
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].target.source, "headset.monitor");
  EXPECT_EQ(rig.server->streams().size(), 3u);

  // A stream that appears is followed as soon as the server reports it.
  rig.server->playing = {player(6, 1, "late", 12), player(9, 0, "late", 13)};
  // notify stands for a server change event; the recorder follows stream 9 without
  // refreshAppProcesses being called, so the check waits for it.
  rig.server->notify();
  EXPECT_TRUE(testing::eventually([&] {
    for (const auto& stream : rig.server->openStreams())
      if (stream.target.playbackStream == 9u) return true;
    return false;
  }));
  // Stop ends the streams, the watch and refreshing, so refreshAppProcesses answers nothing again.
  recorder->stop();
  EXPECT_TRUE(rig.server->openStreams().empty());
  EXPECT_FALSE(rig.server->watched());
  EXPECT_FALSE(recorder->refreshAppProcesses());
}

TEST(SystemAudioCapture, ReleasingARunningRecorderStopsCapture) {
  Rig rig;
  rig.server->playing = {player(7, 0, "tone-a", 4242)};
  // Both source kinds hold one stream here: the default monitor, or stream 7 of tone-a.
  for (AudioSource source : {AudioSource::allSystem(), AudioSource::app("tone-a", "Tone A")}) {
    SCOPED_TRACE(source.isAllSystem() ? "all system audio" : "one application");
    auto recorder = rig.recorder();
    ASSERT_TRUE(recorder->start(kFile, source));
    EXPECT_EQ(rig.server->openStreams().size(), 1u);
    // Destroying the recorder without stop must still close its streams, drop the watch and close
    // the file.
    recorder.reset();
    EXPECT_TRUE(rig.server->openStreams().empty());
    EXPECT_FALSE(rig.server->watched());
    EXPECT_TRUE(rig.files->file(kFile)->closed);
  }
}

}  // namespace
}  // namespace quill
