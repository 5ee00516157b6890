#pragma once
// A meeting's transcript lines, packed for the index.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "json/Meeting.h"

namespace velto {

// A meeting's transcript packed for thousands of hour-long meetings: the line texts
// lower-cased for A to Z in one buffer, with the places of the capitals kept so the
// written text comes back on demand; speakers once per distinct name. Each line costs
// 9 bytes beside its text: where its text starts, relative to its block of lines; times in
// whole milliseconds (a start, and an end as the length after it); its speaker's slot.
// Ids are kept as text only where they break the sequence "L1", "L2"... Values that do
// not fit are kept exactly beside the rows.
class LineTexts {
 public:
  class Builder;

  LineTexts() = default;
  explicit LineTexts(const std::vector<Meeting::Line>& lines);

  size_t size() const { return startMs_.size(); }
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
  // speakerOf_ holds the slot in its low 7 bits; the top bit says that the line's first
  // byte is a capital, which most lines of prose start with, so capitals_ need not.
  static constexpr uint8_t kSpeakerElsewhere = 0x7F;
  static constexpr uint8_t kFirstCapital = 0x80;
  // Text starts are kept per block of lines: the block's start and each line's distance
  // from it, or kTextElsewhere when that does not fit.
  static constexpr size_t kBlockShift = 6;
  static constexpr uint16_t kTextElsewhere = UINT16_MAX;

  size_t textStart(size_t i) const;
  size_t textEnd(size_t i) const;
  // The line whose text (or separator) holds byte `offset` of lower_.
  size_t lineAt(size_t offset) const;

  std::string lower_;
  std::vector<uint32_t> capitals_;  // offsets in lower_ of other bytes written as A to Z
  // One entry per line: where its text starts in lower_ (it ends one byte before the next
  // line's start), its start in milliseconds, its end as milliseconds after the start,
  // and its speaker's slot.
  std::vector<uint32_t> blockStarts_;
  std::vector<uint16_t> textOffsets_;
  std::vector<uint32_t> startMs_;
  std::vector<uint16_t> lengthMs_;
  std::vector<uint8_t> speakerOf_;
  // Exact values for the lines whose codes say so, by ascending line.
  std::vector<std::pair<uint32_t, double>> startExceptions_;
  std::vector<std::pair<uint32_t, double>> endExceptions_;
  std::vector<std::pair<uint32_t, uint32_t>> speakerExceptions_;
  std::vector<std::pair<uint32_t, uint32_t>> textExceptions_;
  // Ids that are not "L" followed by the line's number from 1: (line, start in ids_).
  std::vector<std::pair<uint32_t, uint32_t>> idExceptions_;
  std::string ids_;
  std::vector<std::string> speakers_;
  std::vector<std::string> speakersLower_;
};

// Packs lines as a reader meets them; the speakers may be named only at the end, when the
// reader has seen what their keys stand for. A builder used for meeting after meeting keeps
// its buffers, so that the packed lines are each allocated once at their final size.
class LineTexts::Builder {
 public:
  // Forgets the lines added so far.
  void clear();
  // The bytes of text its buffer holds room for.
  size_t textCapacity() const { return packed_.lower_.capacity(); }
  void add(std::string_view id, double tStart, std::optional<double> tEnd,
           const std::string& speaker, std::string_view text);
  // `name` gives each speaker key given to add() its name; keys with the same name become
  // one speaker. Clears the builder.
  LineTexts finish(const std::function<std::string(const std::string& key)>& name = {});

 private:
  void addTimes(double tStart, std::optional<double> tEnd);

  LineTexts packed_;
  std::vector<uint32_t> textStarts_;  // per line, where its text starts in lower_
  std::vector<uint32_t> keyOf_;       // per line, its slot in keys_
  std::vector<bool> firstCapital_;    // per line
  std::vector<std::string> keys_;
  std::unordered_map<std::string, uint32_t> keySlots_;
};

}  // namespace velto
