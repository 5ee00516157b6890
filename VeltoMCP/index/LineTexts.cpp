#include "index/LineTexts.h"

#include <string.h>

#include <algorithm>
#include <bit>
#include <cmath>

#include "base/TextNorm.h"

namespace velto {

namespace {

bool sameDouble(double a, double b) {
  return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

// `t` as whole milliseconds below `limit` when they give back exactly `t`.
std::optional<uint64_t> wholeMilliseconds(double t, uint64_t limit) {
  if (!(t >= 0) || t * 1000 >= static_cast<double>(limit)) return std::nullopt;
  const auto ms = static_cast<uint64_t>(std::nearbyint(t * 1000));
  if (ms >= limit || !sameDouble(static_cast<double>(ms) / 1000, t)) return std::nullopt;
  return ms;
}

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

LineTexts::LineTexts(const std::vector<Meeting::Line>& lines) {
  Builder builder;
  for (const Meeting::Line& l : lines) builder.add(l.id, l.tStart, l.tEnd, l.speaker, l.text);
  *this = builder.finish();
}

void LineTexts::Builder::add(std::string_view id, double tStart, std::optional<double> tEnd,
                             const std::string& speaker, std::string_view text) {
  LineTexts& p = packed_;
  const size_t row = textStarts_.size();
  const auto start = static_cast<uint32_t>(p.lower_.size());
  textStarts_.push_back(start);
  const bool firstCapital = !text.empty() && isUpperAscii(text[0]);
  firstCapital_.push_back(firstCapital);
  p.lower_.append(text);
  for (size_t k = firstCapital ? 1 : 0; k < text.size(); ++k) {
    if (isUpperAscii(text[k])) p.capitals_.push_back(static_cast<uint32_t>(start + k));
  }
  for (size_t k = start; k < p.lower_.size(); ++k) {
    char& c = p.lower_[k];
    if (isUpperAscii(c)) c = static_cast<char>(c - 'A' + 'a');
  }
  // The separator keeps a search hit from running on into the next line's text.
  p.lower_.push_back('\n');

  if (!isSequenceId(id, row + 1)) {
    p.idExceptions_.emplace_back(static_cast<uint32_t>(row), static_cast<uint32_t>(p.ids_.size()));
    p.ids_ += id;
  }
  addTimes(tStart, tEnd);
  auto [slot, added] = keySlots_.try_emplace(speaker, static_cast<uint32_t>(keys_.size()));
  if (added) keys_.push_back(speaker);
  keyOf_.push_back(slot->second);
}

void LineTexts::Builder::addTimes(double tStart, std::optional<double> tEnd) {
  LineTexts& p = packed_;
  const auto row = static_cast<uint32_t>(p.startMs_.size());
  const auto start = wholeMilliseconds(tStart, kStartElsewhere);
  if (start) {
    p.startMs_.push_back(static_cast<uint32_t>(*start));
  } else {
    p.startMs_.push_back(kStartElsewhere);
    p.startExceptions_.emplace_back(row, tStart);
  }
  if (!tEnd) {
    p.lengthMs_.push_back(kNoEnd);
    return;
  }
  const auto end = start ? wholeMilliseconds(*tEnd, UINT64_MAX / 2) : std::nullopt;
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
    if (slot < kSpeakerElsewhere) {
      done.speakerOf_.push_back(static_cast<uint8_t>(slot | capital));
    } else {
      done.speakerOf_.push_back(kSpeakerElsewhere | capital);
      done.speakerExceptions_.emplace_back(static_cast<uint32_t>(row), slot);
    }
  }
  done.blockStarts_.reserve((textStarts_.size() >> kBlockShift) + 1);
  done.textOffsets_.reserve(textStarts_.size());
  for (size_t row = 0; row < textStarts_.size(); ++row) {
    if ((row & ((size_t{1} << kBlockShift) - 1)) == 0)
      done.blockStarts_.push_back(textStarts_[row]);
    const uint32_t offset = textStarts_[row] - done.blockStarts_.back();
    if (offset < kTextElsewhere) {
      done.textOffsets_.push_back(static_cast<uint16_t>(offset));
    } else {
      done.textOffsets_.push_back(kTextElsewhere);
      done.textExceptions_.emplace_back(static_cast<uint32_t>(row), textStarts_[row]);
    }
  }
  // Copies of their exact size: the index keeps them for the server's life, while the
  // builder's buffers serve the next meeting.
  done.lower_ = p.lower_;
  done.capitals_ = p.capitals_;
  done.startMs_ = p.startMs_;
  done.lengthMs_ = p.lengthMs_;
  done.ids_ = p.ids_;
  done.idExceptions_ = p.idExceptions_;
  done.startExceptions_ = p.startExceptions_;
  done.endExceptions_ = p.endExceptions_;
  done.speakers_ = std::move(p.speakers_);
  done.speakersLower_ = std::move(p.speakersLower_);
  clear();
  return done;
}

void LineTexts::Builder::clear() {
  LineTexts& p = packed_;
  for (std::string* text : {&p.lower_, &p.ids_}) text->clear();
  for (auto* list : {&p.capitals_, &textStarts_, &p.startMs_, &keyOf_}) list->clear();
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
}

size_t LineTexts::textStart(size_t i) const {
  if (textOffsets_[i] == kTextElsewhere) return exceptionOf(textExceptions_, i);
  return blockStarts_[i >> kBlockShift] + textOffsets_[i];
}

size_t LineTexts::textEnd(size_t i) const {
  return (i + 1 < size() ? textStart(i + 1) : lower_.size()) - 1;
}

std::string_view LineTexts::lower(size_t i) const {
  const size_t start = textStart(i);
  return std::string_view(lower_).substr(start, textEnd(i) - start);
}

std::string LineTexts::text(size_t i) const {
  size_t start = textStart(i);
  size_t end = textEnd(i);
  std::string out(lower_, start, end - start);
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
  if (it == idExceptions_.end() || it->first != i) return sequenceId(i + 1);
  const size_t end = it + 1 != idExceptions_.end() ? (it + 1)->second : ids_.size();
  return ids_.substr(it->second, end - it->second);
}

double LineTexts::tStart(size_t i) const {
  if (startMs_[i] == kStartElsewhere) return exceptionOf(startExceptions_, i);
  return static_cast<double>(startMs_[i]) / 1000;
}

std::optional<double> LineTexts::tEnd(size_t i) const {
  if (lengthMs_[i] == kNoEnd) return std::nullopt;
  if (lengthMs_[i] == kEndElsewhere) return exceptionOf(endExceptions_, i);
  return static_cast<double>(static_cast<uint64_t>(startMs_[i]) + lengthMs_[i]) / 1000;
}

uint32_t LineTexts::speakerIndex(size_t i) const {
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
  for (size_t i = 0; i < size(); ++i) out.push_back(line(i));
  return out;
}

size_t LineTexts::lineAt(size_t offset) const {
  // The last block starting at or before the offset, then its last line that does.
  const auto block = std::upper_bound(blockStarts_.begin(), blockStarts_.end(), offset);
  size_t low = static_cast<size_t>(block - blockStarts_.begin() - 1) << kBlockShift;
  size_t high = std::min(size(), low + (size_t{1} << kBlockShift));
  while (high - low > 1) {
    const size_t middle = low + (high - low) / 2;
    if (textStart(middle) <= offset) {
      low = middle;
    } else {
      high = middle;
    }
  }
  return low;
}

void LineTexts::linesContaining(std::string_view needle, std::vector<uint32_t>& out) const {
  out.clear();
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
    size_t i = lineAt(at);
    if (at + needle.size() <= textEnd(i)) {
      out.push_back(static_cast<uint32_t>(i));
      pos = textEnd(i) + 1;
    } else {
      pos = at + 1;
    }
  }
}

size_t LineTexts::memoryBytes() const {
  auto bytesOf = [](const auto& v) { return v.capacity() * sizeof(v[0]); };
  size_t total = sizeof(*this) + lower_.capacity() + ids_.capacity() + bytesOf(capitals_) +
                 bytesOf(blockStarts_) + bytesOf(textOffsets_) + bytesOf(startMs_) +
                 bytesOf(lengthMs_) + bytesOf(speakerOf_) + bytesOf(startExceptions_) +
                 bytesOf(endExceptions_) + bytesOf(speakerExceptions_) + bytesOf(idExceptions_) +
                 bytesOf(textExceptions_);
  for (const std::string& s : speakers_) total += sizeof(std::string) + s.capacity();
  for (const std::string& s : speakersLower_) total += sizeof(std::string) + s.capacity();
  return total;
}

}  // namespace velto
