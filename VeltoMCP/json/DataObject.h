// Data-home files read as one JSON object, through the one reader of base/DataFile.h: a
// file that is no JSON object is Broken and not parsed again until it changes.
// Safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/DataFile.h"
#include "json/Json.h"

namespace velto {

struct DataObjectRead {
  DataFileOutcome outcome = DataFileOutcome::Missing;
  JSONObject object;   // with Read
  std::string reason;  // with Refused or Broken
  bool ok() const { return outcome == DataFileOutcome::Read; }
};

DataObjectRead readDataObject(const std::filesystem::path& file,
                              RefusalReport report = RefusalReport::Warn);
// The same, with the object elements of the top-level array member `streamed` handed to
// `sink` as they are read (parseJSON with a sink); the object holds that member empty.
DataObjectRead readDataObject(const std::filesystem::path& file, std::string_view streamed,
                              JSONArraySink& sink, RefusalReport report = RefusalReport::Warn);

// The file's JSON object; none when it is missing, refused, unreadable or no JSON object.
std::optional<JSONObject> dataObject(const std::filesystem::path& file);

}  // namespace velto
