/*
 * Implements the JSON value model. JSONObject keeps members in insertion order in parallel key and
 * value vectors, and builds a name-to-slot hash map once it grows past kLinearMembers. Reader is a
 * recursive-descent parser that throws Fault at the first error; parseJSON and memberText turn
 * that into an error result or none, and a sink can take the elements of one top-level array
 * member instead of the tree. writeValue and writeObject print compactly or indented, and
 * writeJSONFile replaces a file through a uniquely named temporary renamed into place.
 */
#include "json/Json.h"

#include "base/Descriptors.h"
#include "base/TextNorm.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <system_error>

namespace velto {

// ---- JSONObject ----

JSONObject::JSONObject(const JSONObject& other)
    : keys_(other.keys_),
      values_(other.values_),
      slots_(other.slots_ ? std::make_unique<std::unordered_map<std::string, size_t>>(*other.slots_)
                          : nullptr) {}

// Builds a full copy through the copy constructor, which also duplicates the slot map, then
// assigns that temporary. The self check only skips a needless copy.
JSONObject& JSONObject::operator=(const JSONObject& other) {
  if (this != &other) *this = JSONObject(other);
  return *this;
}

// Without a slot map, lookup is a linear scan of keys_ in order; this is the path for objects that
// never grew past kLinearMembers. With the map, the name is copied into a std::string because the
// map is keyed by std::string.
std::optional<size_t> JSONObject::slotOf(std::string_view name) const {
  if (!slots_) {
    for (size_t i = 0; i < keys_.size(); ++i) {
      if (keys_[i] == name) return i;
    }
    return std::nullopt;
  }
  auto it = slots_->find(std::string(name));
  if (it == slots_->end()) return std::nullopt;
  return it->second;
}

bool JSONObject::contains(std::string_view name) const { return slotOf(name).has_value(); }

const JSON* JSONObject::get(std::string_view name) const {
  auto slot = slotOf(name);
  return slot ? &values_[*slot] : nullptr;
}

void JSONObject::setValue(const std::string& name, std::optional<JSON> value) {
  if (value) {
    set(name, std::move(*value));
  } else {
    remove(name);
  }
}

// Replacing an existing name keeps its position, and a new name is appended, so keys stay in
// first-insertion order. When the count first exceeds kLinearMembers, the map is built from all
// keys; after that, each new key is added to it.
void JSONObject::set(const std::string& name, JSON value) {
  if (auto slot = slotOf(name)) {
    values_[*slot] = std::move(value);
    return;
  }
  keys_.push_back(name);
  values_.push_back(std::move(value));
  if (slots_) {
    slots_->emplace(name, keys_.size() - 1);
  } else if (keys_.size() > kLinearMembers) {
    slots_ = std::make_unique<std::unordered_map<std::string, size_t>>();
    for (size_t i = 0; i < keys_.size(); ++i) slots_->emplace(keys_[i], i);
  }
}

// Erasing shifts every later member down by one, so each map slot above the removed one is
// decremented to stay aligned with keys_ and values_. For example, removing b from a, b, c moves c
// from slot 2 to slot 1.
void JSONObject::remove(std::string_view name) {
  auto found = slotOf(name);
  if (!found) return;
  const size_t slot = *found;
  keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(slot));
  values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(slot));
  if (!slots_) return;
  slots_->erase(std::string(name));
  for (auto& [k, s] : *slots_) {
    if (s > slot) --s;
  }
}

// An empty string is treated like a missing member, and so is a non-string value, through
// stringValue.
std::optional<std::string> JSONObject::nonEmptyStringValue(std::string_view name) const {
  std::optional<std::string> text = stringValue(name);
  if (text && text->empty()) return std::nullopt;
  return text;
}

std::optional<std::string> JSONObject::stringValue(std::string_view name) const {
  const JSON* v = get(name);
  if (v && v->isString()) return *v->asString();
  return std::nullopt;
}

