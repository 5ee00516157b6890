#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "recording/TrackFile.h"

namespace quill::testing {

// Track files kept in memory, with writes that fail on cue.
class MemoryTrackFiles final : public TrackFiles {
 public:
  struct File {
    double rate = 0;
    std::uint32_t channels = 0;
    std::vector<float> samples;
    bool closed = false;
    int failWrites = 0;
  };

  std::optional<Error> createError;

  Result<std::unique_ptr<TrackFileWriter>> create(const std::filesystem::path& path, double rate,
                                                  std::uint32_t channels) override {
    std::lock_guard g(lock_);
    if (createError) return tl::unexpected(*createError);
    auto file = std::make_shared<File>();
    file->rate = rate;
    file->channels = channels;
    files_[path] = file;
    return std::unique_ptr<TrackFileWriter>(new Writer(this, file));
  }
  Result<std::unique_ptr<TrackFileReader>> open(const std::filesystem::path&) override {
    return fail("io", "not readable here");
  }

  // A copy of the file as it stands, or nothing when it was never created.
  std::optional<File> file(const std::filesystem::path& path) {
    std::lock_guard g(lock_);
    auto it = files_.find(path);
    if (it == files_.end()) return std::nullopt;
    return *it->second;
  }
  std::size_t frames(const std::filesystem::path& path) {
    auto f = file(path);
    return f && f->channels ? f->samples.size() / f->channels : 0;
  }
  void failWrites(const std::filesystem::path& path, int count) {
    std::lock_guard g(lock_);
    files_.at(path)->failWrites = count;
  }

 private:
  struct Writer final : TrackFileWriter {
    Writer(MemoryTrackFiles* owner, std::shared_ptr<File> file)
        : owner(owner), file(std::move(file)) {}
    ~Writer() override { (void)close(); }
    Result<void> write(const AudioBuffer& buffer) override {
      std::lock_guard g(owner->lock_);
      if (file->closed) return fail("io", "the file is closed");
      if (file->failWrites > 0) {
        --file->failWrites;
        return fail("io", "No space left on device");
      }
      file->samples.insert(file->samples.end(), buffer.samples,
                           buffer.samples + buffer.frameLength * buffer.channelCount);
      return {};
    }
    Result<void> close() override {
      std::lock_guard g(owner->lock_);
      file->closed = true;
      return {};
    }
    MemoryTrackFiles* owner;
    std::shared_ptr<File> file;
  };

  std::mutex lock_;
  std::map<std::filesystem::path, std::shared_ptr<File>> files_;
};

}  // namespace quill::testing
