#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quill {

// The most bytes of one page-given text that a log line carries.
inline constexpr std::size_t logTextLimit = 200;

// A text that came from a page, as a log line may carry it: whole when it is short, else its
// first `limit` bytes (never half a character) followed by "… (<n> bytes)" with its full length,
// so that a page cannot fill the log.
std::string boundedForLog(std::string_view text, std::size_t limit = logTextLimit);

}  // namespace quill