std::optional<double> JSONObject::numberValue(std::string_view name) const {
  return numberOf(get(name));
}

// Int values widen to double, so magnitudes beyond 2^53 can lose precision. Every other kind, and
// a null pointer, gives none.
std::optional<double> numberOf(const JSON* value) {
  if (value == nullptr) return std::nullopt;
  if (const int64_t* i = value->asInt()) return static_cast<double>(*i);
  if (const double* d = value->asDouble()) return *d;
  return std::nullopt;
}

const JSONArray* JSONObject::arrayValue(std::string_view name) const {
  const JSON* v = get(name);
  return v ? v->asArray() : nullptr;
}

const JSONObject* JSONObject::objectValue(std::string_view name) const {
  const JSON* v = get(name);
  return v ? v->asObject() : nullptr;
}

std::vector<std::pair<std::string, JSON>> JSONObject::orderedEntries() const {
  std::vector<std::pair<std::string, JSON>> out;
  out.reserve(keys_.size());
  for (size_t i = 0; i < keys_.size(); ++i) out.emplace_back(keys_[i], values_[i]);
  return out;
}

// The comparison ignores member order: the counts must match and each member of a must be found by
// name in b with an equal value, so {"x":1,"y":2} equals {"y":2,"x":1}.
bool operator==(const JSONObject& a, const JSONObject& b) {
  if (a.keys_.size() != b.keys_.size()) return false;
  for (size_t i = 0; i < a.keys_.size(); ++i) {
    const JSON* other = b.get(a.keys_[i]);
    if (!other || !(a.values_[i] == *other)) return false;
  }
  return true;
}

// A repeated name overwrites the earlier value but keeps the earlier position, as set does.
JSONObject makeObject(std::initializer_list<std::pair<std::string, JSON>> members) {
  JSONObject o;
  o.reserve(members.size());
  for (const auto& [k, v] : members) o.set(k, v);
  return o;
}

JSONObject makeObject(std::vector<std::pair<std::string, JSON>> members) {
  JSONObject o;
  o.reserve(members.size());
  for (auto& [k, v] : members) o.set(k, std::move(v));
  return o;
}

JSON stringArray(const std::vector<std::string>& texts) {
  JSONArray a;
  a.reserve(texts.size());
  for (const auto& t : texts) a.emplace_back(t);
  return JSON(std::move(a));
}

// ---- JSON ----

bool JSON::isTruthy() const {
  // False, zero, the empty string, an empty array or object, and null are falsy; everything else
  // is truthy.
  switch (kind()) {
    case Kind::Bool:
      return *asBool();
    case Kind::Int:
      return *asInt() != 0;
    case Kind::Double:
      return *asDouble() != 0.0;  // NaN compares unequal: true
    case Kind::String:
      return !asString()->empty();
    case Kind::Array:
      return !asArray()->empty();
    case Kind::Object:
      return !asObject()->empty();
    case Kind::Null:
      return false;
  }
  return false;
}

// A double counts as an integer only when it is finite, whole and below 1e15 in magnitude, which
// keeps it within the exact range of both double and int64_t. So 3.0 gives 3, while 3.5 and 1e15
// give none.
std::optional<int64_t> JSON::intValue() const {
  if (isInt()) return *asInt();
  if (isDouble()) {
    double d = *asDouble();
    if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 1e15) {
      return static_cast<int64_t>(d);
    }
  }
  return std::nullopt;
}

const JSON* JSON::member(std::string_view name) const {
  const JSONObject* o = asObject();
  return o ? o->get(name) : nullptr;
}

// Int and Double are different kinds, so 1 and 1.0 compare unequal, and a Double NaN is unequal to
// itself.
bool operator==(const JSON& a, const JSON& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case JSON::Kind::Bool:
      return *a.asBool() == *b.asBool();
    case JSON::Kind::Int:
      return *a.asInt() == *b.asInt();
    case JSON::Kind::Double:
      return *a.asDouble() == *b.asDouble();
    case JSON::Kind::String:
      return *a.asString() == *b.asString();
    case JSON::Kind::Array:
      return *a.asArray() == *b.asArray();
    case JSON::Kind::Object:
      return *a.asObject() == *b.asObject();
    case JSON::Kind::Null:
      return true;
  }
  return false;
}

