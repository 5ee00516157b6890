/*
 * Tests MicCapture against a fake sound server and in-memory track files. The tests cover the text
 * of each start failure, recording the default source in its own format, pausing so the file stops
 * growing, reopening a stream that the server ends while silence fills the gap, and trimming the
 * track to the meeting's clock between Record and Stop. A last test checks that CaptureRecorders
 * makes separate recorders on one server.
 */
#include "recording/MicCapture.h"

#include <gtest/gtest.h>

#include "CaptureTestSupport.h"
#include "FakeSoundServer.h"
#include "MemoryTrackFiles.h"
#include "recording/CaptureRecorders.h"

namespace quill {
namespace {

using testing::FakeSoundServer;
using testing::MemoryTrackFiles;

// The path is only a key in MemoryTrackFiles; nothing is written to disk.
const std::filesystem::path kFile = "/meeting/mic.caf";

// Each recorder() call makes a new MicCapture that shares this server, these files and this clock,
// so a test can still inspect them after the recorder is gone.
struct Rig {
  std::shared_ptr<FakeSoundServer> server = std::make_shared<FakeSoundServer>();
  std::shared_ptr<MemoryTrackFiles> files = std::make_shared<MemoryTrackFiles>();
  testing::ManualClock time;
  std::unique_ptr<MicCapture> recorder() {
    return std::make_unique<MicCapture>(server, files, time.clock());
  }
};

TEST(MicCapture, StartFailuresCarryTheirTexts) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> script;
    std::string message;
    bool fileMade;
  };
  // Every failure that comes before the file is made reports this same text. The file error and
  // the stream error pass their own messages through.
  const std::string none = "no microphone input available";
  const std::vector<Case> cases = {
      {"server unreachable",
       [](Rig& r) {
         r.server->connectError = SoundServerError{6, "Connection refused"};
       },
       none, false},
      {"server info",
       [](Rig& r) {
         r.server->infoError = SoundServerError{3, "Timeout"};
       },
       none, false},
      {"no default source", [](Rig& r) { r.server->info.defaultSource = ""; }, none, false},
      {"default source gone", [](Rig& r) { r.server->sourceList.clear(); }, none, false},
      {"source without a rate",
       [](Rig& r) {
         // A sample format with a rate of zero and one channel.
         r.server->sourceList[0].format = {0, 1};
       },
       none, false},
      {"file",
       [](Rig& r) {
         r.files->createError = Error{"io", "Read-only file system", ""};
       },
       "Read-only file system", false},
      {"stream failed",
       [](Rig& r) {
         // The stream fails only after the file is created, so the file is left behind and must
         // end up closed.
         r.server->recordError = SoundServerError{13, "Entity killed", true};
       },
       "Entity killed", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    c.script(rig);
    auto recorder = rig.recorder();
    auto started = recorder->start(kFile);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message, c.message);
    EXPECT_EQ(rig.files->file(kFile).has_value(), c.fileMade);
    // stop() after a failed start, and a second stop(), must both go through without error.
    recorder->stop();
    recorder->stop();
    if (c.fileMade) {
      EXPECT_TRUE(rig.files->file(kFile)->closed);
    }
  }
}

TEST(MicCapture, RecordsTheDefaultSourceAtItsOwnFormat) {
  struct Case {
    const char* name;
    SampleSpec format;
  };
  for (const Case& c : {Case{"mono 44.1 kHz", {44100, 1}}, Case{"stereo 48 kHz", {48000, 2}},
                        Case{"four channels", {16000, 4}}}) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.server->sourceList = {{"usb-mic", c.format}};
    rig.server->info.defaultSource = "usb-mic";
    auto captions = std::make_shared<CaptionInput>();
    captions->start();
    auto recorder = rig.recorder();
    recorder->setCaptions(captions);
    ASSERT_TRUE(recorder->start(kFile));
    auto streams = rig.server->openStreams();
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].target.source, "usb-mic");
    EXPECT_FALSE(streams[0].target.pinned);  // follows the server when the device goes
    EXPECT_EQ(streams[0].format, c.format);

    // A tenth of a second: rate/10 frames times the channel count, for example 4410 floats for
    // mono 44.1 kHz.
    std::vector<float> tone(c.format.rate / 10 * c.format.channels, 0.5f);
    rig.server->playInto(std::nullopt, "usb-mic", tone);
    recorder->stop();
    auto file = rig.files->file(kFile);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->rate, c.format.rate);
    EXPECT_EQ(file->channels, c.format.channels);
    EXPECT_EQ(file->samples, tone);
    EXPECT_EQ(recorder->meter().counts().frames, c.format.rate / 10);
    // The caption input holds 1600 samples in every case, a tenth of a second at 16 kHz, whatever
    // the source's rate and channel count.
    EXPECT_EQ(captions->waiting(), 1600u);
    EXPECT_TRUE(rig.server->openStreams().empty());
  }
}

