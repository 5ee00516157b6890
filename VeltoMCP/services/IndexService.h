// What the server needs of the meeting index (implemented by velto_index, wired in main.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "json/Config.h"
#include "json/Json.h"

namespace velto {

// The outcome of one refresh; problems are reported here, never thrown.
struct BuildResult {
  int64_t meetings = 0;
  int64_t lines = 0;
  int64_t changed = 0;
  int64_t removed = 0;
  std::vector<std::pair<std::string, int64_t>> perSource;
  std::vector<std::string> errors;  // one per source that failed to index
  // The web status: "ok" (bool), "indexed" (int), "connected" (bool), "warning" (text), ...
  JSONObject cloud;
};

// Used only from the server's one thread.
class IndexService {
 public:
  virtual ~IndexService() = default;
  // Re-reads changed sources and syncs web meetings; never throws.
  virtual BuildResult refreshIndex(bool force, const JSONObject& config, Clock::time_point now) = 0;
  virtual bool hasMeeting(const std::string& id) const = 0;
  // A web sync running in the background has ended, and the next refresh takes it in.
  virtual bool webSyncEnded() const { return false; }
  // Every text "name" of the `people` objects of every indexed meeting, repeats kept.
  virtual std::vector<std::string> peopleNames() const = 0;
};

}  // namespace velto
