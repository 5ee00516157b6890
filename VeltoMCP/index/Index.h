#pragma once
// The notes server's in-memory meeting index: one entry per meeting of the local
// sources and of the web account, refreshed incrementally on the server's one thread
// (start, refreshIfStale, rebuildIndex). The read tools in Store only read it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "index/Cloud.h"
#include "index/FolderScan.h"
#include "index/LineTexts.h"
#include "json/Config.h"
#include "services/IndexService.h"
#include "json/Json.h"
#include "json/Meeting.h"

namespace velto {

struct IndexEntry {
  Meeting meeting;  // without its lines; they live in `transcript`
  std::string visibility;
  std::vector<std::string> tags;
  std::string key;
  double mtime = 0;
  std::string bodyLower;
  std::shared_ptr<const LineTexts> transcript;
  std::vector<std::string> digestLower;
  int64_t order = 0;
  std::string readId;  // the id the reader gave, before colliding ids were made distinct

  size_t lineCount() const { return transcript ? transcript->size() : 0; }
  // The meeting with its transcript lines.
  Meeting fullMeeting() const;
};

// (visibility, tags) of a meeting as the configuration settles them.
std::pair<std::string, std::vector<std::string>> meetingVisibility(
    const Meeting& meeting, const std::string& defaultVisibility,
    const JSONObject& visibilityOverrides, const JSONObject& tagOverrides);

// The text that list_meetings and the notes search match a meeting as a whole against.
std::string bodyText(const Meeting& meeting);

// The members of mcp-config.json that shape entries, as one comparable text.
std::string configFingerprint(const JSONObject& config);

class Index final : public IndexService {
 public:
  // The server passes a web client over the fetcher main.cpp chose; without one the index
  // makes one that sends through libcurl.
  explicit Index(Config config, std::shared_ptr<Cloud> cloud = nullptr);

  BuildResult refreshIndex(bool force, const JSONObject& config, Clock::time_point now) override;
  bool hasMeeting(const std::string& id) const override { return entries.count(id) != 0; }
  std::vector<std::string> peopleNames() const override;

  // The index status object of the read tools; throws StoreError (Index) before the first
  // refresh and while the index holds no meeting. Without config it reads mcp-config.json.
  JSONObject indexFreshness(const std::optional<JSONObject>& config, Clock::time_point now) const;

  const Config& config() const { return config_; }

  std::unordered_map<std::string, IndexEntry> entries;
  std::unordered_map<std::string, std::string> byKey;
  std::optional<Clock::time_point> indexedAt;
  std::optional<JSONObject> cloudStatus;
  CloudRows cloudRows;
  std::optional<std::string> configHash;
  int64_t nextOrder = 0;

 private:
  // `transcript` holds the meeting's lines when they were packed already; else they are
  // packed from the meeting.
  void makeEntry(Meeting meeting, const std::string& key, std::string visibility,
                 std::vector<std::string> tags, double mtime, std::string readId,
                 std::shared_ptr<const LineTexts> transcript = nullptr);

  // The listing of one source with each meeting's modification time and uploaded web
  // meeting; throws what Sources::listSourceFiles throws.
  std::vector<Sources::ScannedFile> listSource(const JSONObject& source);

  Config config_;
  std::shared_ptr<Cloud> cloud_;
  Sources::FolderScan scan_;
  std::vector<Sources::IdClaim> lastClaims_;
  std::vector<std::string> lastIds_;
};

}  // namespace velto
