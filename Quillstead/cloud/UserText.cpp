/*
 * Measures and cuts UTF-8 text by user-perceived characters with ICU's root-locale character break
 * iterator, run over a UTF-16 copy of the text. Each function converts the text, builds a fresh
 * iterator and walks its boundaries. When ICU cannot create an iterator, counting and cutting fall
 * back to bytes. trimWhiteSpace instead walks the UTF-8 bytes directly.
 */
#include "cloud/UserText.h"

#include <algorithm>

#include <memory>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace quill {

namespace {

icu::UnicodeString unicodeOf(std::string_view text) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::unique_ptr<icu::BreakIterator> characters(const icu::UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !it) return nullptr;
  it->setText(text);
  return it;
}

}  // namespace

std::size_t graphemeCount(std::string_view text) {
  const icu::UnicodeString unicode = unicodeOf(text);
  const auto it = characters(unicode);
  if (!it) return text.size();
  std::size_t count = 0;
  // Each next() returns one boundary after position 0, so the boundaries counted equal the
  // clusters: "e" plus a combining accent, then "x", gives 2.
  for (int32_t p = it->next(); p != icu::BreakIterator::DONE; p = it->next()) ++count;
  return count;
}

std::string graphemePrefix(std::string_view text, std::size_t count) {
  const icu::UnicodeString unicode = unicodeOf(text);
  const auto it = characters(unicode);
  std::string out;
  if (!it) return std::string(text.substr(0, count));
  int32_t end = 0;
  // end stays at the last boundary reached: count 0 gives an empty string, and a count past the
  // end gives the whole text.
  for (std::size_t n = 0; n < count; ++n) {
    const int32_t p = it->next();
    if (p == icu::BreakIterator::DONE) break;
    end = p;
  }
  unicode.tempSubString(0, end).toUTF8String(out);
  return out;
}

std::string graphemeSuffix(std::string_view text, std::size_t count) {
  const icu::UnicodeString unicode = unicodeOf(text);
  const auto it = characters(unicode);
  std::string out;
  if (!it) return std::string(text.substr(text.size() - std::min(count, text.size())));
  // Walking back from the final boundary, previous() returns DONE past position 0, which leaves
  // start at 0, so a shorter text comes back whole.
  int32_t start = it->last();
  for (std::size_t n = 0; n < count; ++n) {
    const int32_t p = it->previous();
    if (p == icu::BreakIterator::DONE) break;
    start = p;
  }
  unicode.tempSubString(start).toUTF8String(out);
  return out;
}

std::string decodeUTF8(std::string_view bytes) {
  std::string out;
  unicodeOf(bytes).toUTF8String(out);
  return out;
}

std::string trimWhiteSpace(std::string_view text) {
  const auto isSpace = [](UChar32 c) { return c < 0 || u_isUWhiteSpace(c); };
  int32_t begin = 0;
  const int32_t size = static_cast<int32_t>(text.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  // Both scans stop at the first ill-formed sequence, so malformed bytes at either end are kept
  // rather than trimmed.
  while (begin < size) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(bytes, next, size, c);
    if (c < 0 || !isSpace(c)) break;
    begin = next;
  }
  int32_t end = size;
  while (end > begin) {
    int32_t previous = end;
    UChar32 c;
    U8_PREV(bytes, 0, previous, c);
    if (c < 0 || !isSpace(c)) break;
    end = previous;
  }
  return std::string(
      text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

}  // namespace quill
