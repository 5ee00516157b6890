#pragma once
// The notes server's module-wide text functions. Pure functions of their arguments or
// constants built once per process; none reads files or settings and none throws.
// Texts are UTF-8.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Pattern.h"

namespace velto {

// Every character with an entry in the Simplified-to-Traditional table replaced by its
// value, one lookup per scalar (a value is never looked up again). A CJK compatibility
// ideograph converts like the character it canonically decomposes to.
std::string toTraditional(std::string text);

// The word, then its Traditional form when that differs.
std::vector<std::string> searchVariants(const std::string& word);

// A to Z turned into a to z on the UTF-8 bytes; every other byte unchanged.
std::string asciiLowercased(std::string text);

// Seconds of a clock text (h:mm:ss, m:ss, mm:ss); empty parts are dropped and a part
// that is not a signed decimal integer counts 0.
double clockSeconds(std::string_view clock);

// "mm:ss" below an hour, "h:mm:ss" from an hour on, of the whole seconds (negatives
// count as 0); none for none, for a value that is not finite, or one beyond 64 bits.
std::optional<std::string> clockText(std::optional<double> seconds);

// ['a', 'b'] for a list of texts; [] for none.
std::string quotedList(const std::vector<std::string>& items);

// Trims Unicode space separators and tab at both ends (horizontal white space).
std::string trimWhitespace(std::string_view text);

// Trims white space and line breaks (LF, VT, FF, CR, NEL, U+2028, U+2029) at both ends.
std::string trimWhitespaceAndNewlines(std::string_view text);

// Number of user-perceived characters (extended grapheme clusters).
std::size_t graphemeCount(std::string_view text);

// Number of Unicode scalars.
std::size_t scalarCount(std::string_view text);

// Full Unicode lower-casing (root locale).
std::string unicodeLowercased(std::string_view text);

// Canonical composition (NFC).
std::string canonicalComposed(std::string_view text);

// The text with each ill-formed UTF-8 sequence (its longest valid start, or one byte)
// replaced by U+FFFD.
std::string validUtf8(std::string_view bytes);

// Text received from elsewhere (a web service's answer, a library's error) made fit for a
// one-line message: of its first `mostBytes` bytes, cut back so that no character is split,
// each ill-formed sequence and each character that shows nothing or moves the text around
// (controls, format characters such as direction overrides, private-use and unassigned
// ones) becomes U+FFFD, and tabs and line breaks become spaces. `marker` follows when the
// text was cut.
std::string printableText(std::string_view bytes, std::size_t mostBytes,
                          std::string_view marker = {});

// The scalar whose UTF-8 form starts at byte `at`; none at the end or for an ill-formed one.
std::optional<char32_t> scalarAt(std::string_view text, std::size_t at);

// What a text's length is counted in: Unicode scalars, or user-perceived characters
// (extended grapheme clusters).
enum class TextUnit { Scalar, Character };

// The text's first `most` units; when it held more, `marker` follows them.
std::string clipText(std::string_view text, std::size_t most, TextUnit unit,
                     std::string_view marker = {});

}  // namespace velto
