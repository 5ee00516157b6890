// The one way the notes server reads a file of the data home. Those files are written by
// other programs and by hand, so one may be a FIFO, a link to a device, or gigabytes of
// holes: only regular files are read, opened without blocking, up to a size limit. A file
// refused or found broken is not read again until its size, time or inode changes.
// Safe from any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>


namespace velto {

// Far above any real notes.json, word list or web cache.
inline constexpr std::uintmax_t kDataFileLimit = std::uintmax_t{256} << 20;

enum class DataFileOutcome {
  Read,
  Missing,
  Refused,  // not a regular file, over the limit, or not readable
  Broken,   // read earlier and not usable (for JSON: not an object)
};

// What tells one version of a file from the next.
struct DataFileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modifiedNs = 0;
  std::int64_t changedNs = 0;
  friend bool operator==(const DataFileStamp&, const DataFileStamp&) = default;
};

struct DataFileRead {
  DataFileOutcome outcome = DataFileOutcome::Missing;
  std::string bytes;    // with Read, unless they went into the caller's buffer
  std::string reason;   // with Refused or Broken: what is wrong, naming the file
  DataFileStamp stamp;  // with Read: the version that was read
  bool ok() const { return outcome == DataFileOutcome::Read; }
};

// Who tells the person about a file that is refused: the reader, with a warning line when
// it first refuses a version of the file, or the caller, which reports the reason itself
// (the index lists a meeting file it could not read among its errors).
enum class RefusalReport { Warn, ByCaller };

// With `into`, the bytes are read into that buffer and the result's `bytes` stay empty.
DataFileRead readDataFile(const std::filesystem::path& file, std::string* into = nullptr,
                          RefusalReport report = RefusalReport::Warn);

// The file's bytes; none when it is missing, refused or unreadable.
std::optional<std::string> dataFileBytes(const std::filesystem::path& file);

// A file read whole and found unusable by its reader: reads of this version answer Broken
// with `reason` until the file changes.
void rememberBrokenDataFile(const std::filesystem::path& file, const DataFileStamp& stamp,
                            const std::string& reason);

// Where the warning about a newly refused file goes (one line with its line feed);
// standard error unless set. Returns the sink it replaces.
using DataFileWarningSink = std::function<void(const std::string& line)>;
DataFileWarningSink setDataFileWarningSink(DataFileWarningSink sink);

}  // namespace velto
