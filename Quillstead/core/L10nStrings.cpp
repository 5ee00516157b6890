/*
 * Parses the text formats the localisation reads: Apple-style strings tables, C++ string literals
 * in source text, and the printf-like patterns that values are filled into. parseStrings turns the
 * input into UTF-8 and hands it to StringsReader, a cursor that reads key, "=", value and ";" and
 * skips comments. scanKeys and scanCountedKeys share scanCalls, which finds each tr call, decodes
 * its leading literals with cppLiteral and keeps the rest of the arguments so that passesCount can
 * look for a Count. Both escape decoders use controlEscape, hexValue, readHex and appendUtf8,
 * while format stands apart from them.
 */
#include "core/L10n.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <string>

// The texts of the localisation: the strings tables, the keys in C++ source and the patterns
// their values go into.
namespace quill::L10n {

namespace {

// Appends the code point as UTF-8.
void appendUtf8(std::string& out, char32_t c) {
  char buffer[6];
  // g_unichar_to_utf8 writes at most six bytes and returns how many it wrote, so the buffer needs
  // no terminator.
  const int n = g_unichar_to_utf8(static_cast<gunichar>(c), buffer);
  out.append(buffer, static_cast<std::size_t>(n));
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads `count` hex digits at `at`; -1 when they are not all there.
long readHex(std::string_view text, std::size_t at, std::size_t count) {
  // The bounds test comes first, so an escape cut off at the end of the text is rejected without
  // reading past it. "00e9" gives 233.
  if (at + count > text.size()) return -1;
  long value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    const int digit = hexValue(text[i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// What a one-letter escape stands for: \n, \t and \r in C++ and strings tables alike, and in
// strings tables also \a, \b, \f and \v; none for any other letter.
std::optional<char> controlEscape(char e, bool stringsTable) {
  constexpr std::string_view letters = "ntrabfv";
  constexpr std::string_view meanings = "\n\t\r\a\b\f\v";
  const std::size_t at = letters.find(e);
  // The C++ path accepts only the first three letters; for a, b, f and v it gives none.
  if (at == std::string_view::npos || (!stringsTable && at >= 3)) return std::nullopt;
  return meanings[at];
}

class StringsReader {
 public:
  explicit StringsReader(std::string_view text) : text_(text) {}

  // insert_or_assign lets a repeated key keep its last value. Empty or comment-only text gives an
  // empty table, and any error ends the read without returning entries.
  Result<std::map<std::string, std::string>> read() {
    std::map<std::string, std::string> entries;
    while (true) {
      if (!skipSpace()) return error("unterminated comment");
      if (at_ >= text_.size()) return entries;
      std::size_t start = at_;
      auto key = token();
      if (!key) return error("expected a key", start);
      if (!skipSpace()) return error("unterminated comment");
      // A key followed directly by ";" is its own translation.
      if (peek() == ';') {
        ++at_;
        entries.insert_or_assign(*key, *key);
        continue;
      }
      if (peek() != '=') return error("expected \"=\"");
      ++at_;
      if (!skipSpace()) return error("unterminated comment");
      start = at_;
      auto value = token();
      if (!value) return error("expected a value", start);
      if (!skipSpace()) return error("unterminated comment");
      if (peek() != ';') return error("expected \";\"");
      ++at_;
      entries.insert_or_assign(std::move(*key), std::move(*value));
    }
  }

 private:
  char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }

  // `where` defaults to the reading position; a bad token is reported where it starts.
  tl::unexpected<Error> error(const std::string& why, std::size_t where = SIZE_MAX) const {
    if (where == SIZE_MAX) where = at_;
    std::size_t line = 1;
    // Lines are counted from 1 by the newlines before the error position.
    for (std::size_t i = 0; i < where && i < text_.size(); ++i) line += text_[i] == '\n';
    return fail("parse", "", "line " + std::to_string(line) + ": " + why);
  }

  // False on an unterminated block comment.
  bool skipSpace() {
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (std::isspace(static_cast<unsigned char>(c))) {
        ++at_;
      } else if (text_.substr(at_, 2) == "//") {
        while (at_ < text_.size() && text_[at_] != '\n') ++at_;
      } else if (text_.substr(at_, 2) == "/*") {
        const auto end = text_.find("*/", at_ + 2);
        // An unclosed block comment stops the whole read.
        if (end == std::string_view::npos) return false;
        at_ = end + 2;
      } else {
        break;
      }
    }
    return true;
  }

  std::optional<std::string> token() {
    if (peek() == '"') return quoted();
    std::string out;
    while (at_ < text_.size()) {
      const char c = text_[at_];
      // An unquoted token may hold letters, digits and _ . $ : / -, so a key such as menu.file
      // needs no quotes. Any other byte ends the token, and an empty token is an error.
      if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '$' ||
          c == ':' || c == '/' || c == '-') {
        out.push_back(c);
        ++at_;
      } else {
        break;
      }
    }
    if (out.empty()) return std::nullopt;
    return out;
  }

  std::optional<std::string> quoted() {
    // at_ starts on the opening quote; reaching the end of the text before the closing quote gives
    // none.
    ++at_;
    std::string out;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '"') return out;
      if (c != '\\')
        out.push_back(c);
      else if (!escape(out))
        return std::nullopt;
    }
    return std::nullopt;
  }

