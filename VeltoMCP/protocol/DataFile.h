// The one way the notes server reads a file of the data home. Those files are written by
// other programs and by hand, so one may be a FIFO, a link to a device, or gigabytes of
// holes: only regular files are read, opened without blocking, up to a size limit. A file
// refused or found broken is not read again until its size, time or inode changes.
// Safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "protocol/Json.h"

namespace velto {

// Far above any real notes.json, word list or web cache.
inline constexpr std::uintmax_t kDataFileLimit = std::uintmax_t{256} << 20;

enum class DataFileOutcome {
  Read,
  Missing,
  Refused,  // not a regular file, over the limit, or not readable
  Broken,   // read earlier and not usable (for JSON: not an object)
};

struct DataFileRead {
  DataFileOutcome outcome = DataFileOutcome::Missing;
  std::string bytes;   // with Read
  std::string reason;  // with Refused or Broken: what is wrong, naming the file
  bool ok() const { return outcome == DataFileOutcome::Read; }
};

DataFileRead readDataFile(const std::filesystem::path& file);

struct DataObjectRead {
  DataFileOutcome outcome = DataFileOutcome::Missing;
  JSONObject object;   // with Read
  std::string reason;  // with Refused or Broken
  bool ok() const { return outcome == DataFileOutcome::Read; }
};

// The file's JSON object; a file that is no JSON object is Broken and remembered as such.
DataObjectRead readDataObject(const std::filesystem::path& file);
// The same, with the object elements of the top-level array member `streamed` handed to
// `sink` as they are read (parseJSON with a sink); the object holds that member empty.
DataObjectRead readDataObject(const std::filesystem::path& file, std::string_view streamed,
                              JSONArraySink& sink);

// Where the warning about a newly refused file goes (one line with its line feed);
// standard error unless set. Returns the sink it replaces.
using DataFileWarningSink = std::function<void(const std::string& line)>;
DataFileWarningSink setDataFileWarningSink(DataFileWarningSink sink);

}  // namespace velto