namespace {

// Encodes a code point as one to four UTF-8 bytes, chosen by range. For example, 0xE9 is below
// 0x800, which gives 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29). unicodeEscape passes at most 0x10FFFF
// and replaces lone surrogates before calling.
void appendUTF8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The parser's only error channel. It is thrown from anywhere in the recursion and caught by
// parseJSON or memberText, and its message carries a byte offset.
struct Fault {
  std::string message;
};

// Holds a view of the input and a cursor, pos_. Each routine starts with pos_ at its first byte
// and leaves it just past what it read. The input must outlive the Reader, since the recorded
// member texts are views into it.
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}
  Reader(std::string_view s, std::string_view streamed, JSONArraySink& sink)
      : s_(s), streamed_(streamed), sink_(&sink) {}

  // Each member of a top-level object with its value's text, in document order.
  void recordTopMembers(std::vector<std::pair<std::string, std::string_view>>* members) {
    topMembers_ = members;
  }

  // The input must hold exactly one value, with only whitespace around it; "{} x" fails with
  // trailing characters at byte 3.
  JSON document() {
    skipWhitespace();
    JSON v = value(0);
    skipWhitespace();
    if (pos_ != s_.size()) throw Fault{"trailing characters at byte " + std::to_string(pos_)};
    return v;
  }

 private:
  [[noreturn]] void fail(const std::string& what, size_t at) {
    throw Fault{what + " at byte " + std::to_string(at)};
  }
  bool atEnd() const { return pos_ >= s_.size(); }
  // Valid only when not atEnd(); every caller checks this first.
  char peek() const { return s_[pos_]; }
  void skipWhitespace() {
    while (!atEnd()) {
      char c = peek();
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }

  // depth counts nesting, with the outermost array or object at depth 1. Any byte not dispatched
  // here, such as a stray '}' or a letter, goes to number(), which reports an unexpected
  // character.
  JSON value(int depth) {
    if (atEnd()) fail("unexpected end", pos_);
    switch (peek()) {
      case '"':
        return JSON(string());
      case '[':
        return array(depth + 1);
      case '{':
        return object(depth + 1);
      case 't':
        literal("true");
        return JSON(true);
      case 'f':
        literal("false");
        return JSON(false);
      case 'n':
        literal("null");
        return JSON(nullptr);
      default:
        return number();
    }
  }

  // Caps recursion, so deeply nested input fails with a Fault instead of exhausting the stack.
  void checkDepth(int depth) {
    if (depth > kMaxJSONDepth) {
      fail("nesting deeper than " + std::to_string(kMaxJSONDepth) + " levels", pos_);
    }
  }

  // substr clamps at the end of the input, so a truncated "tru" compares unequal and fails instead
  // of reading past the input.
  void literal(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) fail("expected " + std::string(word), pos_);
    pos_ += word.size();
  }

  // The members of the object at pos_: for each, `member(name)` with pos_ at its value,
  // which it reads.
  template <class Member>
  void members(int depth, Member member) {
    // pos_ is at '{'. An empty "{}" or "{ }" returns at once, while a trailing comma, as in
    // {"a":1,}, fails with expected a key, because each comma must be followed by a string.
    checkDepth(depth);
    ++pos_;
    skipWhitespace();
    if (!atEnd() && peek() == '}') {
      ++pos_;
      return;
    }
    for (;;) {
      skipWhitespace();
      if (atEnd() || peek() != '"') fail("expected a key", pos_);
      std::string name = string();
      skipWhitespace();
      if (atEnd() || peek() != ':') fail("expected :", pos_);
      ++pos_;
      skipWhitespace();
      member(std::move(name));
      skipWhitespace();
      if (atEnd()) fail("unexpected end in object", pos_);
      char c = peek();
      if (c == ',') {
        ++pos_;
        continue;
      }
      if (c == '}') {
        ++pos_;
        return;
      }
      fail("expected , or }", pos_);
    }
  }

  // The elements of the array at pos_: for each, `element()` with pos_ at it, which reads it.
  template <class Element>
  void elements(int depth, Element element) {
    // A trailing comma, as in [1,], fails here: after the comma, ']' reaches value(), which sends
    // it to number() as an unexpected character.
    checkDepth(depth);
    ++pos_;
    skipWhitespace();
    if (!atEnd() && peek() == ']') {
      ++pos_;
      return;
    }
    for (;;) {
      skipWhitespace();
      if (atEnd()) fail("unexpected end", pos_);
      element();
      skipWhitespace();
      if (atEnd()) fail("unexpected end in array", pos_);
      char c = peek();
      if (c == ',') {
        ++pos_;
        continue;
      }
      if (c == ']') {
        ++pos_;
        return;
      }
      fail("expected , or ]", pos_);
    }
  }

  // Only members of the outermost object (depth 1) can be streamed or recorded. The sink is
  // restarted each time the streamed name appears, including a repeat. A streamed member whose
  // value is not an array is parsed and stored as usual.
  JSON object(int depth) {
    JSONObject o;
    members(depth, [&](std::string name) {
      const size_t valueStart = pos_;
      if (depth == 1 && sink_ && name == streamed_) {
        sink_->restart();
        o.set(name, !atEnd() && peek() == '[' ? streamArray(depth + 1) : value(depth));
      } else {
        o.set(name, value(depth));
      }
      // The recorded text runs from the value's first byte to just past its end, without the
      // surrounding whitespace; for {"a": [1, 2] } it is "[1, 2]".
      if (depth == 1 && topMembers_)
        topMembers_->emplace_back(name, s_.substr(valueStart, pos_ - valueStart));
    });
    return JSON(std::move(o));
  }

  JSON array(int depth) {
    JSONArray a;
    elements(depth, [&] { a.push_back(value(depth)); });
    return JSON(std::move(a));
  }

  // The array member the sink takes: its object elements go there as member lists, with
  // the syntax and limits of array() and object().
  JSON streamArray(int depth) {
    // Elements that are not objects are parsed only to check their syntax, then dropped. members_
    // is cleared and refilled for each object element before it is handed to the sink. The member
    // itself is stored as an empty array.
    elements(depth, [&] {
      if (peek() != '{') {
        value(depth);
        return;
      }
      members_.clear();
      members(depth + 1,
              [&](std::string name) { members_.emplace_back(std::move(name), value(depth + 1)); });
      sink_->element(members_);
    });
    return JSON(JSONArray{});
  }

  // -1 marks a byte that is not a hex digit.
  static int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Position is just after "\u"; reads four hex digits.
  uint32_t codeUnit() {
    if (s_.size() - pos_ < 4) fail("bad \\u escape", pos_);
    uint32_t unit = 0;
    for (size_t k = 0; k < 4; ++k) {
      int d = hexDigit(s_[pos_ + k]);
      if (d < 0) fail("bad \\u escape", pos_);
      unit = unit * 16 + static_cast<uint32_t>(d);
    }
    pos_ += 4;
    return unit;
  }

  void unicodeEscape(std::string& buf) {
    uint32_t unit = codeUnit();
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (s_.size() - pos_ >= 6 && s_[pos_] == '\\' && s_[pos_ + 1] == 'u') {
        bool allHex = true;
        uint32_t low = 0;
        for (size_t k = 2; k < 6; ++k) {
          int d = hexDigit(s_[pos_ + k]);
          if (d < 0) {
            allHex = false;
            break;
          }
          low = low * 16 + static_cast<uint32_t>(d);
        }
        if (allHex && low >= 0xDC00 && low <= 0xDFFF) {
          pos_ += 6;
          appendUTF8(buf, 0x10000 + (unit - 0xD800) * 0x400 + (low - 0xDC00));
          return;
        }
      }
      appendUTF8(buf, 0xFFFD);
      return;
    }
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      appendUTF8(buf, 0xFFFD);
      return;
    }
    appendUTF8(buf, unit);
  }

  // pos_ is at the opening quote. Unescaped runs are copied in bulk, and the decoded bytes pass
  // through validUtf8 before they are returned.
  std::string string() {
    ++pos_;
    std::string buf;
    for (;;) {
      // Copy the plain run in one step.
      size_t start = pos_;
      while (pos_ < s_.size() && s_[pos_] != '"' && s_[pos_] != '\\') ++pos_;
      buf.append(s_.substr(start, pos_ - start));
      // An unterminated string reports the input length as its offset.
      if (atEnd()) fail("unterminated string", s_.size());
      if (peek() == '"') {
        ++pos_;
        return validUtf8(buf);
      }
      ++pos_;  // backslash
      if (atEnd()) fail("unterminated string", s_.size());
      char e = peek();
      ++pos_;
      switch (e) {
        case '"':
          buf.push_back('"');
          break;
        case '\\':
          buf.push_back('\\');
          break;
        case '/':
          buf.push_back('/');
          break;
        case 'b':
          buf.push_back('\b');
          break;
        case 'f':
          buf.push_back('\f');
          break;
        case 'n':
          buf.push_back('\n');
          break;
        case 'r':
          buf.push_back('\r');
          break;
        case 't':
          buf.push_back('\t');
          break;
        case 'u':
          unicodeEscape(buf);
          break;
        default:
          // Any other escape letter, such as \x, fails with an offset just past that letter.
          fail("bad escape", pos_);
      }
    }
  }

  // Gathers every character a number may contain without checking their order; from_chars checks
  // it later, so "1-2" is gathered whole and then refused.
  static bool numberByte(char c) {
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
  }

  // An optional '-' followed only by digits is read as an int64 when it fits, so "-12" gives Int
  // -12. Input with '.', 'e' or a sign inside, or an integer too large for int64 such as
  // 9223372036854775808, falls through to a double.
  JSON number() {
    size_t start = pos_;
    if (peek() == '-') ++pos_;
    size_t runStart = pos_;
    while (!atEnd() && numberByte(peek())) ++pos_;
    if (pos_ == start) fail("unexpected character", start);
    std::string_view text = s_.substr(start, pos_ - start);
    std::string_view run = s_.substr(runStart, pos_ - runStart);
    bool digitsOnly = !run.empty();
    for (char c : run) digitsOnly = digitsOnly && c >= '0' && c <= '9';
    if (digitsOnly) {
      int64_t i = 0;
      auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), i);
      if (ec == std::errc() && p == text.data() + text.size()) return JSON(i);
    }
    // from_chars takes no leading '+'; one is allowed when a digit or point follows.
    std::string_view body = text;
    // "+5" is read as the double 5.0, while "+", "+-5" and "++5" are refused.
    if (!body.empty() && body[0] == '+') {
      body.remove_prefix(1);
      if (body.empty() || body[0] == '-' || body[0] == '+')
        fail("bad number " + std::string(text), pos_);
    }
    double d = 0;
    auto [p, ec] =
        std::from_chars(body.data(), body.data() + body.size(), d, std::chars_format::general);
    // Out of range (1e999, 1e-999) is refused rather than read as infinity.
    if (ec != std::errc() || p != body.data() + body.size() || !std::isfinite(d)) {
      fail("bad number " + std::string(text), pos_);
    }
    return JSON(d);
  }

  std::string_view s_;
  size_t pos_ = 0;
  std::string_view streamed_;
  JSONArraySink* sink_ = nullptr;
  std::vector<std::pair<std::string, JSON>> members_;
  std::vector<std::pair<std::string, std::string_view>>* topMembers_ = nullptr;
};

