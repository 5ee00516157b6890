#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/Result.h"

namespace quill::json {

using Json = nlohmann::json;

// Typed reads of one member of an object. They never insert: a missing key, a value of
// another type or a non-object `object` gives none.
const Json* find(const Json& object, std::string_view key);
std::optional<std::string> getString(const Json& object, std::string_view key);
// Integers only; a number with a fraction is not an integer.
std::optional<std::int64_t> getInt(const Json& object, std::string_view key);
// Any number, integer or not.
std::optional<double> getDouble(const Json& object, std::string_view key);
// A whole number that fits in 64 bits: an integer, or a number written with a fraction of zero
// (3.0). None for anything else: missing, another type, a fraction, too large.
std::optional<std::int64_t> getWhole(const Json& object, std::string_view key);
std::optional<bool> getBool(const Json& object, std::string_view key);
std::optional<Json> getObject(const Json& object, std::string_view key);
std::optional<Json> getArray(const Json& object, std::string_view key);

// Parses text; the error detail says where (line:column, byte offset) and why.
Result<Json> parse(std::string_view text);
// Reads and parses a file; kind "io" when it cannot be read, "parse" when it is not JSON.
Result<Json> readFile(const std::filesystem::path& path);
// Reads a file that must hold a JSON object; anything else is an empty object.
Json readObjectOrEmpty(const std::filesystem::path& path);

// Pretty form, two-space indent, keys of every object in sorted (byte) order, UTF-8 kept,
// "/" not escaped; invalid UTF-8 in strings is replaced rather than thrown. Ends without a newline.
std::string dumpPretty(const Json& value);
// One line, no spaces, sorted keys.
std::string dumpCompact(const Json& value);

}  // namespace quill::json
