// Processing jobs started by process_recording and followed by get_job.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "json/Config.h"
#include "json/Json.h"

namespace velto {

// Throws StoreError (or the file system's error) on failure.
class JobsService {
 public:
  virtual ~JobsService() = default;
  virtual JSON processRecording(const std::string& path, const std::optional<std::string>& language,
                                const std::optional<std::string>& title,
                                const std::optional<std::string>& agent, Clock::time_point now) = 0;
  // `rebuildIndex` refreshes the index now and returns its number of meetings.
  virtual JSON getJob(const std::string& id, const std::vector<std::string>& allowed,
                      const std::function<int64_t()>& rebuildIndex,
                      const std::function<bool(const std::string&)>& hasMeeting) = 0;
};

}  // namespace velto
