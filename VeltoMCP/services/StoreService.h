// The five read tools over the meeting index (implemented by velto_index).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/Json.h"
#include "json/Meeting.h"

namespace velto {

using OptText = std::optional<std::string>;

// Every operation throws StoreError: Lookup for a meeting the Access may not see, Index
// when the index is missing or empty, Value for a refused argument. Limits arrive
// unclamped (none or 0 means the tool's default); the store clamps them.
class StoreService {
 public:
  virtual ~StoreService() = default;
  virtual JSON listMeetings(const Access& access, const OptText& query, const OptText& person,
                            const OptText& dateFrom, const OptText& dateTo,
                            std::optional<int64_t> limit) = 0;
  virtual JSON getMeeting(const Access& access, const std::string& id,
                          const std::optional<std::vector<std::string>>& sections) = 0;
  virtual JSON searchTranscripts(const Access& access, const std::string& query,
                                 const OptText& speaker, const OptText& dateFrom,
                                 const OptText& dateTo, std::optional<int64_t> limit,
                                 bool includeDigest, bool fullTranscripts) = 0;
  virtual JSON getTranscript(const Access& access, const std::string& id,
                             std::optional<double> fromSec, std::optional<double> toSec,
                             std::optional<int64_t> limit) = 0;
  virtual JSON getPerson(const Access& access, const std::string& name, const OptText& dateFrom,
                         const OptText& dateTo) = 0;
  // Returns when the meeting exists and is visible; throws StoreError (Lookup) otherwise.
  virtual void visibleMeeting(const Access& access, const std::string& id) = 0;
};

}  // namespace velto