// Declared ahead because writeObject and writeValue call each other.
void writeValue(std::string& out, const JSON& v, std::optional<int> indent, int level);

// With no indent, nothing is written, which gives compact output; with indent n, a newline and
// n*level spaces are written.
void newline(std::string& out, std::optional<int> indent, int level) {
  if (!indent) return;
  out.push_back('\n');
  out.append(static_cast<size_t>(*indent) * static_cast<size_t>(level), ' ');
}

// Members are written in keys() order. Compact output gives {"a":1}, and indent 2 gives a newline,
// two spaces, "a": 1, a newline and }.
void writeObject(std::string& out, const JSONObject& o, std::optional<int> indent, int level) {
  if (o.empty()) {
    out += "{}";
    return;
  }
  out.push_back('{');
  bool first = true;
  for (const std::string& k : o.keys()) {
    if (!first) out.push_back(',');
    first = false;
    newline(out, indent, level + 1);
    out += escapeString(k);
    out += indent ? ": " : ":";
    writeValue(out, *o.get(k), indent, level + 1);
  }
  newline(out, indent, level);
  out.push_back('}');
}

void writeValue(std::string& out, const JSON& v, std::optional<int> indent, int level) {
  switch (v.kind()) {
    case JSON::Kind::Bool:
      out += *v.asBool() ? "true" : "false";
      break;
    case JSON::Kind::Int:
      out += std::to_string(*v.asInt());
      break;
    case JSON::Kind::Double:
      // Doubles go through numberText, so 2.0 stays "2.0" and reads back as a Double, while NaN
      // and the infinities print as null.
      out += numberText(*v.asDouble());
      break;
    case JSON::Kind::String:
      out += escapeString(*v.asString());
      break;
    case JSON::Kind::Null:
      out += "null";
      break;
    case JSON::Kind::Object:
      writeObject(out, *v.asObject(), indent, level);
      break;
    case JSON::Kind::Array: {
      const JSONArray& a = *v.asArray();
      if (a.empty()) {
        out += "[]";
        break;
      }
      out.push_back('[');
      for (size_t i = 0; i < a.size(); ++i) {
        if (i) out.push_back(',');
        newline(out, indent, level + 1);
        writeValue(out, a[i], indent, level + 1);
      }
      newline(out, indent, level);
      out.push_back(']');
      break;
    }
  }
}

}  // namespace

