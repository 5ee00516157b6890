// The five read tools over the meeting index (implemented by velto_index), and their
// arguments with the defaults that both the tool listing and the store use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/Json.h"
#include "json/Meeting.h"

namespace velto {

using OptText = std::optional<std::string>;

// Limits arrive unclamped (none or 0 means the tool's default); the store clamps them to
// 1..kMostLimit.
struct ListMeetingsArguments {
  static constexpr int64_t kDefaultLimit = 20;
  static constexpr int64_t kMostLimit = 200;
  OptText query{};
  OptText person{};
  OptText dateFrom{};
  OptText dateTo{};
  std::optional<int64_t> limit{};
};

struct GetMeetingArguments {
  std::string id{};
  std::optional<std::vector<std::string>> sections{};  // none: every section
};

struct SearchTranscriptsArguments {
  static constexpr int64_t kDefaultLimit = 20;
  static constexpr int64_t kMostLimit = 200;
  std::string query{};
  OptText speaker{};
  OptText dateFrom{};
  OptText dateTo{};
  std::optional<int64_t> limit{};
  bool includeDigest = true;
  // From the agent's permissions, not from the call: whether transcript lines are searched.
  bool readTranscripts = false;
};

struct GetTranscriptArguments {
  static constexpr int64_t kDefaultLimit = 400;
  static constexpr int64_t kMostLimit = 2000;
  std::string id{};
  std::optional<double> fromSec{};
  std::optional<double> toSec{};
  std::optional<int64_t> limit{};
};

struct GetPersonArguments {
  std::string name{};
  OptText dateFrom{};
  OptText dateTo{};
};

// Every operation throws StoreError: Lookup for a meeting the Access may not see, Index
// when the index is missing or empty, Value for a refused argument.
class StoreService {
 public:
  virtual ~StoreService() = default;
  virtual JSON listMeetings(const Access& access, const ListMeetingsArguments& arguments) = 0;
  virtual JSON getMeeting(const Access& access, const GetMeetingArguments& arguments) = 0;
  virtual JSON searchTranscripts(const Access& access,
                                 const SearchTranscriptsArguments& arguments) = 0;
  virtual JSON getTranscript(const Access& access, const GetTranscriptArguments& arguments) = 0;
  virtual JSON getPerson(const Access& access, const GetPersonArguments& arguments) = 0;
  // Returns when the meeting exists and is visible; throws StoreError (Lookup) otherwise.
  virtual void visibleMeeting(const Access& access, const std::string& id) = 0;
};

}  // namespace velto
