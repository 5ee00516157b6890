/*
 * Counts and cuts UTF-8 text at ICU character boundaries. Each function converts the text to a
 * UnicodeString, builds a root-locale character iterator over it and walks its boundaries with
 * next(). When no iterator can be made, both fall back to bytes.
 */
#include "cloud/Graphemes.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <memory>

namespace quill {

namespace {

std::unique_ptr<icu::BreakIterator> characters(const icu::UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !it) return nullptr;
  it->setText(text);
  return it;
}

icu::UnicodeString unicodeOf(std::string_view text) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

}  // namespace

std::size_t graphemeCount(std::string_view text) {
  const icu::UnicodeString unicode = unicodeOf(text);
  auto it = characters(unicode);
  // Bytes stand in here, and they are never fewer than the graphemes of valid UTF-8.
  if (!it) return text.size();
  std::size_t count = 0;
  for (int32_t p = it->next(); p != icu::BreakIterator::DONE; p = it->next()) ++count;
  return count;
}

std::string graphemePrefix(std::string_view text, std::size_t count) {
  const icu::UnicodeString unicode = unicodeOf(text);
  auto it = characters(unicode);
  if (!it) return std::string(text.substr(0, count));
  int32_t end = 0;
  for (std::size_t n = 0; n < count; ++n) {
    const int32_t next = it->next();
    // Fewer boundaries than `count` means the text is shorter than asked, so it is returned whole.
    if (next == icu::BreakIterator::DONE) return std::string(text);
    end = next;
  }
  std::string out;
  // `end` is a UTF-16 offset into `unicode`, so the cut is made there and converted back, never in
  // the UTF-8 bytes.
  unicode.tempSubString(0, end).toUTF8String(out);
  return out;
}

}  // namespace quill
