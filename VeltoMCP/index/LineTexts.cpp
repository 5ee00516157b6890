/*
 * Packs a meeting's transcript lines into a few flat arrays and reads them back on demand.
 * Builder::add appends each line's text, lower-cased for A to Z and followed by a line feed, to
 * one buffer and records where the other capitals were. It codes each start as a millisecond step
 * from the previous start and each end as a length after its start. Ids, times and speaker slots
 * that do not fit are kept in ascending (row, value) lists beside the rows. finish() names the
 * speakers, records each 64-line block's first text byte, keeps per-line starts for blocks whose
 * texts hold their own line feeds, and copies the buffers out before clearing. Readers find a text
 * by counting line feeds from its block start and rebuild starts by adding steps to the block's
 * base.
 */
#include "index/LineTexts.h"

#include <string.h>

#include <algorithm>
#include <bit>
#include <cmath>

#include "base/TextNorm.h"

namespace velto {

namespace {

// Compares bit patterns rather than values, so -0.0 and 0.0 differ and identical NaNs match,
// unlike ==.
bool sameDouble(double a, double b) {
  return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

// `t` as whole milliseconds below `limit` when they give back exactly `t`.
std::optional<uint64_t> wholeMilliseconds(double t, uint64_t limit) {
  // `!(t >= 0)` also rejects NaN, and the limit check comes before the cast so the conversion
  // cannot overflow.
  if (!(t >= 0) || t * 1000 >= static_cast<double>(limit)) return std::nullopt;
  const auto ms = static_cast<uint64_t>(std::nearbyint(t * 1000));
  // Only values that survive the round trip are kept. For example 1.5 gives 1500, and 1500 / 1000
  // is 1.5 again; 0.0005 rounds to 0, which does not give back 0.0005, so it is refused; -0.0
  // gives 0, whose bits differ from -0.0, so it is refused and kept exactly.
  if (ms >= limit || !sameDouble(static_cast<double>(ms) / 1000, t)) return std::nullopt;
  return ms;
}

// Callers ask only for rows whose code marks them as listed, so the search result is read without
// checking for the end.
template <class T>
const T& exceptionOf(const std::vector<std::pair<uint32_t, T>>& list, size_t row) {
  auto it = std::lower_bound(list.begin(), list.end(), row,
                             [](const auto& entry, size_t r) { return entry.first < r; });
  return it->second;
}

bool isUpperAscii(char c) { return c >= 'A' && c <= 'Z'; }

// "L" and the decimal number n, the id a line has when ids follow the sequence.
std::string sequenceId(size_t n) { return "L" + std::to_string(n); }

// Whether `id` is sequenceId(n), without building it.
bool isSequenceId(std::string_view id, size_t n) {
  // Digits are collected lowest first; 24 places cover the 20 digits of a 64-bit size_t. For n =
  // 12 the digits are "21", count is 2, and only "L12" passes.
  char digits[24];
  size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  if (id.size() != count + 1 || id[0] != 'L') return false;
  for (size_t k = 0; k < count; ++k) {
    if (id[1 + k] != digits[count - 1 - k]) return false;
  }
  return true;
}

}  // namespace

// No naming function is given to finish(), so each speaker key is kept as the speaker's name.
LineTexts::LineTexts(const std::vector<Meeting::Line>& lines) {
  Builder builder;
  for (const Meeting::Line& l : lines) builder.add(l.id, l.tStart, l.tEnd, l.speaker, l.text);
  *this = builder.finish();
}

void LineTexts::Builder::add(std::string_view id, double tStart, std::optional<double> tEnd,
                             const std::string& speaker, std::string_view text) {
  LineTexts& p = packed_;
  // The row is the number of lines added so far, and ids are compared against row + 1.
  const size_t row = textStarts_.size();
  const auto start = static_cast<uint32_t>(p.lower_.size());
  textStarts_.push_back(start);
  // A leading capital is kept as a bit in speakerOf_ instead of an offset in capitals_.
  const bool firstCapital = !text.empty() && isUpperAscii(text[0]);
  firstCapital_.push_back(firstCapital);
  p.lower_.append(text);
  // Offsets only grow from line to line, so capitals_ stays ascending for the binary search in
  // writtenText().
  for (size_t k = firstCapital ? 1 : 0; k < text.size(); ++k) {
    if (isUpperAscii(text[k])) p.capitals_.push_back(static_cast<uint32_t>(start + k));
  }
  // Only A to Z are lowered; every other byte, including multi-byte UTF-8, is copied unchanged.
  for (size_t k = start; k < p.lower_.size(); ++k) {
    char& c = p.lower_[k];
    if (isUpperAscii(c)) c = static_cast<char>(c - 'A' + 'a');
  }
  // The separator keeps a search hit from running on into the next line's text.
  p.lower_.push_back('\n');

  // Differing ids are joined without separators; where each one ends is found from the next
  // entry's start in id().
  if (!isSequenceId(id, row + 1)) {
    p.idExceptions_.emplace_back(static_cast<uint32_t>(row), static_cast<uint32_t>(p.ids_.size()));
    p.ids_ += id;
  }
  addTimes(tStart, tEnd);
  // Equal speaker strings share one key slot; names are given to the keys only in finish().
  auto [slot, added] = keySlots_.try_emplace(speaker, static_cast<uint32_t>(keys_.size()));
  if (added) keys_.push_back(speaker);
  keyOf_.push_back(slot->second);
}

void LineTexts::Builder::addTimes(double tStart, std::optional<double> tEnd) {
  LineTexts& p = packed_;
  const auto row = static_cast<uint32_t>(p.startStepMs_.size());
  // Every 64th row begins a block and records the running base, so stepBase() can rebuild a start
  // without reading earlier blocks.
  if ((row & (kBlockLines - 1)) == 0) p.blockBaseMs_.push_back(static_cast<uint32_t>(stepBase_));
  const auto start = wholeMilliseconds(tStart, UINT32_MAX);
  // For example, with a base of 1000 a start of 1.5 s is stored as a step of 500. An earlier
  // start, a step of 65535 or more, or a start that is not whole milliseconds goes to
  // startExceptions_.
  if (start && *start >= stepBase_ && *start - stepBase_ < kStepElsewhere) {
    p.startStepMs_.push_back(static_cast<uint16_t>(*start - stepBase_));
  } else {
    // Out of order, after a long pause or not whole milliseconds: kept exactly, and the
    // lines after it step from it when it is whole milliseconds.
    p.startStepMs_.push_back(kStepElsewhere);
    p.startExceptions_.emplace_back(row, tStart);
  }
  // Only a whole-millisecond start moves the base; stepBase() and forEachTime() follow the same
  // rule when they replay the steps.
  if (start) stepBase_ = *start;
  if (!tEnd) {
    p.lengthMs_.push_back(kNoEnd);
    return;
  }
  // An end is coded only when the start is whole milliseconds, because the length is measured from
  // that start.
  const auto end = start ? wholeMilliseconds(*tEnd, UINT64_MAX / 2) : std::nullopt;
  // Lengths reach at most 65533, since 65534 means no end and 65535 means the end is listed. For
  // example, a start of 1500 ms and an end of 2.25 s give 750.
  if (end && *end >= *start && *end - *start < kNoEnd) {
    p.lengthMs_.push_back(static_cast<uint16_t>(*end - *start));
  } else {
    p.lengthMs_.push_back(kEndElsewhere);
    p.endExceptions_.emplace_back(row, *tEnd);
  }
}

LineTexts LineTexts::Builder::finish(const std::function<std::string(const std::string&)>& name) {
  LineTexts& p = packed_;
  // Speakers in the order their first line names them; keys with one name share a slot.
  std::vector<uint32_t> slotOfKey(keys_.size());
  std::unordered_map<std::string, uint32_t> slotOfName;
  std::vector<bool> named(keys_.size(), false);
  // Walking the rows rather than the keys gives the speakers in the order their first lines
  // appear.
  for (size_t row = 0; row < keyOf_.size(); ++row) {
    const uint32_t key = keyOf_[row];
    if (named[key]) continue;
    named[key] = true;
    std::string speaker = name ? name(keys_[key]) : keys_[key];
    auto [slot, added] = slotOfName.try_emplace(speaker, static_cast<uint32_t>(p.speakers_.size()));
    if (added) {
      p.speakersLower_.push_back(asciiLowercased(speaker));
      p.speakers_.push_back(std::move(speaker));
    }
    slotOfKey[key] = slot->second;
  }
  LineTexts done;
  done.speakerOf_.reserve(keyOf_.size());
  for (size_t row = 0; row < keyOf_.size(); ++row) {
    const uint32_t slot = slotOfKey[keyOf_[row]];
    const uint8_t capital = firstCapital_[row] ? kFirstCapital : 0;
    // Slots 0 to 126 fit in the low 7 bits; slot 127 and above are stored as an exception, marked
    // by the all-ones slot code.
    if (slot < kSpeakerElsewhere) {
      done.speakerOf_.push_back(static_cast<uint8_t>(slot | capital));
    } else {
      done.speakerOf_.push_back(kSpeakerElsewhere | capital);
      done.speakerExceptions_.emplace_back(static_cast<uint32_t>(row), slot);
    }
  }
  const size_t rows = textStarts_.size();
  done.blockStarts_.reserve((rows + kBlockLines - 1) >> kBlockShift);
  for (size_t first = 0; first < rows; first += kBlockLines) {
    const size_t count = std::min(kBlockLines, rows - first);
    const uint32_t from = textStarts_[first];
    // The block's bytes run to the next block's first text, or to the end of the buffer for the
    // last block.
    const size_t to = first + count < rows ? textStarts_[first + count] : p.lower_.size();
    done.blockStarts_.push_back(from);
    const auto feeds = std::count(p.lower_.begin() + from, p.lower_.begin() + to, '\n');
    // Each line adds exactly one separator, so a count above `count` means some text holds its own
    // line feed. Counting feeds would then land on the wrong line, so such blocks keep every
    // line's start.
    if (static_cast<size_t>(feeds) == count) continue;
    done.irregularBlocks_.emplace_back(static_cast<uint32_t>(first >> kBlockShift),
                                       static_cast<uint32_t>(done.irregularStarts_.size()));
    done.irregularStarts_.insert(done.irregularStarts_.end(), textStarts_.begin() + first,
                                 textStarts_.begin() + first + count);
  }
  // Copies of their exact size: the index keeps them for the server's life, while the
  // builder's buffers serve the next meeting.
  done.lower_ = p.lower_;
  done.capitals_ = p.capitals_;
  done.blockBaseMs_ = p.blockBaseMs_;
  done.startStepMs_ = p.startStepMs_;
  done.lengthMs_ = p.lengthMs_;
  done.ids_ = p.ids_;
  done.idExceptions_ = p.idExceptions_;
  done.startExceptions_ = p.startExceptions_;
  done.endExceptions_ = p.endExceptions_;
  done.speakers_ = std::move(p.speakers_);
  done.speakersLower_ = std::move(p.speakersLower_);
  // clear() empties the builder's buffers but leaves their capacity for the next meeting.
  clear();
  return done;
}

void LineTexts::Builder::clear() {
  LineTexts& p = packed_;
  for (std::string* text : {&p.lower_, &p.ids_}) text->clear();
  for (auto* list : {&p.capitals_, &textStarts_, &p.blockBaseMs_, &keyOf_}) list->clear();
  p.startStepMs_.clear();
  p.lengthMs_.clear();
  p.speakerOf_.clear();
  p.idExceptions_.clear();
  p.startExceptions_.clear();
  p.endExceptions_.clear();
  p.speakerExceptions_.clear();
  p.speakers_.clear();
  p.speakersLower_.clear();
  firstCapital_.clear();
  keys_.clear();
  keySlots_.clear();
  stepBase_ = 0;
}

// irregularBlocks_ is ascending by block because finish() fills it block by block.
const uint32_t* LineTexts::irregularStarts(size_t block) const {
  auto it = std::lower_bound(irregularBlocks_.begin(), irregularBlocks_.end(), block,
                             [](const auto& entry, size_t b) { return entry.first < b; });
  if (it == irregularBlocks_.end() || it->first != block) return nullptr;
  return irregularStarts_.data() + it->second;
}

size_t LineTexts::textStart(size_t i) const {
  const size_t block = i >> kBlockShift;
  if (const uint32_t* starts = irregularStarts(block)) return starts[i & (kBlockLines - 1)];
  const char* at = lower_.data() + blockStarts_[block];
  const char* const end = lower_.data() + lower_.size();
  for (size_t k = i & (kBlockLines - 1); k > 0; --k) {
    at = static_cast<const char*>(::memchr(at, '\n', static_cast<size_t>(end - at))) + 1;
  }
  return static_cast<size_t>(at - lower_.data());
}

size_t LineTexts::textEnd(size_t i, size_t from) const {
  // A line feed inside the text could be mistaken for the separator, so the end is taken as the
  // byte before the next line's start.
  if (irregularStarts(i >> kBlockShift))
    return (i + 1 < size() ? textStart(i + 1) : lower_.size()) - 1;
  // In a block whose texts hold no line feed, the next one ends the line.
  const void* end = ::memchr(lower_.data() + from, '\n', lower_.size() - from);
  return static_cast<size_t>(static_cast<const char*>(end) - lower_.data());
}

std::string_view LineTexts::lower(size_t i) const {
  const size_t start = textStart(i);
  return std::string_view(lower_).substr(start, textEnd(i, start) - start);
}

std::string LineTexts::text(size_t i) const {
  const size_t start = textStart(i);
  return writtenText(i, start, textEnd(i, start));
}

std::string LineTexts::writtenText(size_t i, size_t start, size_t end) const {
  std::string out(lower_, start, end - start);
  // The flag is set only for non-empty text, so out[0] exists here.
  if (speakerOf_[i] & kFirstCapital) out[0] = static_cast<char>(out[0] - 'a' + 'A');
  auto it = std::lower_bound(capitals_.begin(), capitals_.end(), start);
  for (; it != capitals_.end() && *it < end; ++it) {
    char& c = out[*it - start];
    c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string LineTexts::id(size_t i) const {
  auto it = std::lower_bound(idExceptions_.begin(), idExceptions_.end(), i,
                             [](const auto& entry, size_t row) { return entry.first < row; });
  // Lines without an entry have the id "L" followed by i + 1.
  if (it == idExceptions_.end() || it->first != i) return sequenceId(i + 1);
  const size_t end = it + 1 != idExceptions_.end() ? (it + 1)->second : ids_.size();
  return ids_.substr(it->second, end - it->second);
}

uint64_t LineTexts::stepBase(size_t i) const {
  // Clearing the low 6 bits gives the first row of i's block.
  const size_t first = i & ~(kBlockLines - 1);
  uint64_t base = blockBaseMs_[first >> kBlockShift];
  auto exception = std::lower_bound(startExceptions_.begin(), startExceptions_.end(), first,
                                    [](const auto& entry, size_t r) { return entry.first < r; });
  for (size_t row = first; row <= i; ++row) {
    if (startStepMs_[row] != kStepElsewhere) {
      base += startStepMs_[row];
      continue;
    }
    while (exception->first < row) ++exception;
    if (auto ms = wholeMilliseconds(exception->second, UINT32_MAX)) base = *ms;
  }
  return base;
}

double LineTexts::tStart(size_t i) const {
  if (startStepMs_[i] == kStepElsewhere) return exceptionOf(startExceptions_, i);
  // For example, with a block base of 0 and steps of 1000 and 500, row 1 starts at 1500 ms, which
  // is 1.5 s.
  return static_cast<double>(stepBase(i)) / 1000;
}

std::optional<double> LineTexts::tEnd(size_t i) const {
  if (lengthMs_[i] == kNoEnd) return std::nullopt;
  if (lengthMs_[i] == kEndElsewhere) return exceptionOf(endExceptions_, i);
  return static_cast<double>(stepBase(i) + lengthMs_[i]) / 1000;
}

uint32_t LineTexts::speakerIndex(size_t i) const {
  // Masking with 0x7F drops the first-capital bit.
  const uint8_t slot = speakerOf_[i] & kSpeakerElsewhere;
  if (slot == kSpeakerElsewhere) return exceptionOf(speakerExceptions_, i);
  return slot;
}

Meeting::Line LineTexts::line(size_t i) const {
  return Meeting::Line{id(i), tStart(i), tEnd(i), speaker(i), text(i)};
}

std::vector<Meeting::Line> LineTexts::lines() const {
  std::vector<Meeting::Line> out;
  out.reserve(size());
  // Texts follow one another in row order, so each line starts one byte after the previous
  // separator, which saves textStart()'s search for every line.
  size_t start = 0;
  forEachTime([&](size_t i, double tStart, std::optional<double> tEnd) {
    const size_t end = textEnd(i, start);
    out.push_back(Meeting::Line{id(i), tStart, tEnd, speaker(i), writtenText(i, start, end)});
    start = end + 1;
  });
  return out;
}

void LineTexts::forEachTime(
    const std::function<void(size_t i, double tStart, std::optional<double> tEnd)>& visit) const {
  // What stepBase() finds for each line, carried from one line to the next.
  uint64_t base = 0;
  // Both exception iterators only move forward because rows are visited in ascending order. base
  // starts at 0, like the builder, so no block base is read.
  auto startException = startExceptions_.begin();
  auto endException = endExceptions_.begin();
  for (size_t i = 0; i < size(); ++i) {
    double start;
    if (startStepMs_[i] != kStepElsewhere) {
      base += startStepMs_[i];
      start = static_cast<double>(base) / 1000;
    } else {
      while (startException->first < i) ++startException;
      start = startException->second;
      if (auto ms = wholeMilliseconds(start, UINT32_MAX)) base = *ms;
    }
    std::optional<double> end;
    if (lengthMs_[i] == kEndElsewhere) {
      while (endException->first < i) ++endException;
      end = endException->second;
    } else if (lengthMs_[i] != kNoEnd) {
      // A row whose start is not whole milliseconds always has its end listed, so base here is
      // that row's own start.
      end = static_cast<double>(base + lengthMs_[i]) / 1000;
    }
    visit(i, start, end);
  }
}

size_t LineTexts::lineAt(size_t offset) const {
  // The last block starting at or before the offset, then its last line that does.
  const auto block = std::upper_bound(blockStarts_.begin(), blockStarts_.end(), offset);
  // upper_bound finds the first block that starts after the offset; the block before it holds the
  // offset. blockStarts_[0] is 0, so the result is never below 0.
  const size_t b = static_cast<size_t>(block - blockStarts_.begin() - 1);
  const size_t first = b << kBlockShift;
  if (const uint32_t* starts = irregularStarts(b)) {
    const size_t count = std::min(kBlockLines, size() - first);
    return first + static_cast<size_t>(std::upper_bound(starts, starts + count, offset) - starts) -
           1;
  }
  const auto from = lower_.begin() + blockStarts_[b];
  // Every separator passed from the block start to the offset is one earlier line of the block.
  return first + static_cast<size_t>(std::count(from, lower_.begin() + offset, '\n'));
}

void LineTexts::linesContaining(std::string_view needle, std::vector<uint32_t>& out) const {
  out.clear();
  // An empty needle matches every line.
  if (needle.empty()) {
    for (size_t i = 0; i < size(); ++i) out.push_back(static_cast<uint32_t>(i));
    return;
  }
  size_t pos = 0;
  const size_t n = lower_.size();
  while (pos < n) {
    const void* hit = ::memmem(lower_.data() + pos, n - pos, needle.data(), needle.size());
    if (!hit) break;
    size_t at = static_cast<const char*>(hit) - lower_.data();
    const size_t i = lineAt(at);
    const size_t end = textEnd(i, at);
    // A match that runs past the line's separator is retried one byte later. A match inside the
    // line is recorded, and the search jumps to the next line, so each line is listed once and in
    // ascending order.
    if (at + needle.size() <= end) {
      out.push_back(static_cast<uint32_t>(i));
      pos = end + 1;
    } else {
      pos = at + 1;
    }
  }
}

size_t LineTexts::memoryBytes() const {
  // Capacity, not size, is counted, because that is what stays allocated.
  auto bytesOf = [](const auto& v) { return v.capacity() * sizeof(v[0]); };
  size_t total = sizeof(*this) + lower_.capacity() + ids_.capacity() + bytesOf(capitals_) +
                 bytesOf(blockStarts_) + bytesOf(blockBaseMs_) + bytesOf(startStepMs_) +
                 bytesOf(lengthMs_) + bytesOf(speakerOf_) + bytesOf(startExceptions_) +
                 bytesOf(endExceptions_) + bytesOf(speakerExceptions_) + bytesOf(idExceptions_) +
                 bytesOf(irregularBlocks_) + bytesOf(irregularStarts_);
  // Each name costs its string object and its buffer's capacity.
  for (const std::string& s : speakers_) total += sizeof(std::string) + s.capacity();
  for (const std::string& s : speakersLower_) total += sizeof(std::string) + s.capacity();
  return total;
}

}  // namespace velto