// Only a Fault becomes a JSONParseError; other exceptions, such as std::bad_alloc, propagate.
JSONParseResult parseJSON(std::string_view bytes) {
  try {
    return JSONParseResult(Reader(bytes).document());
  } catch (Fault& f) {
    return JSONParseResult(JSONParseError{std::move(f.message)});
  }
}

JSONParseResult parseJSON(std::string_view bytes, std::string_view streamed, JSONArraySink& sink) {
  try {
    return JSONParseResult(Reader(bytes, streamed, sink).document());
  } catch (Fault& f) {
    return JSONParseResult(JSONParseError{std::move(f.message)});
  }
}

// Gives the raw text of a top-level member's value, as a view into `document`, only when the whole
// document parses. A document that is not an object records no members, so it gives none.
std::optional<std::string_view> memberText(std::string_view document, std::string_view name) {
  std::vector<std::pair<std::string, std::string_view>> members;
  Reader reader(document);
  reader.recordTopMembers(&members);
  try {
    reader.document();
  } catch (Fault&) {
    return std::nullopt;
  }
  // A repeated name keeps its last value, as the parsed object does.
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (it->first == name) return it->second;
  }
  return std::nullopt;
}

std::string writeJSON(const JSON& value, std::optional<int> indent) {
  std::string out;
  writeValue(out, value, indent, 0);
  return out;
}

