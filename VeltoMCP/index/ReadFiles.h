#pragma once
// File reads of the meeting readers beyond those of base/DataFile.h and json/DataObject.h.

#include <chrono>
#include <filesystem>
#include <string>

namespace velto::detail {

// The file as UTF-8 text; throws std::runtime_error naming the file when it cannot be read
// or is not valid UTF-8.
std::string readUtf8File(const std::filesystem::path& file);

// When the file was last changed, or now when it cannot be looked at.
std::chrono::system_clock::time_point modificationDateOrNow(const std::filesystem::path& file);

}  // namespace velto::detail
