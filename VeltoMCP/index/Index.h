#pragma once
// The notes server's in-memory meeting index: one entry per meeting of the local
// sources and of the web account, refreshed incrementally on the server's one thread
// (start, refreshIfStale, rebuildIndex). The read tools in Store only read it. The web
// sync may run on a worker of the index's own, on a copy of the rows.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "index/Cloud.h"
#include "index/FolderScan.h"
#include "index/LineTexts.h"
#include "json/Config.h"
#include "json/Json.h"
#include "json/Meeting.h"
#include "services/IndexService.h"

namespace velto {

struct IndexEntry {
  Meeting meeting;  // without its lines and people; see `transcript` and `peopleJSON`
  std::string visibility;
  std::vector<std::string> tags;
  std::string key;
  double mtime = 0;
  std::string bodyLower;
  std::shared_ptr<const LineTexts> transcript;
  std::vector<std::string> digestLower;
  int64_t order = 0;
  std::string readId;  // the id the reader gave, before colliding ids were made distinct
  // The people rows as the text of their JSON array: as objects a row costs several times
  // its text, kept for every meeting, while only a few calls read them.
  std::string peopleJSON;

  size_t lineCount() const { return transcript ? transcript->size() : 0; }
  std::vector<JSONObject> people() const;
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

using IndexEntries = std::unordered_map<std::string, IndexEntry>;

// Where a refresh syncs the web meetings: within the refresh, or on a worker of the index's
// own, so that no refresh ever waits on the web service.
enum class WebSyncMode { Inline, Background };

class Index final : public IndexService {
 public:
  // The server passes a web client over the fetcher main.cpp chose; without one the index
  // makes one that sends through libcurl.
  explicit Index(Config config, std::shared_ptr<Cloud> cloud = nullptr,
                 WebSyncMode webSync = WebSyncMode::Inline);
  // Ends a background sync: its request stops within about a second.
  ~Index() override;
  Index(const Index&) = delete;
  Index& operator=(const Index&) = delete;

  // In the background mode a refresh indexes the rows it has (the last sync's, or the
  // cache's), starts a sync when none runs, and takes in the outcome of one that ended.
  BuildResult refreshIndex(bool force, const JSONObject& config, Clock::time_point now) override;
  bool webSyncEnded() const override;
  bool hasMeeting(const std::string& id) const override { return entries_.count(id) != 0; }
  std::vector<std::string> peopleNames() const override;

  // The entry of a meeting id, or nullptr.
  const IndexEntry* find(const std::string& id) const;
  // Every entry, in no particular order.
  class Entries {
   public:
    class Iterator {
     public:
      explicit Iterator(IndexEntries::const_iterator at) : at_(at) {}
      const IndexEntry& operator*() const { return at_->second; }
      Iterator& operator++() {
        ++at_;
        return *this;
      }
      bool operator==(const Iterator&) const = default;

     private:
      IndexEntries::const_iterator at_;
    };
    explicit Entries(const IndexEntries& entries) : entries_(entries) {}
    Iterator begin() const { return Iterator(entries_.begin()); }
    Iterator end() const { return Iterator(entries_.end()); }

   private:
    const IndexEntries& entries_;
  };
  Entries all() const { return Entries(entries_); }

  // The index status object of the read tools; throws StoreError (Index) before the first
  // refresh and while the index holds no meeting. Without config it reads mcp-config.json.
  JSONObject indexFreshness(const std::optional<JSONObject>& config, Clock::time_point now) const;

  const Config& config() const { return config_; }

  // Read-only views of the storage, for checks of what a refresh left.
  const IndexEntries& entries = entries_;
  const std::unordered_map<std::string, std::string>& byKey = byKey_;  // key -> meeting id
  const CloudRows& cloudRows = cloudRows_;
  std::optional<Clock::time_point> indexedAt;
  // The last web status as the read tools show it.
  std::optional<JSONObject> cloudStatus;

 private:
  struct Refresh;

  // `transcript` and `peopleJSON` hold the meeting's lines and people rows when they were
  // packed already; else they are packed from the meeting.
  void makeEntry(Meeting meeting, const std::string& key, std::string visibility,
                 std::vector<std::string> tags, double mtime, std::string readId,
                 std::shared_ptr<const LineTexts> transcript = nullptr,
                 std::optional<std::string> peopleJSON = std::nullopt);

  // The listing of one source with each meeting's modification time and uploaded web
  // meeting; throws what Sources::listSourceFiles throws.
  std::vector<Sources::ScannedFile> listSource(const JSONObject& source);

  // The steps of refreshIndex, in their order.
  Refresh beginRefresh(bool force, const JSONObject& config);
  void listSources(Refresh& refresh, const JSONObject& config);
  std::set<std::string> pathsMergedBefore() const;
  std::set<std::string> pathsToReread(const Refresh& refresh,
                                      const std::set<std::string>& mergedBefore) const;
  void refreshLocalMeetings(Refresh& refresh, const std::set<std::string>& mustReread);
  void refreshWebMeetings(Refresh& refresh, WebStatus& status, const JSONObject& config);
  void removeVanished(Refresh& refresh);
  // The web status for a background refresh; takes in an ended sync, starts the next one.
  WebStatus backgroundWebStatus(const JSONObject& config, Clock::time_point now);
  WebStatus syncingStatus(Clock::time_point now) const;

  struct WebSyncJob;

  Config config_;
  std::shared_ptr<Cloud> cloud_;
  Sources::FolderScan scan_;
  IndexEntries entries_;
  std::unordered_map<std::string, std::string> byKey_;
  CloudRows cloudRows_;
  std::optional<std::string> configHash_;
  int64_t nextOrder_ = 0;
  std::vector<Sources::IdClaim> lastClaims_;
  std::vector<std::string> lastIds_;

  WebSyncMode webSync_;
  std::shared_ptr<WebSyncJob> job_;
  // The last background sync that ended, and whether any did in this process.
  std::optional<WebStatus> lastWeb_;
  std::optional<std::chrono::system_clock::time_point> cacheWrittenAt_;
};

}  // namespace velto
