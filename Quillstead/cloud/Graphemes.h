#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quill {

// User-perceived characters (grapheme clusters) of UTF-8 text. Invalid UTF-8 counts code units,
// so a limit checked on it can only be stricter.
std::size_t graphemeCount(std::string_view text);
// The first `count` user-perceived characters of `text` (all of it when shorter).
std::string graphemePrefix(std::string_view text, std::size_t count);

}  // namespace quill
