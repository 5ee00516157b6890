#include "base/Slug.h"

#include "base/Pattern.h"
#include "base/TextNorm.h"

namespace velto::Sources {

std::string slug(std::string_view text) {
  std::string s = replaceMatches(text, slugSeparatorPattern(), "-");
  const size_t first = s.find_first_not_of('-');
  if (first == std::string::npos) return "meeting";
  const size_t last = s.find_last_not_of('-');
  s = asciiLowercased(s.substr(first, last - first + 1));
  // Keep the first 60 scalars; every kept character is ASCII or a BMP ideograph, so a
  // scalar starts at each byte that is not a continuation byte.
  size_t scalars = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && ++scalars == 61) {
      s.resize(i);
      break;
    }
  }
  return s.empty() ? "meeting" : s;
}

}  // namespace velto::Sources
