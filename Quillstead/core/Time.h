#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace quill {

using WallTime = std::chrono::system_clock::time_point;

// "2026-12-10T20:51:50Z": UTC, whole seconds (fractions are dropped), trailing "Z".
std::string formatISO8601(WallTime time);
// Same, with milliseconds: "2026-12-10T20:51:50.123Z".
std::string formatISO8601Millis(WallTime time);

// Accepts "YYYY-MM-DDTHH:MM:SS" with optional fraction and "Z" or an offset ("+02:00",
// "+0200"); a lowercase "t"/"z" is accepted too. Anything else gives none.
std::optional<WallTime> parseISO8601(std::string_view text);

}  // namespace quill
