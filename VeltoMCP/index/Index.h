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
#include "protocol/Config.h"
#include "protocol/IndexService.h"
#include "protocol/Json.h"
#include "protocol/Meeting.h"

namespace velto {

// A meeting's transcript packed for thousands of hour-long meetings: the line texts
// lower-cased for A to Z in one buffer, with the places of the capitals kept so the
// written text comes back on demand; speakers once per distinct name.
class LineTexts {
 public:
  LineTexts() = default;
  explicit LineTexts(const std::vector<Meeting::Line>& lines);

  size_t size() const { return rows_.size(); }
  std::string_view lower(size_t i) const;
  std::string text(size_t i) const;
  std::string_view id(size_t i) const;
  double tStart(size_t i) const { return rows_[i].tStart; }
  std::optional<double> tEnd(size_t i) const;
  uint32_t speakerIndex(size_t i) const { return rows_[i].speaker; }
  const std::string& speaker(size_t i) const { return speakers_[rows_[i].speaker]; }
  const std::vector<std::string>& speakers() const { return speakers_; }
  const std::vector<std::string>& speakersLower() const { return speakersLower_; }
  std::string_view speakerLower(size_t i) const { return speakersLower_[rows_[i].speaker]; }
  Meeting::Line line(size_t i) const;
  std::vector<Meeting::Line> lines() const;

  // Lines whose lower-cased text holds `needle`, ascending, each once.
  void linesContaining(std::string_view needle, std::vector<uint32_t>& out) const;

  size_t memoryBytes() const;

 private:
  struct Row {
    uint32_t text;  // start in lower_; the text ends one byte before the next row's start
    uint32_t id;    // start in ids_
    uint32_t speaker;
    double tStart;
    double tEnd;  // NaN for none
  };
  size_t textEnd(size_t i) const;
  size_t idEnd(size_t i) const;

  std::string lower_;
  std::vector<uint32_t> capitals_;  // offsets in lower_ of bytes written as A to Z
  std::string ids_;
  std::vector<std::string> speakers_;
  std::vector<std::string> speakersLower_;
  std::vector<Row> rows_;
};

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
  // Without a web client the index makes one that sends through libcurl.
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

  Config config_;
  std::shared_ptr<Cloud> cloud_;
};

}  // namespace velto