  // Appends what the escape after a backslash stands for; false when it is cut short.
  bool escape(std::string& out) {
    if (at_ >= text_.size()) return false;
    const char e = text_[at_++];
    if (const auto control = controlEscape(e, true)) {
      out.push_back(*control);
      return true;
    }
    switch (e) {
      case 'u':
      case 'U': {
        long unit = readHex(text_, at_, 4);
        if (unit < 0) return false;
        at_ += 4;
        char32_t code = static_cast<char32_t>(unit);
        // A surrogate pair spelled as two escapes.
        if (unit >= 0xD800 && unit <= 0xDBFF && text_.substr(at_, 2).size() == 2 &&
            text_[at_] == '\\' && (text_[at_ + 1] == 'U' || text_[at_ + 1] == 'u')) {
          const long low = readHex(text_, at_ + 2, 4);
          if (low >= 0xDC00 && low <= 0xDFFF) {
            code = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                   (static_cast<char32_t>(low) - 0xDC00);
            at_ += 6;
          }
        }
        appendUtf8(out, code);
        break;
      }
      default:
        // Up to three octal digits in all: \101 gives 65. The value is written as the UTF-8 of
        // that code point, so values from 128 to 511 take two bytes.
        if (e >= '0' && e <= '7') {
          int value = e - '0';
          for (int i = 0; i < 2 && at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '7';
               ++i) {
            value = value * 8 + (text_[at_++] - '0');
          }
          appendUtf8(out, static_cast<char32_t>(value));
        } else {
          out.push_back(e);  // \" \\ \' and any other character stand for themselves
        }
    }
    return true;
  }

  std::string_view text_;
  // The offset of the next unread byte; every reading method moves it forward, and error counts
  // lines up to it.
  std::size_t at_ = 0;
};

// Reads one C++ string literal at `at` (which is on the opening quote); none when malformed.
std::optional<std::string> cppLiteral(std::string_view text, std::size_t& at) {
  std::string out;
  ++at;
  while (at < text.size()) {
    const char c = text[at++];
    if (c == '"') return out;
    // A raw newline makes the literal malformed, because a C++ string literal cannot span lines.
    if (c == '\n') return std::nullopt;
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (at >= text.size()) return std::nullopt;
    const char e = text[at++];
    if (const auto control = controlEscape(e, false)) {
      out.push_back(*control);
      continue;
    }
    switch (e) {
      case 'x': {
        long value = 0;
        std::size_t digits = 0;
        // \x takes every hex digit that follows, and the cast keeps one char of the value: \x41
        // gives A.
        while (at < text.size() && hexValue(text[at]) >= 0) {
          value = value * 16 + hexValue(text[at++]);
          ++digits;
        }
        if (digits == 0) return std::nullopt;
        out.push_back(static_cast<char>(value));
        break;
      }
      case 'u':
      case 'U': {
        const std::size_t count = e == 'u' ? 4 : 8;
        const long value = readHex(text, at, count);
        if (value < 0) return std::nullopt;
        at += count;
        appendUtf8(out, static_cast<char32_t>(value));
        break;
      }
      default:
        // \", \\, \' and any other escaped character stand for themselves.
        out.push_back(e);
    }
  }
  return std::nullopt;
}

std::string argText(const Arg& arg) {
  if (const auto* text = std::get_if<std::string>(&arg)) return *text;
  // Whole numbers print in decimal, with a leading minus sign when negative.
  return std::to_string(std::get<std::int64_t>(arg));
}

}  // namespace

