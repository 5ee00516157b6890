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
// lower-cased for A to Z in one buffer, each followed by a line feed, with the places of
// the capitals kept so the written text comes back on demand; speakers once per distinct
// name. Each line costs about 5 bytes beside its text: its start in milliseconds as the
// step from the line before, its end as the length after its start, its speaker's slot.
// Per block of lines the block's first text byte and the start it steps from are kept;
// a line's text is found by counting line feeds from its block's start, so only blocks
// whose texts hold line feeds of their own keep every line's start. Ids are kept as text
// only where they break the sequence "L1", "L2"... Values that do not fit are kept
// exactly beside the rows.
class LineTexts {
 public:
  class Builder;

  LineTexts() = default;
  explicit LineTexts(const std::vector<Meeting::Line>& lines);

  size_t size() const { return speakerOf_.size(); }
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
  // Every line's start and end in line order, in one pass, where tStart and tEnd each
  // step through the line's block.
  void forEachTime(
      const std::function<void(size_t i, double tStart, std::optional<double> tEnd)>& visit) const;

  // Lines whose lower-cased text holds `needle`, ascending, each once.
  void linesContaining(std::string_view needle, std::vector<uint32_t>& out) const;

  size_t memoryBytes() const;

 private:
  // The step of a start that is kept in startExceptions_, and the lengths of ends that are
  // none or kept in endExceptions_.
  static constexpr uint16_t kStepElsewhere = UINT16_MAX;
  static constexpr uint16_t kNoEnd = UINT16_MAX - 1;
  static constexpr uint16_t kEndElsewhere = UINT16_MAX;
  // speakerOf_ holds the slot in its low 7 bits; the top bit says that the line's first
  // byte is a capital, which most lines of prose start with, so capitals_ need not.
  static constexpr uint8_t kSpeakerElsewhere = 0x7F;
  static constexpr uint8_t kFirstCapital = 0x80;
  static constexpr size_t kBlockShift = 6;
  static constexpr size_t kBlockLines = size_t{1} << kBlockShift;

  size_t textStart(size_t i) const;
  // Where line i's separator is, from any offset in its text (its start, say).
  size_t textEnd(size_t i, size_t from) const;
  // Line i's text as written, from its lower-cased bytes [start, end).
  std::string writtenText(size_t i, size_t start, size_t end) const;
  // The line whose text (or separator) holds byte `offset` of lower_.
  size_t lineAt(size_t offset) const;
  // The starts of block `block`'s lines when its texts hold line feeds, else nullptr.
  const uint32_t* irregularStarts(size_t block) const;
  // The whole milliseconds the next line's start steps from, after line i: line i's start
  // when that is whole milliseconds, else the same as before it.
  uint64_t stepBase(size_t i) const;

  std::string lower_;
  std::vector<uint32_t> capitals_;  // offsets in lower_ of other bytes written as A to Z
  // Per block: where its first line's text starts in lower_, and the milliseconds its
  // first line's start steps from.
  std::vector<uint32_t> blockStarts_;
  std::vector<uint32_t> blockBaseMs_;
  // Per line: its start's step in milliseconds, its end as milliseconds after the start,
  // and its speaker's slot.
  std::vector<uint16_t> startStepMs_;
  std::vector<uint16_t> lengthMs_;
  std::vector<uint8_t> speakerOf_;
  // Exact values for the lines whose codes say so, by ascending line.
  std::vector<std::pair<uint32_t, double>> startExceptions_;
  std::vector<std::pair<uint32_t, double>> endExceptions_;
  std::vector<std::pair<uint32_t, uint32_t>> speakerExceptions_;
  // Blocks whose texts hold line feeds, ascending, each with where its lines' starts
  // begin in irregularStarts_.
  std::vector<std::pair<uint32_t, uint32_t>> irregularBlocks_;
  std::vector<uint32_t> irregularStarts_;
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
  uint64_t stepBase_ = 0;             // what the next line's start steps from
  std::vector<uint32_t> textStarts_;  // per line, where its text starts in lower_
  std::vector<uint32_t> keyOf_;       // per line, its slot in keys_
  std::vector<bool> firstCapital_;    // per line
  std::vector<std::string> keys_;
  std::unordered_map<std::string, uint32_t> keySlots_;
};

}  // namespace velto
