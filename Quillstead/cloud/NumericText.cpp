/*
 * Walks UTF-8 text one code point at a time with ICU and copies the bytes of each character that
 * has a numeric type.
 */
#include "cloud/NumericText.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace quill {

std::string keepNumbers(std::string_view text, std::size_t limit) {
  std::string kept;
  std::size_t count = 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length && count < limit) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    // U8_NEXT gives a negative value and moves past a malformed sequence, so bad bytes are
    // skipped.
    if (c < 0) continue;
    if (u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) == U_NT_NONE) continue;
    kept.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    ++count;
  }
  return kept;
}

}  // namespace quill
