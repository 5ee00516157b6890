/*
 * Round-trips float audio through the CAF track writer and reader. A writer from files->create
 * takes AudioBuffers, interleaved or planar. Once the writer is destroyed or closed, files->open
 * reports the header's rate, channel count and frame count, and readAll pulls the samples back
 * interleaved. A writer that is never closed still leaves a file readable up to its last header
 * refresh. Bad files, paths, formats and writes after close fail through Result.
 */
#include <fstream>

#include "GeneratedTracks.h"

namespace quill {
namespace {

using testing::TrackFolder;
using CafTrackFiles = TrackFolder;

// Reads in blocks of 1000 frames until read reports 0 frames or fails. got counts frames, so each
// copy takes got times channelCount floats: 4 stereo frames copy 8 floats.
std::vector<float> readAll(TrackFileReader& r) {
  std::vector<float> all, block(1000 * r.channelCount());
  for (;;) {
    Result<std::int64_t> got = r.read(block);
    EXPECT_TRUE(got);
    if (!got || *got == 0) return all;
    all.insert(all.end(), block.begin(), block.begin() + *got * r.channelCount());
  }
}

TEST_F(CafTrackFiles, ReadsBackWhatWasWrittenInEitherLayout) {
  const std::vector<float> left{0.5f, -0.25f, 1.0f, -1.0f}, right{0.1f, 0.2f, 0.3f, 0.4f};
  const std::vector<float> interleaved{0.5f, 0.1f, -0.25f, 0.2f, 1.0f, 0.3f, -1.0f, 0.4f};
  const float* planes[] = {left.data(), right.data()};
  const float* mono[] = {left.data()};
  struct Case {
    const char* name;
    AudioBuffer buffer;
    std::vector<float> frames;
  };
  // Each case is written twice, so the file holds 8 frames and reads back as its expected frames
  // repeated. The planar stereo case expects the interleaved order because the reader hands frames
  // back interleaved.
  for (const Case& c : {
           Case{"interleaved stereo",
                AudioBuffer::interleavedFrames(interleaved.data(), 4, 2, 48000), interleaved},
           Case{"non-interleaved stereo", AudioBuffer::planarFrames(planes, 4, 44100), interleaved},
           Case{"non-interleaved mono", AudioBuffer::planarFrames(mono, 4, 16000), left},
       }) {
    SCOPED_TRACE(c.name);
    const auto path = folder / "track.caf";
    {
      auto writer = files->create(path, c.buffer.sampleRate, c.buffer.channelCount);
      ASSERT_TRUE(writer) << writer.error().message;
      ASSERT_TRUE((*writer)->write(c.buffer));
      ASSERT_TRUE((*writer)->write(c.buffer));
    }  // the destructor closes
    // The writer's scope has ended here, so the header's frame count is final before the file is
    // opened.
    auto reader = files->open(path);
    ASSERT_TRUE(reader) << reader.error().message;
    EXPECT_EQ((*reader)->sampleRate(), c.buffer.sampleRate);
    EXPECT_EQ((*reader)->channelCount(), c.buffer.channelCount);
    EXPECT_EQ((*reader)->frameCount(), 8);
    std::vector<float> twice = c.frames;
    twice.insert(twice.end(), c.frames.begin(), c.frames.end());
    EXPECT_EQ(readAll(**reader), twice) << "32-bit float keeps every sample exactly";
  }
}

TEST_F(CafTrackFiles, AFileStillOpenIsReadableUpToTheLastHeaderRefresh) {
  // What a crash leaves: the writer never closes. 1.5 s written, header refreshed at 1 s.
  const auto path = folder / "mic.caf";
  // 150 writes of 480 frames at 48 kHz are 72000 frames, or 1.5 s. A reader can only rely on the
  // 48000 frames of the last refresh, hence the bounds below.
  auto writer = files->create(path, 48000, 1);
  ASSERT_TRUE(writer);
  std::vector<float> buffer(480, 0.5f);
  for (int i = 0; i < 150; ++i)
    ASSERT_TRUE((*writer)->write(AudioBuffer::interleavedFrames(buffer.data(), 480, 1, 48000)));

  auto reader = files->open(path);
  ASSERT_TRUE(reader) << reader.error().message;
  EXPECT_GE((*reader)->frameCount(), 48000);
  EXPECT_LE((*reader)->frameCount(), 72000);
  const std::vector<float> samples = readAll(**reader);
  // The track is mono, so the sample count must equal the header's frame count exactly; nothing
  // past it is read.
  EXPECT_EQ(std::int64_t(samples.size()), (*reader)->frameCount());
  EXPECT_EQ(samples.front(), 0.5f);
  EXPECT_EQ(samples.back(), 0.5f);
}

TEST_F(CafTrackFiles, Errors) {
  std::ofstream(folder / "not audio.caf") << "this is not a CAF file";
  EXPECT_FALSE(files->open(folder / "not audio.caf"));
  EXPECT_FALSE(files->open(folder / "missing.caf"));
  EXPECT_FALSE(files->create(folder / "no such folder" / "mic.caf", 48000, 1));
  EXPECT_FALSE(files->create(folder / "mic.caf", 0, 1)) << "no sample rate";
  EXPECT_FALSE(files->create(folder / "mic.caf", 48000, 0)) << "no channels";

  auto writer = files->create(folder / "mic.caf", 48000, 1);
  ASSERT_TRUE(writer);
  std::vector<float> stereo(8, 0.1f);
  // A stereo buffer given to a mono writer fails with kind "format". The writer stays usable, as
  // the successful close right after shows.
  Result<void> wrong = (*writer)->write(AudioBuffer::interleavedFrames(stereo.data(), 4, 2, 48000));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind, "format");
  ASSERT_TRUE((*writer)->close());
  EXPECT_FALSE((*writer)->write(AudioBuffer::interleavedFrames(stereo.data(), 8, 1, 48000)))
      << "a closed file takes no more";
  EXPECT_TRUE((*writer)->close()) << "closing twice is harmless";
}

}  // namespace
}  // namespace quill