std::string writeJSON(const JSONObject& value, std::optional<int> indent) {
  std::string out;
  writeObject(out, value, indent, 0);
  return out;
}

// Examples: 1234.5 prints as "1.2345e+03", which gives digits 12345 and exp10 3, so "1234.5".
// 0.001 prints as "1e-03", so "0.001". 1e20 gives "1e+20", and 1.5e-7 gives "1.5e-07".
std::string numberText(double d) {
  if (!std::isfinite(d)) return "null";
  if (d == 0) return std::signbit(d) ? "-0.0" : "0.0";
  // Shortest round-trip digits, read off the scientific form "d.ddde±XX".
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  bool negative = sci[0] == '-';
  if (negative) sci.erase(0, 1);
  size_t e = sci.find('e');
  std::string digits = sci.substr(0, e);
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  int exp10 = std::stoi(sci.substr(e + 1));  // value = d1.d2... x 10^exp10
  std::string out = negative ? "-" : "";
  // Exponents below -4 or from 16 up use exponent form, with at least two exponent digits.
  if (exp10 < -4 || exp10 >= 16) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += exp10 < 0 ? '-' : '+';
    int mag = exp10 < 0 ? -exp10 : exp10;
    if (mag < 10) out += '0';
    out += std::to_string(mag);
    return out;
  }
  // exp10 -3 adds two zeros after "0.", so digits 1 become "0.001".
  if (exp10 < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exp10 - 1), '0');
    out += digits;
    return out;
  }
  // For 100 ("1e+02"), intDigits is 3, so "1" is padded to "100" and ".0" is added, which keeps
  // the text a double.
  size_t intDigits = static_cast<size_t>(exp10) + 1;
  if (digits.size() <= intDigits) {
    out += digits;
    out.append(intDigits - digits.size(), '0');
    out += ".0";
  } else {
    out += digits.substr(0, intDigits);
    out += '.';
    out += digits.substr(intDigits);
  }
  return out;
}

