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
// `text` without Unicode white space and line breaks at either end.
std::string trimWhiteSpace(std::string_view text);

}  // namespace quill
