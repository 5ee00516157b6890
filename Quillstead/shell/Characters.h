#pragma once
// Cutting texts by user-perceived characters (extended grapheme clusters), so an excerpt of a
// child's output never splits an accent from its letter or an emoji from its modifier.
// Pure functions; any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace quill::characters {

// Bytes read as UTF-8, every invalid sequence replaced by U+FFFD.
std::string decodeUTF8(std::string_view bytes);

// The first / last `count` characters; the whole text when it has no more.
std::string first(std::string_view text, std::size_t count);
std::string last(std::string_view text, std::size_t count);

// Without white space and line ends (the Unicode White_Space property) at either end.
std::string trimmed(std::string_view text);

}  // namespace quill::characters
