/*
 * Wraps nlohmann::json with member lookups that neither throw nor insert, plus parsing, file
 * reading and dumping that turn failures into Result errors. Each get function goes through find,
 * which rejects non-objects and missing keys, then checks the member's type before converting it.
 * getWhole builds on getInt and widens it to floats with no fraction. parse catches the library's
 * exceptions and adds a line:column position from where. readFile puts file reading under parse
 * and prefixes the path to the detail, and readObjectOrEmpty turns every failure into an empty
 * object.
 */
#include "core/Json.h"

#include <cmath>
#include <fstream>
#include <sstream>

#include "core/AtomicFile.h"
#include "core/L10n.h"

namespace quill::json {

// The returned pointer points into `object` and is valid only while that object is neither changed
// nor destroyed.
const Json* find(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> getString(const Json& object, std::string_view key) {
  const Json* v = find(object, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<std::int64_t> getInt(const Json& object, std::string_view key) {
  const Json* v = find(object, key);
  if (!v) return std::nullopt;
  // is_number_integer holds for unsigned values too, so those are checked first.
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    // A value above INT64_MAX, such as 9223372036854775808, has no int64 form, so it gives none
    // instead of wrapping to a negative number.
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  return std::nullopt;
}

std::optional<double> getDouble(const Json& object, std::string_view key) {
  const Json* v = find(object, key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

std::optional<std::int64_t> getWhole(const Json& object, std::string_view key) {
  // Integer members are taken first, so only a float member reaches the checks below: 3.0 gives 3,
  // while 3.5 and 1e19 give none.
  if (auto whole = getInt(object, key)) return whole;
  const Json* v = find(object, key);
  if (!v || !v->is_number_float()) return std::nullopt;
  const double number = v->get<double>();
  // 2^63 is exact as a double; every double below it in magnitude that has no fraction fits.
  constexpr double limit = 9223372036854775808.0;
  // The bounds admit -2^63, which is exactly INT64_MIN, and reject 2^63, so the cast below cannot
  // overflow. NaN and the infinities fail isfinite first.
  if (!std::isfinite(number) || number >= limit || number < -limit) return std::nullopt;
  if (std::trunc(number) != number) return std::nullopt;
  return static_cast<std::int64_t>(number);
}

std::optional<bool> getBool(const Json& object, std::string_view key) {
  const Json* v = find(object, key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::optional<Json> getObject(const Json& object, std::string_view key) {
  const Json* v = find(object, key);
  if (!v || !v->is_object()) return std::nullopt;
  return *v;
}

std::optional<Json> getArray(const Json& object, std::string_view key) {
  const Json* v = find(object, key);
  if (!v || !v->is_array()) return std::nullopt;
  return *v;
}

namespace {
// Line and column (both from 1) of a byte offset.
std::string where(std::string_view text, std::size_t offset) {
  // Offset 4 of "ab\ncd" counts a, b, the newline and c, which gives "2:2". An offset past the end
  // stops counting at the last byte.
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return std::to_string(line) + ":" + std::to_string(column) + " (byte " + std::to_string(offset) +
         ")";
}
}  // namespace

Result<Json> parse(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::parse_error& e) {
    // nlohmann counts the byte after the offending one; report the offending byte.
    const std::size_t offset = e.byte > 0 ? e.byte - 1 : 0;
    return fail("parse", tr("The file is not valid JSON."),
                "at " + where(text, offset) + ": " + e.what());
  } catch (const Json::exception& e) {
    // A number too large for a double ("1e400") ends the parse outside the parse errors.
    return fail("parse", tr("The file is not valid JSON."), e.what());
  }
}

Result<Json> readFile(const std::filesystem::path& path) {
  auto bytes = quill::readFile(path);
  if (!bytes) return fail(bytes.error());
  auto parsed = parse(*bytes);
  if (!parsed) {
    Error e = parsed.error();
    // Only parse errors get the path prepended; io errors from quill::readFile pass through as
    // they are.
    e.detail = path.string() + " " + e.detail;
    return fail(std::move(e));
  }
  return parsed;
}

Json readObjectOrEmpty(const std::filesystem::path& path) {
  auto parsed = readFile(path);
  // A read error, a parse error and valid JSON of another type, such as an array, all give an
  // empty object, so the caller cannot tell them apart.
  if (!parsed || !parsed->is_object()) return Json::object();
  return std::move(*parsed);
}

std::string dumpPretty(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string dumpCompact(const Json& value) {
  // An indent of -1 selects the one-line form; the other arguments are the same as in dumpPretty.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace quill::json
