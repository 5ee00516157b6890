#pragma once
// File reads shared by the meeting readers and the word list.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "json/Json.h"

namespace velto::detail {

// The whole file, or none when it cannot be opened or read.
std::optional<std::string> readFileBytes(const std::filesystem::path& file);

// The file's JSON object, or none when it is missing, unreadable, not JSON or no object.
std::optional<JSONObject> readObjectFile(const std::filesystem::path& file);

// The file as UTF-8 text; throws std::runtime_error naming the file when it cannot be read
// or is not valid UTF-8.
std::string readUtf8File(const std::filesystem::path& file);

// When the file was last changed, or now when it cannot be looked at.
std::chrono::system_clock::time_point modificationDateOrNow(const std::filesystem::path& file);

}  // namespace velto::detail
