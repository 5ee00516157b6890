// The notes server's own JSON: a value whose objects keep insertion order, a reader
// that reports the first fault with its byte offset, and a writer whose bytes are fixed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace velto {

class JSON;
using JSONArray = std::vector<JSON>;

// Members in insertion order; a name appears once. Small objects, the most of any
// document, are searched in order; larger ones keep a hash index for constant-time lookups.
class JSONObject {
 public:
  JSONObject() = default;
  JSONObject(const JSONObject& other);
  JSONObject& operator=(const JSONObject& other);
  JSONObject(JSONObject&&) noexcept = default;
  JSONObject& operator=(JSONObject&&) noexcept = default;

  const std::vector<std::string>& keys() const { return keys_; }
  size_t size() const { return keys_.size(); }
  bool empty() const { return keys_.empty(); }
  bool contains(std::string_view name) const;

  // The member's value, or nullptr when absent. Never inserts.
  const JSON* get(std::string_view name) const;
  const JSON* operator[](std::string_view name) const { return get(name); }

  // Sets or replaces (keeping the place) the member; with no value removes it.
  void setValue(const std::string& name, std::optional<JSON> value);
  void set(const std::string& name, JSON value);
  void remove(std::string_view name);
  // Room for `members` members without growing.
  void reserve(size_t members);

  std::optional<std::string> stringValue(std::string_view name) const;
  // The member's text unless it is empty.
  std::optional<std::string> nonEmptyStringValue(std::string_view name) const;
  std::optional<double> numberValue(std::string_view name) const;
  const JSONArray* arrayValue(std::string_view name) const;
  const JSONObject* objectValue(std::string_view name) const;

  std::vector<std::pair<std::string, JSON>> orderedEntries() const;

  // Equality compares members by name; the order of keys plays no part.
  friend bool operator==(const JSONObject& a, const JSONObject& b);

 private:
  static constexpr size_t kLinearMembers = 8;
  std::optional<size_t> slotOf(std::string_view name) const;

  std::vector<std::string> keys_;
  std::vector<JSON> values_;  // parallel to keys_
  // Only past kLinearMembers members; kept out of line so that every value stays small.
  std::unique_ptr<std::unordered_map<std::string, size_t>> slots_;
};

class JSON {
 public:
  enum class Kind { Bool, Int, Double, String, Array, Object, Null };

  JSON() : value_(nullptr) {}
  JSON(std::nullptr_t) : value_(nullptr) {}
  JSON(bool b) : value_(b) {}
  JSON(int i) : value_(static_cast<int64_t>(i)) {}
  JSON(long i) : value_(static_cast<int64_t>(i)) {}
  JSON(long long i) : value_(static_cast<int64_t>(i)) {}
  JSON(double d) : value_(d) {}
  JSON(const char* s) : value_(std::string(s)) {}
  JSON(std::string s) : value_(std::move(s)) {}
  JSON(std::string_view s) : value_(std::string(s)) {}
  JSON(JSONArray a) : value_(std::move(a)) {}
  JSON(JSONObject o) : value_(std::move(o)) {}

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  bool isBool() const { return kind() == Kind::Bool; }
  bool isInt() const { return kind() == Kind::Int; }
  bool isDouble() const { return kind() == Kind::Double; }
  bool isNumber() const { return isInt() || isDouble(); }
  bool isString() const { return kind() == Kind::String; }
  bool isArray() const { return kind() == Kind::Array; }
  bool isObject() const { return kind() == Kind::Object; }
  bool isNull() const { return kind() == Kind::Null; }

  // Typed views: nullptr when the value is of another case.
  const bool* asBool() const { return std::get_if<bool>(&value_); }
  const int64_t* asInt() const { return std::get_if<int64_t>(&value_); }
  const double* asDouble() const { return std::get_if<double>(&value_); }
  const std::string* asString() const { return std::get_if<std::string>(&value_); }
  const JSONArray* asArray() const { return std::get_if<JSONArray>(&value_); }
  const JSONObject* asObject() const { return std::get_if<JSONObject>(&value_); }
  JSONArray* asArray() { return std::get_if<JSONArray>(&value_); }
  JSONObject* asObject() { return std::get_if<JSONObject>(&value_); }

