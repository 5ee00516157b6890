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
// written text comes back on demand; speakers once per distinct name. Each line costs
// 12 bytes beside its text: times are whole milliseconds (a start, and an end as the
// length after it) and ids are kept as text only where they break the sequence
// "L1", "L2"...; values that do not fit are kept exactly beside the rows.
class LineTexts {
 public:
  LineTexts() = default;
  explicit LineTexts(const std::vector<Meeting::Line>& lines);

  size_t size() const { return textStarts_.size(); }
  std::string_view lower(size_t i) const;
  std::string text(size_t i) const;
  std::string id(size_t i) const;
  double tStart(size_t i) const;
  std::optional<double> tEnd(size_t i) const;
  uint32_t speakerIndex(size_t i) const;
  const std::string& speaker(size_t i) const { return speakers_[speakerIndex(i)]; }
  const std::vector<std::string>& speakers() const { return speakers_; }
  const std::vector<std::string>& speakersLower() const { return speakersLower_; }
  std::string_view speakerLower(size_t i) const { return speakersLower_[speakerIndex(i)]; }
  Meeting::Line line(size_t i) const;
  std::vector<Meeting::Line> lines() const;

  // Lines whose lower-cased text holds `needle`, ascending, each once.
  void linesContaining(std::string_view needle, std::vector<uint32_t>& out) const;

  size_t memoryBytes() const;

 private:
  // The code of a start that is kept in startExceptions_, and of ends that are none or
  // kept in endExceptions_.
  static constexpr uint32_t kStartElsewhere = UINT32_MAX;
  static constexpr uint16_t kNoEnd = UINT16_MAX - 1;
  static constexpr uint16_t kEndElsewhere = UINT16_MAX;
  // speakerOf_ holds the slot in its low 15 bits; the top bit says that the line's first
  // byte is a capital, which most lines of prose start with, so capitals_ need not.
  static constexpr uint16_t kSpeakerElsewhere = 0x7FFF;
  static constexpr uint16_t kFirstCapital = 0x8000;

  size_t textEnd(size_t i) const;
  void addTimes(size_t row, double tStart, std::optional<double> tEnd);
  void addId(size_t row, const std::string& id);

  std::string lower_;
  std::vector<uint32_t> capitals_;  // offsets in lower_ of other bytes written as A to Z
  // One entry per line: where its text starts in lower_ (it ends one byte before the next
  // line's start), its start in milliseconds, its end as milliseconds after the start,
  // and its speaker's slot.
  std::vector<uint32_t> textStarts_;
  std::vector<uint32_t> startMs_;
  std::vector<uint16_t> lengthMs_;
  std::vector<uint16_t> speakerOf_;
  // Exact values for the lines whose codes say so, by ascending line.
  std::vector<std::pair<uint32_t, double>> startExceptions_;
  std::vector<std::pair<uint32_t, double>> endExceptions_;
  std::vector<std::pair<uint32_t, uint32_t>> speakerExceptions_;
  // Ids that are not "L" followed by the line's number from 1: (line, start in ids_).
  std::vector<std::pair<uint32_t, uint32_t>> idExceptions_;
  std::string ids_;
  std::vector<std::string> speakers_;
  std::vector<std::string> speakersLower_;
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
