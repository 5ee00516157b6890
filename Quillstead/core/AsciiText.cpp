/*
 * Lowercases ASCII letters only, byte by byte, leaving UTF-8 multibyte sequences untouched.
 */
#include "core/AsciiText.h"

namespace quill {

std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace quill
