#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

namespace quill {

// The characters of UTF-8 `text` that are numbers of any script (Unicode numeric type other
// than none), in order, at most `limit` of them. Invalid UTF-8 is dropped.
std::string keepNumbers(std::string_view text,
                        std::size_t limit = std::numeric_limits<std::size_t>::max());

}  // namespace quill