std::string escapeString(std::string_view text) {
  std::string clean = validUtf8(text);
  std::string out;
  out.reserve(clean.size() + 2);
  out.push_back('"');
  for (char ch : clean) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case 0x08:
        out += "\\b";
        break;
      case 0x09:
        out += "\\t";
        break;
      case 0x0A:
        out += "\\n";
        break;
      case 0x0C:
        out += "\\f";
        break;
      case 0x0D:
        out += "\\r";
        break;
      default:
        if (c < 0x20) {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\u%04x", c);
          out += esc;
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
  return out;
}

namespace {

// A temporary of `path` is "." + its name + ".tmp-<pid>-<n>-<random>".
std::string temporaryPrefix(const std::filesystem::path& path) {
  return "." + path.filename().string() + ".tmp-";
}

// The pid that wrote a temporary, or none for a name of another form.
std::optional<pid_t> temporaryOwner(std::string_view name, std::string_view prefix) {
  // For the prefix ".a.json.tmp-", the name ".a.json.tmp-123-4-5" gives 123. Names without digits
  // after the prefix, or with digits not followed by '-', give none.
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  pid_t pid = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (ec != std::errc() || end == name.data() || end == name.data() + name.size() || *end != '-')
    return std::nullopt;
  return pid;
}

// The file a write to `path` lands in: a symbolic link in its place (a word list kept
// with the user's dotfiles) is followed, so the link stays and its target is replaced.
std::filesystem::path writeTarget(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  // Follows at most 40 links, and a relative link target resolves against the link's own folder. A
  // name that is not a link, or is missing, ends the walk, so a dangling link's missing target is
  // where the file gets created.
  fs::path at = path;
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(at, ec)) || ec) return at;
    fs::path next = fs::read_symlink(at, ec);
    if (ec) return at;
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
  throw fs::filesystem_error("too many levels of symbolic links", path,
                             std::error_code(ELOOP, std::generic_category()));
}

}  // namespace

