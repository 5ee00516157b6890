// UTF-8 to ICU's UTF-16 strings and back, for the text helpers built on ICU.
// Private to velto_base: callers outside it see only UTF-8 strings.
#pragma once

#include <unicode/unistr.h>

#include <string>
#include <string_view>

namespace velto::text {

inline icu::UnicodeString utf16(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
}

inline std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace velto::text
