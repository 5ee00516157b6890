#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "core/Result.h"
#include "recording/AudioBuffer.h"

namespace quill {

// Appends captured buffers to one track file. Not thread-safe, but not tied to a
// thread either: the recorders write from their own writer thread, off the capture
// thread. The file stays readable if the process dies while it is open.
class TrackFileWriter {
 public:
  virtual ~TrackFileWriter() = default;
  // The buffer's channel count must be the file's.
  virtual Result<void> write(const AudioBuffer& buffer) = 0;
  // Later writes fail; the destructor closes a file that is still open.
  virtual Result<void> close() = 0;
};

// Reads a track file back as interleaved 32-bit float frames, block by block.
class TrackFileReader {
 public:
  virtual ~TrackFileReader() = default;
  virtual double sampleRate() const = 0;
  virtual std::uint32_t channelCount() const = 0;
  virtual std::int64_t frameCount() const = 0;
  // Reads up to out.size() / channelCount() frames; 0 at the end of the file.
  virtual Result<std::int64_t> read(std::span<float> out) = 0;
};

// Where track files come from: 32-bit float CAF on disk in the app, memory in tests.
class TrackFiles {
 public:
  virtual ~TrackFiles() = default;
  // Creates (or replaces) the file at `path`.
  virtual Result<std::unique_ptr<TrackFileWriter>> create(const std::filesystem::path& path,
                                                          double sampleRate,
                                                          std::uint32_t channelCount) = 0;
  virtual Result<std::unique_ptr<TrackFileReader>> open(const std::filesystem::path& path) = 0;
};

}  // namespace quill