// Removes leftover temporaries in `folder` whose target name ofKind accepts. This process's own
// temporaries are kept, since a write may be in progress. Another process's temporary goes when
// its pid no longer exists (kill with signal 0 fails with ESRCH) or when it was last written over
// an hour ago. Errors are ignored, and a folder that cannot be listed is skipped.
void removeStaleTemporaries(const std::filesystem::path& folder,
                            const std::function<bool(std::string_view target)>& ofKind) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec);
  if (ec) return;
  const auto now = fs::file_time_type::clock::now();
  for (const fs::directory_entry& entry : it) {
    const std::string name = entry.path().filename().string();
    // "." + target + ".tmp-<pid>-<n>-<random>"
    const size_t tmp = name.rfind(".tmp-");
    // The name must start with '.' and have a non-empty target before the last ".tmp-". For
    // ".notes.json.tmp-12-0-99", tmp is 11 and the target is "notes.json".
    if (name.size() < 2 || name[0] != '.' || tmp == std::string::npos || tmp < 2) continue;
    const std::string_view target = std::string_view(name).substr(1, tmp - 1);
    if (!ofKind(target)) continue;
    const std::optional<pid_t> owner = temporaryOwner(name, "." + std::string(target) + ".tmp-");
    if (!owner || *owner == ::getpid()) continue;
    // A pid of 0 or below counts as gone. A kill failure other than ESRCH, such as EPERM, means
    // the process exists, so its file is kept unless it is old.
    const bool gone = *owner <= 0 || (::kill(*owner, 0) != 0 && errno == ESRCH);
    std::error_code timeError;
    const auto written = fs::last_write_time(entry.path(), timeError);
    const bool old = !timeError && now - written > std::chrono::hours(1);
    if (gone || old) fs::remove(entry.path(), timeError);
  }
}

// Resolves links, creates the folder, serializes the value, clears stale temporaries of this name,
// writes a fresh O_EXCL temporary in the same folder, fsyncs and closes it, and renames it over
// the target. Because the rename stays within one folder, readers see either the whole old file or
// the whole new one. Each failure after the temporary exists unlinks it and throws
// filesystem_error.
void writeJSONFile(const std::filesystem::path& given, int indent, std::optional<mode_t> mode,
                   const JSON& value) {
  namespace fs = std::filesystem;
  const fs::path path = writeTarget(given);
  fs::path folder = path.parent_path();
  if (!folder.empty()) fs::create_directories(folder);
  std::string bytes = writeJSON(value, indent);
  const std::string name = path.filename().string();
  removeStaleTemporaries(folder, [&](std::string_view target) { return target == name; });

  // Each name combines the pid, a process-wide counter and a random number. Up to 16 names are
  // tried on EEXIST; any other open error stops at once.
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  fs::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = folder / (temporaryPrefix(path) + std::to_string(getpid()) + "-" +
                     std::to_string(counter++) + "-" + std::to_string(rd()));
    // 0666 lets the umask decide, as for any newly created file.
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    // temp holds the last name tried, and errno comes from its open.
    throw fs::filesystem_error("could not create a temporary file", temp,
                               std::error_code(errno, std::generic_category()));
  }
  // errno is saved before close and unlink, which may overwrite it.
  auto failWith = [&](const char* what) {
    int err = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    throw fs::filesystem_error(what, path, std::error_code(err, std::generic_category()));
  };
  // The mode is set before the rename so the target never shows wider bits.
  if (mode && ::fchmod(fd, *mode) != 0) failWith("could not set the file mode");
  if (const int err = writeAll(fd, bytes); err != 0) {
    errno = err;
    failWith("could not write the file");
  }
  if (::fsync(fd) != 0) failWith("could not write the file");
  // close is checked as well, because a write error can surface only at close. The descriptor is
  // not closed again on this path.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    throw fs::filesystem_error("could not write the file", path,
                               std::error_code(err, std::generic_category()));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    throw fs::filesystem_error("could not move the file into place", path,
                               std::error_code(err, std::generic_category()));
  }
}

}  // namespace velto
