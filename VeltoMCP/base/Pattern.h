#pragma once
// A compiled ICU regular expression and the match helpers the notes server uses.
// Matching counts positions in UTF-16 code units, as ICU does; texts in and out are UTF-8.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto {

class Pattern {
 public:
  // Compiles with no flags: ^ and $ anchor the whole text, . stops at line breaks,
  // \d and \s have their Unicode meaning. Throws std::invalid_argument on bad syntax.
  explicit Pattern(std::string_view icuSyntax);
  ~Pattern();
  Pattern(Pattern&&) noexcept;
  Pattern& operator=(Pattern&&) noexcept;

  const std::string& source() const { return source_; }

  struct Impl;
  const Impl& impl() const { return *impl_; }

 private:
  std::string source_;
  std::unique_ptr<Impl> impl_;
};

// The whole first match followed by one text per capture group ("" for a group that
// took no part); none when the pattern matches nowhere in the text.
std::optional<std::vector<std::string>> firstMatchGroups(std::string_view text,
                                                         const Pattern& pattern);

// Whether the pattern matches anywhere in the text.
bool containsMatch(std::string_view text, const Pattern& pattern);

// Every match of the pattern replaced by `replacement` taken literally.
std::string replaceMatches(std::string_view text, const Pattern& pattern,
                           std::string_view replacement);

// The module-wide patterns shared by the meeting readers; each is compiled once.
const Pattern& isoDatePattern();         // (\d{4})-(\d{2})-(\d{2}) anywhere
const Pattern& monthDayPrefixPattern();  // ^(\d{1,2})-(\d{1,2})-
const Pattern& speakerHeaderPattern();   // ^@(.+?)\s{2,}(clock)\s*$
const Pattern& clockPattern();           // a clock text not touching a digit or colon
const Pattern& headingPattern();         // ^(#{1,4})\s+(.*)$
const Pattern& slugSeparatorPattern();   // runs outside A-Z a-z 0-9 U+4E00..U+9FFF
const Pattern& anyCaseUuidPattern();     // the whole text is a UUID, either case

}  // namespace velto