  bool isTruthy() const;
  // An int, or an integral double below 1e15 in magnitude.
  std::optional<int64_t> intValue() const;
  // The member when this is an object holding that name.
  const JSON* member(std::string_view name) const;

  // Same case and equal payloads; an int never equals a double; NaN equals nothing.
  friend bool operator==(const JSON& a, const JSON& b);

 private:
  std::variant<bool, int64_t, double, std::string, JSONArray, JSONObject, std::nullptr_t> value_;
};

// Defined once JSON is complete: a vector of an incomplete type cannot reserve.
inline void JSONObject::reserve(size_t members) {
  keys_.reserve(members);
  values_.reserve(members);
}

JSONObject makeObject(std::initializer_list<std::pair<std::string, JSON>> members);
JSONObject makeObject(std::vector<std::pair<std::string, JSON>> members);
JSON stringArray(const std::vector<std::string>& texts);

// An int or a double as a double; none for no value or another case.
std::optional<double> numberOf(const JSON* value);

// Deeper documents are refused so that hostile input cannot exhaust the stack.
inline constexpr int kMaxJSONDepth = 512;

struct JSONParseError {
  std::string message;
  const std::string& text() const { return message; }
};

// Either the value or the first fault of the document.
class JSONParseResult {
 public:
  JSONParseResult(JSON v) : result_(std::move(v)) {}
  JSONParseResult(JSONParseError e) : result_(std::move(e)) {}
  bool ok() const { return result_.index() == 0; }
  explicit operator bool() const { return ok(); }
  const JSON& value() const& { return std::get<0>(result_); }
  JSON&& value() && { return std::get<0>(std::move(result_)); }
  const JSONParseError& error() const { return std::get<1>(result_); }

 private:
  std::variant<JSON, JSONParseError> result_;
};

JSONParseResult parseJSON(std::string_view bytes);

// Receives, one by one, the object elements of one array member of a document's top-level
// object, so that a large array is never built as a tree.
class JSONArraySink {
 public:
  virtual ~JSONArraySink() = default;
  // The member begins; a repeated member name starts over, as the last one counts.
  virtual void restart() = 0;
  // One object element: its members in document order, a repeated name repeated. The
  // vector is the reader's; it may be emptied.
  virtual void element(std::vector<std::pair<std::string, JSON>>& members) = 0;
};

// As parseJSON; when the top level is an object, the object elements of its array member
// `streamed` go to `sink` (other elements are dropped) and the member holds an empty
// array. After a fault, what the sink received means nothing.
JSONParseResult parseJSON(std::string_view bytes, std::string_view streamed, JSONArraySink& sink);

// The text of a top-level object member's value as it stands in `document` (for a number
// that the value would not give back digit for digit); none when the document is not
// valid JSON or has no such member.
std::optional<std::string_view> memberText(std::string_view document, std::string_view name);

// Compact without an indent width; never a final line feed.
std::string writeJSON(const JSON& value, std::optional<int> indent = std::nullopt);
std::string writeJSON(const JSONObject& value, std::optional<int> indent = std::nullopt);

// Non-finite doubles have no JSON form; they are written as null so that no reader
// of our output ever meets NaN or Infinity.
std::string numberText(double d);
std::string escapeString(std::string_view text);

// Atomic: a temporary file in the same folder, given its mode before the rename. A symbolic
// link at `path` is kept and its target replaced. Throws std::filesystem::filesystem_error.
void writeJSONFile(const std::filesystem::path& path, int indent, std::optional<mode_t> mode,
                   const JSON& value);

// Removes the temporaries that killed writers left in `folder` for targets of one kind:
// those whose process is gone, and any older than an hour (a pid may have been reused).
// writeJSONFile does it for its own target; a writer whose targets each get written once
// (a job's record) calls it for the whole kind. Failures are ignored.
void removeStaleTemporaries(const std::filesystem::path& folder,
                            const std::function<bool(std::string_view target)>& ofKind);

}  // namespace velto