// Positional and sequential placeholders keep separate counts: with args {3, "Ann"}, "%2$@ has
// %1$lld" gives "Ann has 3", and a sequential placeholder after them still takes args[0].
std::string format(std::string_view pattern, const std::vector<Arg>& args) {
  std::string out;
  std::size_t next = 0;
  std::size_t at = 0;
  while (at < pattern.size()) {
    const char c = pattern[at];
    if (c != '%') {
      out.push_back(c);
      ++at;
      continue;
    }
    std::size_t conv = at + 1;
    if (conv < pattern.size() && pattern[conv] == '%') {
      out.push_back('%');
      at = conv + 1;
      continue;
    }
    // Optional position "n$".
    std::optional<std::size_t> position;
    std::size_t digitsEnd = conv;
    while (digitsEnd < pattern.size() &&
           std::isdigit(static_cast<unsigned char>(pattern[digitsEnd]))) {
      ++digitsEnd;
    }
    // Digits count as a position only when "$" follows them: in "%5d" they do not, and since "5d"
    // is no known conversion, the whole placeholder is kept as text.
    if (digitsEnd > conv && digitsEnd < pattern.size() && pattern[digitsEnd] == '$') {
      std::size_t n = 0;
      std::from_chars(pattern.data() + conv, pattern.data() + digitsEnd, n);
      // "0$" sets no position, so that placeholder takes the next sequential argument, while the
      // digits and "$" are still skipped.
      if (n > 0) position = n - 1;
      conv = digitsEnd + 1;
    }
    std::size_t length = 0;
    const std::string_view rest = pattern.substr(conv);
    if (rest.starts_with("@") || rest.starts_with("d")) {
      length = 1;
    } else if (rest.starts_with("ld")) {
      length = 2;
    } else if (rest.starts_with("lld")) {
      length = 3;
    }
    if (length == 0) {  // not a placeholder this system writes: keep it as text
      out.push_back('%');
      ++at;
      continue;
    }
    const std::size_t index = position ? *position : next++;
    // An index past the end of args writes nothing for the placeholder, so the value is dropped
    // instead of causing a failure.
    if (index < args.size()) out += argText(args[index]);
    at = conv + length;
  }
  return out;
}

Result<std::map<std::string, std::string>> parseStrings(std::string_view text) {
  std::string converted;
  // A UTF-16 byte order mark in either byte order makes GLib convert the text to UTF-8.
  if (text.size() >= 2 && ((static_cast<unsigned char>(text[0]) == 0xFF &&
                            static_cast<unsigned char>(text[1]) == 0xFE) ||
                           (static_cast<unsigned char>(text[0]) == 0xFE &&
                            static_cast<unsigned char>(text[1]) == 0xFF))) {
    gsize written = 0;
    gchar* utf8 = g_convert(text.data(), static_cast<gssize>(text.size()), "UTF-8", "UTF-16",
                            nullptr, &written, nullptr);
    if (!utf8) return fail("parse", "", "not valid UTF-16");
    converted.assign(utf8, written);
    g_free(utf8);
    // `converted` lives until the function returns, so the view stays valid while StringsReader
    // reads it.
    text = converted;
  }
  // The UTF-8 byte order mark is dropped so that the first key does not begin with it.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return StringsReader(text).read();
}

