/*
 * Wraps an ICU RegexPattern that is compiled once from UTF-8 source, and runs each match on text
 * converted to UTF-16 for that call. Every helper builds a fresh RegexMatcher from the shared
 * compiled pattern, so one Pattern can serve several threads. A matcher that cannot be made, or a
 * failed search, reads as no match or as the unchanged text, never as an error. The module-wide
 * patterns are function-local statics built on first use.
 */
#include "base/Pattern.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <stdexcept>

#include "base/Utf16.h"

namespace velto {

struct Pattern::Impl {
  // RegexPattern is immutable once built and safe to share between threads;
  // every call makes its own matcher.
  std::unique_ptr<icu::RegexPattern> compiled;
};

// source_ is declared before impl_, so it is already set when the error message quotes it. The
// check of both status and the pointer means a constructed Pattern always holds a compiled
// pattern.
Pattern::Pattern(std::string_view icuSyntax) : source_(icuSyntax), impl_(std::make_unique<Impl>()) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError{};
  impl_->compiled.reset(icu::RegexPattern::compile(
      icu::UnicodeString::fromUTF8(icu::StringPiece(source_.data(), source_.size())), 0, parseError,
      status));
  if (U_FAILURE(status) || !impl_->compiled) {
    throw std::invalid_argument("bad pattern '" + source_ + "': " + u_errorName(status));
  }
}

Pattern::~Pattern() = default;
// A moved-from Pattern holds no Impl, so it may only be assigned to or destroyed, never matched
// with.
Pattern::Pattern(Pattern&&) noexcept = default;
Pattern& Pattern::operator=(Pattern&&) noexcept = default;

namespace {

using text::utf16;
using text::utf8;

std::unique_ptr<icu::RegexMatcher> matcherFor(const Pattern& pattern,
                                              const icu::UnicodeString& input) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> m(pattern.impl().compiled->matcher(input, status));
  if (U_FAILURE(status)) return nullptr;
  return m;
}

}  // namespace

std::optional<std::vector<std::string>> firstMatchGroups(std::string_view text,
                                                         const Pattern& pattern) {
  const icu::UnicodeString input = utf16(text);
  auto m = matcherFor(pattern, input);
  if (!m) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  // find() looks for the first match anywhere in the text, not only at its start.
  if (!m->find(status) || U_FAILURE(status)) return std::nullopt;
  std::vector<std::string> groups;
  const int32_t count = m->groupCount();
  groups.reserve(static_cast<size_t>(count) + 1);
  // Index 0 is the whole match and 1..count are the capture groups, so a pattern with two groups
  // yields three texts.
  for (int32_t i = 0; i <= count; ++i) {
    status = U_ZERO_ERROR;
    const int32_t start = m->start(i, status);
    // A negative start means the group took no part in this match, for example an alternative that
    // was not taken. It is stored as an empty text so that indices stay aligned with group
    // numbers.
    if (U_FAILURE(status) || start < 0) {
      groups.emplace_back();
      continue;
    }
    groups.push_back(utf8(m->group(i, status)));
  }
  return groups;
}

bool containsMatch(std::string_view text, const Pattern& pattern) {
  const icu::UnicodeString input = utf16(text);
  auto m = matcherFor(pattern, input);
  if (!m) return false;
  UErrorCode status = U_ZERO_ERROR;
  return m->find(status) && U_SUCCESS(status);
}

std::string replaceMatches(std::string_view text, const Pattern& pattern,
                           std::string_view replacement) {
  const icu::UnicodeString input = utf16(text);
  auto m = matcherFor(pattern, input);
  if (!m) return std::string(text);
  // appendReplacement reads "$" and "\" specially; quote the replacement so it is literal.
  const icu::UnicodeString given = utf16(replacement);
  icu::UnicodeString literal;
  // Example: a replacement of "$1" is turned into "\$1", so the output holds the two characters $1
  // rather than the text of group one.
  for (int32_t i = 0; i < given.length(); ++i) {
    const char16_t c = given.charAt(i);
    if (c == u'$' || c == u'\\') literal.append(u'\\');
    literal.append(c);
  }
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString out = m->replaceAll(literal, status);
  // On failure the input comes back untouched rather than partly replaced.
  if (U_FAILURE(status)) return std::string(text);
  return utf8(out);
}

// Function-local statics: built once, thread-safe by the language's rules.
#define VELTO_PATTERN(name, text) \
  const Pattern& name() {         \
    static const Pattern p{text}; \
    return p;                     \
  }

VELTO_PATTERN(isoDatePattern, R"((\d{4})-(\d{2})-(\d{2}))")
VELTO_PATTERN(monthDayPrefixPattern, R"(^(\d{1,2})-(\d{1,2})-)")
VELTO_PATTERN(speakerHeaderPattern, R"(^@(.+?)\s{2,}(\d{1,2}:\d{2}(?::\d{2})?)\s*$)")
VELTO_PATTERN(clockPattern, R"((?<![\d:])(\d{1,2}:\d{2}(?::\d{2})?)(?![\d:]))")
VELTO_PATTERN(headingPattern, R"(^(#{1,4})\s+(.*)$)")
VELTO_PATTERN(slugSeparatorPattern, "[^A-Za-z0-9\u4E00-\u9FFF]+")
VELTO_PATTERN(anyCaseUuidPattern,
              "^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$")

#undef VELTO_PATTERN

}  // namespace velto