TEST(MicCapture, PauseKeepsTheFileFromGrowingAndReleaseStopsCapture) {
  Rig rig;
  auto recorder = rig.recorder();
  ASSERT_TRUE(recorder->start(kFile));
  // 441 mono frames from the default source, a hundredth of a second at 44.1 kHz.
  rig.server->playInto(std::nullopt, "microphone", std::vector<float>(441, 0.5f));
  recorder->setPaused(true);
  EXPECT_EQ(rig.files->frames(kFile), 441u);
  rig.server->playInto(std::nullopt, "microphone", std::vector<float>(441, 0.5f));
  recorder->setPaused(true);
  // Sound played while paused reaches neither the file nor the meter, and pausing twice changes
  // nothing.
  EXPECT_EQ(rig.files->frames(kFile), 441u);
  EXPECT_EQ(recorder->meter().counts().frames, 441);
  recorder->setPaused(false);
  rig.server->playInto(std::nullopt, "microphone", std::vector<float>(100, 0.5f));
  recorder.reset();  // released while capturing
  EXPECT_TRUE(rig.server->openStreams().empty());
  auto file = rig.files->file(kFile);
  EXPECT_TRUE(file->closed);
  // 441 frames from before the pause plus 100 from after it. Dropping the recorder closes the
  // stream and the file with everything played so far.
  EXPECT_EQ(file->samples.size(), 541u);
}

TEST(MicCapture, OpensTheMicrophoneAgainOnceTheServerIsBack) {
  struct Case {
    const char* name;
    bool sourceGone;
    std::string reopened;  // empty: the server's default source
  };
  for (const Case& c :
       {Case{"same source", false, "microphone"}, Case{"source gone", true, ""}}) {
    SCOPED_TRACE(c.name);
    Rig rig;
    testing::LogLines log;
    auto recorder = rig.recorder();
    ASSERT_TRUE(recorder->start(kFile));
    rig.server->playInto(std::nullopt, "microphone", std::vector<float>(4410, 0.25f));
    // testing::eventually checks the condition again until the meter shows all 4410 frames, or it
    // gives up.
    ASSERT_TRUE(testing::eventually([&] { return recorder->meter().counts().frames == 4410; }));

    if (c.sourceGone) rig.server->goneSources = {"microphone"};
    rig.server->endAll();
    ASSERT_TRUE(testing::eventually([&] {
      return log.contains(
          "Mic: the sound server ended the mic stream; opening it again once it answers");
    }));
    // With the clock at 3.0 the stream is opened again. The file ends at 2 * 44100 frames: the
    // 4410 played before, then silence, then the 4410 played after.
    rig.time.set(3.0);
    ASSERT_TRUE(testing::eventually([&] { return rig.server->openStreams().size() == 1; }));
    const auto again = rig.server->openStreams().front();
    EXPECT_EQ(again.target.source, c.reopened);
    EXPECT_EQ(again.format, (SampleSpec{44100, 1}));  // the file's, whatever the source's now

    rig.server->playInto(std::nullopt, c.reopened, std::vector<float>(4410, 0.5f));
    ASSERT_TRUE(
        testing::eventually([&] { return recorder->meter().counts().frames == 2 * 44100; }));
    recorder->stop();
    auto file = rig.files->file(kFile);
    ASSERT_TRUE(file);
    ASSERT_EQ(file->samples.size(), 2u * 44100);
    EXPECT_FLOAT_EQ(file->samples[4409], 0.25f);
    EXPECT_FLOAT_EQ(file->samples[4410], 0.0f);  // the two seconds the server was gone
    EXPECT_FLOAT_EQ(file->samples[2 * 44100 - 4411], 0.0f);
    EXPECT_FLOAT_EQ(file->samples[2 * 44100 - 4410], 0.5f);
  }
}

