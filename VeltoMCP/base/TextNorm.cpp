/*
 * Implements the text helpers on ICU's UTF-8 macros, normalisers and break iterators.
 * Simplified-to-Traditional conversion builds a code-point map once from two parallel generated
 * strings and looks each scalar up in it, falling back to NFD for compatibility ideographs. Most
 * other functions walk the UTF-8 byte by byte or scalar by scalar. Depending on the function, an
 * ill-formed sequence is passed through, replaced with U+FFFD, or treated as a place to stop.
 */
#include "base/TextNorm.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <unordered_map>

#include "base/TraditionalTable.h"
#include "base/Utf16.h"

namespace velto {

namespace {

using Table = std::unordered_map<UChar32, UChar32>;

// Walks both generated strings together; a repeated key takes the later value.
Table buildTraditionalTable() {
  Table table;
  const std::string_view keys = detail::simplifiedCharacters;
  const std::string_view values = detail::traditionalCharacters;
  const auto keyLength = static_cast<int32_t>(keys.size());
  const auto valueLength = static_cast<int32_t>(values.size());
  // 3200 is only a capacity hint; the map grows past it if the strings hold more pairs.
  table.reserve(3200);
  int32_t i = 0;
  int32_t j = 0;
  // The loop stops at the end of the shorter string, so any extra characters in the other one are
  // ignored.
  while (i < keyLength && j < valueLength) {
    UChar32 key = 0;
    UChar32 value = 0;
    U8_NEXT(keys.data(), i, keyLength, key);
    U8_NEXT(values.data(), j, valueLength, value);
    // U8_NEXT yields a negative value for an ill-formed sequence. Such a pair is skipped while
    // both cursors still advance, which keeps the two strings' positions aligned.
    if (key >= 0 && value >= 0) table[key] = value;
  }
  return table;
}

// Built on the first call, under the language's thread-safe static initialisation, and kept for
// the life of the process.
const Table& traditionalTable() {
  static const Table table = buildTraditionalTable();
  return table;
}

std::optional<UChar32> traditionalOf(UChar32 c) {
  if (c < 0x3400) return std::nullopt;  // below the first ideograph block nothing converts
  const Table& table = traditionalTable();
  if (auto it = table.find(c); it != table.end()) return it->second;
  // Keys compare under canonical equivalence: a compatibility ideograph whose
  // decomposition is one key converts like that key. Only the two compatibility blocks
  // decompose to ideographs, so other text costs no normaliser call.
  const bool compatibilityIdeograph =
      (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
  if (!compatibilityIdeograph) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  // getNFDInstance returns a shared singleton that is never deleted here.
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  icu::UnicodeString decomposed;
  // Example: an ideograph in U+F900..U+FAFF whose NFD is one scalar found among the keys converts
  // to that key's value. A decomposition into several scalars, or into a scalar that is not a key,
  // gives none.
  if (U_SUCCESS(status) && nfd->getDecomposition(c, decomposed) && decomposed.countChar32() == 1) {
    if (auto it = table.find(decomposed.char32At(0)); it != table.end()) return it->second;
  }
  return std::nullopt;
}

void appendUtf8(std::string& out, UChar32 c) {
  char buffer[U8_MAX_LENGTH];
  int32_t length = 0;
  UBool error = false;
  // U8_APPEND flags a value that is not a scalar, such as a surrogate, and then nothing at all is
  // appended for that character.
  U8_APPEND(reinterpret_cast<uint8_t*>(buffer), length, U8_MAX_LENGTH, c, error);
  if (!error) out.append(buffer, static_cast<size_t>(length));
}

// Horizontal space is tab plus general category Zs. Line breaks are left out, so trimWhitespace
// keeps them.
bool isHorizontalSpace(UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; }

bool isSpaceOrLineBreak(UChar32 c) {
  return isHorizontalSpace(c) || (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 ||
         c == 0x2029;
}

// Trims the front by decoding forward and the back by decoding backward, and the backward walk
// never crosses start, so a text made only of trimmed characters becomes empty. An ill-formed
// sequence gives a negative value and stops the trim on that side.
template <class Predicate>
std::string trimScalars(std::string_view text, Predicate trimmed) {
  const char* s = text.data();
  const auto length = static_cast<int32_t>(text.size());
  int32_t start = 0;
  while (start < length) {
    int32_t next = start;
    UChar32 c = 0;
    U8_NEXT(s, next, length, c);
    if (c < 0 || !trimmed(c)) break;
    start = next;
  }
  int32_t end = length;
  while (end > start) {
    int32_t previous = end;
    UChar32 c = 0;
    // U8_PREV moves previous back to the first byte of the scalar that ends at end, so end always
    // stays on a scalar boundary.
    U8_PREV(s, start, previous, c);
    if (c < 0 || !trimmed(c)) break;
    end = previous;
  }
  return std::string(text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
}

using text::utf16;
using text::utf8;

// An optional sign, then ASCII digits only; none when that is not the whole part or
// the value does not fit 64 bits.
std::optional<int64_t> decimalInteger(std::string_view part) {
  std::string_view digits = part;
  bool negative = false;
  // Example: "+42" gives 42, and "-9223372036854775808" gives INT64_MIN, because a negative value
  // may have a magnitude one above INT64_MAX.
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  // Only ASCII 0-9 pass here, so "1e3", " 7" and "1.5" all give none.
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  uint64_t magnitude = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (negative) {
    if (magnitude > static_cast<uint64_t>(INT64_MAX) + 1) return std::nullopt;
    // 0 - magnitude wraps modulo 2^64 in unsigned arithmetic, and the conversion gives the
    // negative value: a magnitude of 5 becomes -5, and 2^63 becomes INT64_MIN.
    return static_cast<int64_t>(0 - magnitude);
  }
  if (magnitude > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<int64_t>(magnitude);
}

}  // namespace

std::string toTraditional(std::string text) {
  if (text.empty()) return text;
  const auto length = static_cast<int32_t>(text.size());
  std::string out;
  bool changed = false;
  int32_t i = 0;
  // out stays empty until the first scalar that converts; only then does it receive the bytes
  // before it. Text with nothing to convert is returned as given, without a copy. Ill-formed bytes
  // (c < 0) are copied through as the bytes U8_NEXT consumed.
  while (i < length) {
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(text.data(), i, length, c);
    const std::optional<UChar32> value = c >= 0 ? traditionalOf(c) : std::nullopt;
    if (value) {
      if (!changed) {
        // The extra 8 bytes are only a reserve hint; a longer result still grows as usual.
        out.reserve(text.size() + 8);
        out.assign(text, 0, static_cast<size_t>(start));
        changed = true;
      }
      appendUtf8(out, *value);
    } else if (changed) {
      out.append(text, static_cast<size_t>(start), static_cast<size_t>(i - start));
    }
  }
  return changed ? out : text;
}

std::vector<std::string> searchVariants(const std::string& word) {
  std::string traditional = toTraditional(word);
  // An empty word gives one entry, itself.
  if (traditional.empty() || traditional == word) return {word};
  return {word, std::move(traditional)};
}

std::string asciiLowercased(std::string text) {
  for (char& c : text) {
    // OR-ing in 0x20 sets the bit that tells ASCII lower case from upper. Every byte of a
    // multi-byte UTF-8 sequence is 0x80 or above, so none of them is ever in range.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
  }
  return text;
}

double clockSeconds(std::string_view clock) {
  double total = 0;
  size_t start = 0;
  // Each colon-separated part multiplies the running total by 60 before adding itself, so
  // "1:02:03" gives (1*60+2)*60+3 = 3723. The <= lets the part after the last colon be read too.
  // An empty part, as in "1::30", is skipped and does not multiply, so that text gives 90.
  while (start <= clock.size()) {
    size_t colon = clock.find(':', start);
    if (colon == std::string_view::npos) colon = clock.size();
    const std::string_view part = clock.substr(start, colon - start);
    if (!part.empty()) {
      total = total * 60 + static_cast<double>(decimalInteger(part).value_or(0));
    }
    start = colon + 1;
  }
  return total;
}

std::optional<std::string> clockText(std::optional<double> seconds) {
  if (!seconds || !std::isfinite(*seconds)) return std::nullopt;
  const double whole = std::trunc(*seconds);
  // 2^63 is the first double beyond a signed 64-bit integer.
  if (whole >= 9223372036854775808.0 || whole < -9223372036854775808.0) return std::nullopt;
  // trunc rounds toward zero, so 59.9 prints as 00:59 and -3 becomes 0.
  const int64_t s = std::max<int64_t>(0, static_cast<int64_t>(whole));
  char buffer[64];
  // Example: 125 prints as 02:05, and 3723 reaches 3600 and prints as 1:02:03, with the hour not
  // padded.
  if (s < 3600) {
    std::snprintf(buffer, sizeof buffer, "%02lld:%02lld", static_cast<long long>(s / 60),
                  static_cast<long long>(s % 60));
  } else {
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                  static_cast<long long>((s % 3600) / 60), static_cast<long long>(s % 60));
  }
  return std::string(buffer);
}

std::string quotedList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += '\'';
    out += items[i];
    out += '\'';
  }
  out += ']';
  return out;
}

std::string trimWhitespace(std::string_view text) { return trimScalars(text, isHorizontalSpace); }

std::string trimWhitespaceAndNewlines(std::string_view text) {
  return trimScalars(text, isSpaceOrLineBreak);
}

std::size_t graphemeCount(std::string_view text) {
  if (text.empty()) return 0;
  const icu::UnicodeString s = utf16(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  // If ICU cannot make the iterator, the count falls back to the number of scalars.
  if (U_FAILURE(status)) return static_cast<size_t>(s.countChar32());
  it->setText(s);
  std::size_t count = 0;
  // Each next() returns the end of one cluster, so the number of steps before DONE is the cluster
  // count. For example, 'e' followed by a combining accent counts 1.
  for (int32_t p = it->next(); p != icu::BreakIterator::DONE; p = it->next()) ++count;
  return count;
}

std::size_t scalarCount(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) {
    // Counts every byte that is not of the form 10xxxxxx. For valid UTF-8 this equals the number
    // of scalars; a stray continuation byte is not counted.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

std::string unicodeLowercased(std::string_view text) {
  icu::UnicodeString s = utf16(text);
  s.toLower(icu::Locale::getRoot());
  return utf8(s);
}

std::string canonicalComposed(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return std::string(text);
  icu::UnicodeString out = nfc->normalize(utf16(text), status);
  if (U_FAILURE(status)) return std::string(text);
  return utf8(out);
}

std::string validUtf8(std::string_view s) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  const size_t n = s.size();
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  while (i < n) {
    unsigned char c = byte(i);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // Length and the allowed range of the second byte (excludes overlongs and surrogates).
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    // C0 and C1 could only start overlong two-byte forms, and F5..FF start nothing. Those bytes,
    // like stray continuation bytes, get len 0 and are replaced one byte at a time.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      // After E0 only A0..BF is allowed, since lower bytes would be overlong, and after ED only
      // 80..9F, since higher bytes would encode surrogates. F0 and F4 likewise keep four-byte
      // forms within 0x10000..0x10FFFF.
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    if (len == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    // Maximal subpart: consume the valid prefix, replace it once when incomplete.
    size_t k = 1;
    // Example: E2 82 followed by 'A' stops with k = 2. Those two bytes become one U+FFFD and the
    // scan resumes at 'A', which is then copied. A sequence cut off by the end of the input is
    // handled the same way.
    while (k < len && i + k < n) {
      unsigned char b = byte(i + k);
      bool okByte = (k == 1) ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
      if (!okByte) break;
      ++k;
    }
    if (k == len) {
      out.append(s.substr(i, len));
    } else {
      out += kReplacement;
    }
    i += k;
  }
  return out;
}

std::string printableText(std::string_view bytes, std::size_t mostBytes, std::string_view marker) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  // The ICU macros index with int32_t, so the length is capped at INT32_MAX, and any bytes beyond
  // the cap count as cut.
  const auto length = static_cast<int32_t>(std::min<std::size_t>(bytes.size(), INT32_MAX));
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes.data(), i, length, c);
    // A scalar that would end beyond mostBytes is not taken, and i returns to its start so the
    // marker test below sees the text as cut. Example: with mostBytes 4, 'abc' followed by a
    // three-byte character stops after 'abc'.
    if (static_cast<std::size_t>(i) > mostBytes) {
      i = start;
      break;
    }
    const bool lineBreakOrTab = c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' ||
                                c == 0x85 || c == 0x2028 || c == 0x2029;
    // Joiners keep emoji and some scripts whole and move nothing.
    const bool joiner = c == 0x200C || c == 0x200D;
    if (lineBreakOrTab) {
      out.push_back(' ');
    } else if (c < 0 || !(u_isprint(c) || joiner)) {
      out += kReplacement;
    } else {
      out.append(
          bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  // The marker follows whenever bytes were left out, whether by mostBytes or by the INT32_MAX cap.
  if (static_cast<std::size_t>(i) < bytes.size()) out += marker;
  return out;
}

std::optional<char32_t> scalarAt(std::string_view text, std::size_t at) {
  if (at >= text.size()) return std::nullopt;
  const auto length = static_cast<int32_t>(text.size());
  auto i = static_cast<int32_t>(at);
  UChar32 c = 0;
  U8_NEXT(text.data(), i, length, c);
  // Decoding starts at `at` exactly as given; when that is a continuation byte, U8_NEXT reports it
  // as ill-formed and none is returned.
  if (c < 0) return std::nullopt;
  return static_cast<char32_t>(c);
}

namespace {

// The byte offset where the text's first `most` user-perceived characters end; none when it
// holds no more than `most` of them.
std::optional<std::size_t> charactersEnd(std::string_view text, std::size_t most) {
  UErrorCode status = U_ZERO_ERROR;
  // Over the UTF-8 bytes themselves, so that boundaries are byte offsets.
  std::unique_ptr<UText, decltype(&utext_close)> source(
      utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status),
      &utext_close);
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  // Both creations share status, so a failure of either ends here with none, and clipText then
  // keeps the whole text.
  if (U_FAILURE(status)) return std::nullopt;
  it->setText(source.get(), status);
  if (U_FAILURE(status)) return std::nullopt;
  std::size_t count = 0;
  for (int32_t p = it->next(); p != icu::BreakIterator::DONE; p = it->next()) {
    // p is the byte offset just after the most-th cluster. One more next() tells whether anything
    // follows; if nothing does, the text held exactly `most` clusters and is not cut. Example:
    // most 2 on 'abc' returns 2.
    if (++count == most) {
      if (it->next() == icu::BreakIterator::DONE) return std::nullopt;
      return static_cast<std::size_t>(p);
    }
  }
  return std::nullopt;
}

std::optional<std::size_t> scalarsEnd(std::string_view text, std::size_t most) {
  std::size_t i = 0;
  for (std::size_t count = 0; count < most; ++count) {
    if (i >= text.size()) return std::nullopt;
    const auto c = static_cast<unsigned char>(text[i]);
    // Steps by the lead byte's length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3, 11110xxx is 4,
    // and anything else is 1. Following bytes are not checked. A length that runs past the end
    // leaves i beyond the size, which reads as no cut.
    i += c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  }
  // When the first `most` scalars end exactly at the end of the text there is no cut: 'abc' with
  // most 3 ends at 3, which equals the size.
  if (i >= text.size()) return std::nullopt;
  return i;
}

}  // namespace

std::string clipText(std::string_view text, std::size_t most, TextUnit unit,
                     std::string_view marker) {
  // No text of at most `most` bytes can hold more units.
  if (text.size() <= most) return std::string(text);
  const std::optional<std::size_t> end =
      unit == TextUnit::Character ? charactersEnd(text, most) : scalarsEnd(text, most);
  // No end means the text held no more than `most` units, or the break iterator could not be set
  // up; either way the text comes back whole, without the marker.
  if (!end) return std::string(text);
  return std::string(text.substr(0, *end)) + std::string(marker);
}

}  // namespace velto
