/*
 * Converts UTF-8 to ICU strings and back, cutting by the boundaries of ICU's root-locale character
 * break iterator. first and last step that iterator cluster by cluster; trimmed walks code points
 * from each end with the White_Space property. When the iterator cannot be created, first and last
 * return the whole text uncut.
 */
#include "shell/Characters.h"

#include <memory>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace quill::characters {

namespace {

icu::UnicodeString toUnicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUTF8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::unique_ptr<icu::BreakIterator> clusters(const icu::UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  // Callers treat nullptr as "cannot cut" and return the whole text.
  if (U_FAILURE(status)) return nullptr;
  it->setText(text);
  return it;
}

}  // namespace

std::string decodeUTF8(std::string_view bytes) { return toUTF8(toUnicode(bytes)); }

std::string first(std::string_view text, std::size_t count) {
  const icu::UnicodeString unicode = toUnicode(text);
  auto it = clusters(unicode);
  if (!it) return toUTF8(unicode);
  // first() is offset 0; each next() moves one cluster forward. A count of 0 gives the empty
  // string; a count past the cluster total stops at DONE with the whole text.
  int32_t end = it->first();
  for (std::size_t i = 0; i < count; ++i) {
    const int32_t next = it->next();
    if (next == icu::BreakIterator::DONE) break;
    end = next;
  }
  return toUTF8(unicode.tempSubStringBetween(0, end));
}

std::string last(std::string_view text, std::size_t count) {
  const icu::UnicodeString unicode = toUnicode(text);
  auto it = clusters(unicode);
  if (!it) return toUTF8(unicode);
  // last() is the end offset; previous() steps one cluster back each time.
  int32_t start = it->last();
  for (std::size_t i = 0; i < count; ++i) {
    const int32_t previous = it->previous();
    if (previous == icu::BreakIterator::DONE) break;
    start = previous;
  }
  return toUTF8(unicode.tempSubString(start));
}

std::string trimmed(std::string_view text) {
  const icu::UnicodeString unicode = toUnicode(text);
  int32_t start = 0;
  int32_t end = unicode.length();
  while (start < end && u_isUWhiteSpace(unicode.char32At(start)))
    start = unicode.moveIndex32(start, 1);
  while (end > start) {
    // moveIndex32 steps back over a surrogate pair as one code point, so trimming never splits a
    // character outside the BMP.
    const int32_t before = unicode.moveIndex32(end, -1);
    if (!u_isUWhiteSpace(unicode.char32At(before))) break;
    end = before;
  }
  return toUTF8(unicode.tempSubStringBetween(start, end));
}

}  // namespace quill::characters