// The track stands on the meeting's clock whenever the server delivers: silence where
// its sound came late, nothing of what it had buffered from before Record, and an end
// exactly at Stop, padded where the sound owed never came, and never longer than that
// when the server dates its sound after Stop.
TEST(MicCapture, TheTrackStandsOnTheMeetingsClock) {
  struct Case {
    const char* name;
    double firstFrame;  // seconds after Record, as the server dates it
    std::vector<std::pair<std::size_t, float>> played;
    std::size_t beforeStop;  // frames written one second after Stop
    std::vector<std::pair<std::size_t, float>> track;  // runs of equal samples
  };
  // A quarter second is 11025 frames at the default 44.1 kHz.
  const std::size_t quarter = 44100 / 4;
  for (const Case& c : {
           // When the server is late, the track has a quarter of silence, the two quarters played,
           // and a quarter of padding up to Stop.
           Case{"the server delivers late", 0.25, {{2 * quarter, 0.5f}}, 3 * quarter,
                {{quarter, 0.0f}, {2 * quarter, 0.5f}, {quarter, 0.0f}}},
           Case{"the server had sound from before Record", -0.25,
                {{quarter, 0.25f}, {2 * quarter, 0.5f}}, 2 * quarter,
                {{2 * quarter, 0.5f}, {2 * quarter, 0.0f}}},
           Case{"the server's first sound is heard after Stop", 1.25, {{2 * quarter, 0.5f}},
                4 * quarter, {{4 * quarter, 0.0f}}},
       }) {
    SCOPED_TRACE(c.name);
    Rig rig;
    const auto record = std::chrono::steady_clock::time_point(std::chrono::seconds(1));
    auto recorder = rig.recorder();
    recorder->setMeetingStart(record);
    ASSERT_TRUE(recorder->start(kFile));
    // Dates the first frame the server delivers firstFrame seconds from Record, using whole
    // milliseconds.
    rig.server->dateFirstFrames(record + std::chrono::milliseconds(
                                             static_cast<int>(c.firstFrame * 1000)));
    std::size_t delivered = 0;
    for (const auto& [frames, value] : c.played) {
      rig.server->playInto(std::nullopt, "microphone", std::vector<float>(frames, value));
      delivered += frames;
    }
    rig.time.set(2.0);
    ASSERT_TRUE(testing::eventually([&] {
      return recorder->meter().counts().frames == static_cast<std::int64_t>(c.beforeStop);
    }));
    // Fixes the track's end one second after Record, so trackSeconds() is 1.0 and the file holds
    // exactly 44100 frames, however much was delivered.
    recorder->finishAt(record + std::chrono::seconds(1));
    recorder->stop();
    EXPECT_EQ(recorder->trackSeconds(), 1.0);
    auto file = rig.files->file(kFile);
    ASSERT_TRUE(file);
    ASSERT_EQ(file->samples.size(), 44100u);
    std::size_t at = 0;
    // Checks only the first and last sample of each run of equal samples.
    for (const auto& [frames, value] : c.track) {
      EXPECT_FLOAT_EQ(file->samples[at], value) << "at " << at;
      EXPECT_FLOAT_EQ(file->samples[at + frames - 1], value) << "at " << at + frames - 1;
      at += frames;
    }
  }
}

}  // namespace
}  // namespace quill

namespace quill {
namespace {

TEST(CaptureRecorders, MakesFreshRecordersOnOneServer) {
  auto server = std::make_shared<testing::FakeSoundServer>();
  auto files = std::make_shared<testing::MemoryTrackFiles>();
  CaptureRecorders recorders(server, files);
  auto system = recorders.makeSystemAudioRecorder();
  auto mic = recorders.makeMicRecorder();
  ASSERT_TRUE(system && mic);
  // Another makeMicRecorder() still gives a recorder while the first one exists.
  EXPECT_NE(recorders.makeMicRecorder().get(), nullptr);
  ASSERT_TRUE(system->start("/meeting/system.caf", AudioSource::allSystem()));
  ASSERT_TRUE(mic->start("/meeting/mic.caf"));
  EXPECT_EQ(server->openStreams().size(), 2u);
  // Each recorder has its own meter, so the two tracks' counts stay apart.
  EXPECT_NE(&system->meter(), &mic->meter());
  system->stop();
  mic->stop();
  EXPECT_TRUE(server->openStreams().empty());
}

}  // namespace
}  // namespace quill
