#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quill {

// Texts as people see them: user-perceived characters (grapheme clusters) of UTF-8 text.
// Invalid UTF-8 counts its code units, so it can only make a text longer, never slip past a limit.
std::size_t graphemeCount(std::string_view text);
// The first `count` user-perceived characters of `text`.
std::string graphemePrefix(std::string_view text, std::size_t count);
// The last `count` user-perceived characters of `text` (all of it when shorter).
std::string graphemeSuffix(std::string_view text, std::size_t count);
// Bytes read as UTF-8, every invalid sequence replaced by U+FFFD.
std::string decodeUTF8(std::string_view bytes);
// `text` without Unicode white space and line breaks at either end.
std::string trimWhiteSpace(std::string_view text);

}  // namespace quill