namespace {

struct KeyCall {
  std::string key;
  std::string_view rest;  // the call's arguments after the key, up to its closing parenthesis
};

// The rest of a call's arguments from `at` to its closing parenthesis, string and character
// literals skipped whole.
std::string_view callRest(std::string_view source, std::size_t at) {
  // depth starts at 1 because the call's opening parenthesis is already behind `at`. Nested
  // parentheses raise it, and the matching ")" ends the scan and is left out of the result.
  int depth = 1;
  const std::size_t start = at;
  while (at < source.size()) {
    const char c = source[at];
    if (c == '"' || c == '\'') {
      for (++at; at < source.size() && source[at] != c; ++at) {
        // A backslash skips the next byte, so an escaped quote does not end the literal.
        if (source[at] == '\\') ++at;
      }
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth == 0) {
      break;
    }
    ++at;
  }
  // An unbalanced call runs to the end of the source; min keeps the length in range when a
  // trailing backslash has pushed `at` past the end.
  return source.substr(start, std::min(at, source.size()) - start);
}

std::vector<KeyCall> scanCalls(std::string_view source) {
  std::vector<KeyCall> calls;
  std::size_t at = 0;
  // Spelled in two pieces so this file's own text does not look like a call to the scan.
  constexpr std::string_view kCall =
      "t"
      "r(";
  while ((at = source.find(kCall, at)) != std::string_view::npos) {
    // The byte before must not belong to an identifier, so attr( and my_tr( are skipped, while
    // quill::tr( and (tr( count.
    const bool standalone = at == 0 || !(std::isalnum(static_cast<unsigned char>(source[at - 1])) ||
                                         source[at - 1] == '_');
    // `at` moves past the match whether or not the call counts, so the next search starts after
    // it.
    at += 3;
    if (!standalone) continue;
    std::size_t cursor = at;
    std::string key;
    bool found = false;
    // Adjacent literals join into one key.
    while (true) {
      while (cursor < source.size() && std::isspace(static_cast<unsigned char>(source[cursor]))) {
        ++cursor;
      }
      // A call whose first argument is not a literal, such as tr(name), gives no key; tr("a" "b")
      // gives "ab".
      if (cursor >= source.size() || source[cursor] != '"') break;
      auto piece = cppLiteral(source, cursor);
      // After a malformed literal, the pieces already read still form the key; if it was the first
      // piece, the call is skipped.
      if (!piece) break;
      key += *piece;
      found = true;
    }
    // `cursor` is just past the last literal, so `rest` starts with the arguments that follow the
    // key.
    if (found) calls.push_back({std::move(key), callRest(source, cursor)});
  }
  return calls;
}

bool passesCount(std::string_view arguments) {
  for (std::size_t at = arguments.find("Count"); at != std::string_view::npos;
       at = arguments.find("Count", at + 1)) {
    const bool starts = at == 0 || !(std::isalnum(static_cast<unsigned char>(arguments[at - 1])) ||
                                     arguments[at - 1] == '_');
    const std::size_t end = at + 5;
    // "Count" counts only as a whole word followed by { or (, so Count{n} and Count(n) match,
    // while MaxCount{n} or a bare Count at the end does not.
    if (starts && end < arguments.size() && (arguments[end] == '{' || arguments[end] == '(')) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::vector<std::string> scanKeys(std::string_view source) {
  std::vector<std::string> keys;
  // Every call with a literal key contributes, duplicates included, in source order.
  for (auto& call : scanCalls(source)) keys.push_back(std::move(call.key));
  return keys;
}

std::vector<std::string> scanCountedKeys(std::string_view source) {
  std::vector<std::string> keys;
  for (auto& call : scanCalls(source)) {
    // Only calls whose remaining arguments build a Count give their key.
    if (passesCount(call.rest)) keys.push_back(std::move(call.key));
  }
  return keys;
}

}  // namespace quill::L10n
