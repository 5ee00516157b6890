#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/Result.h"

namespace quill {

// Where the app's translation tables are looked up and in which language its texts appear.
// A "bundle" is a folder; its language folders are <tag>.lproj holding Localizable.strings.
// Each value is fixed on first use for the life of the process; any thread.
namespace L10n {

// VELTO_LANG as found in the environment; present-but-empty counts as present.
const std::optional<std::string>& pinned();
// The folder every lookup uses: a base bundle, or one language folder of it when pinned.
const std::filesystem::path& bundle();
// The language tag of the texts shown (for an HTML lang attribute).
const std::string& tag();
// The language folder in `bundle` whose name is `tag` + ".lproj", ignoring case.
std::optional<std::filesystem::path> lproj(std::string_view tag,
                                           const std::filesystem::path& bundle);

// The translation of `key` in the chosen table, or `key` itself when it has none.
std::string lookup(std::string_view key);

// Texts with a count take a form for each plural category of their language, as CLDR names
// them ("one", "few", "many", "other"): the table's entry "<key>|<category>" holds a form, and
// the entry of the key itself is the "other" form. Japanese and Chinese use "other" only.
constexpr char kPluralMark = '|';
// The category of `count` in the language `tag` ("other" for a language ICU does not know).
std::string pluralCategory(std::string_view tag, std::int64_t count);
// The categories the language `tag` has, "other" among them.
std::vector<std::string> pluralCategories(std::string_view tag);
// The form of `key` for `count` in `table`, a table of the language `tag`: the category's
// entry, else the key's own entry, else the key.
std::string pluralForm(const std::map<std::string, std::string>& table, std::string_view tag,
                       std::string_view key, std::int64_t count);
// pluralForm over the chosen table and language.
std::string lookup(std::string_view key, std::int64_t count);

// One inserted value: text for "%@", whole number for "%lld".
using Arg = std::variant<std::string, std::int64_t>;
// Fills "%@" and "%lld" (also positional "%1$@", "%2$lld") in order; "%%" is a percent sign.
std::string format(std::string_view pattern, const std::vector<Arg>& args);

// Entries of an Apple-style strings table ("key" = "value"; with comments and escapes).
Result<std::map<std::string, std::string>> parseStrings(std::string_view text);
// Keys of `tr` calls whose first argument is a string literal, from C++ source text, unescaped,
// in order of appearance.
std::vector<std::string> scanKeys(std::string_view sourceText);
// The keys among them whose call passes a Count.
std::vector<std::string> scanCountedKeys(std::string_view sourceText);

// The POSIX locale environment (LANGUAGE, LC_ALL, LC_MESSAGES, LANG) as language tags,
// most preferred first ("zh_TW.UTF-8" gives "zh-TW").
std::vector<std::string> preferredLanguages();
// The languages the app speaks in, most preferred first: the one VELTO_LANG pins where the app
// has its table, then preferredLanguages(). What the desktop's own texts for the app (notices
// and their buttons) choose from, so that they speak as the app's windows do.
std::vector<std::string> appLanguages();
// The bundle's languages ordered for `preferred`: the best match first, else "en" when the
// bundle has it, else its first language; empty when the bundle has no language folders.
std::vector<std::string> preferredLocalizations(const std::filesystem::path& bundle,
                                                const std::vector<std::string>& preferred);

}  // namespace L10n

// The number that chooses the form of a text, inserted like any whole number:
// tr("Retry %lld uploads", Count{n}) reads "Retry 1 upload" and "Retry 3 uploads" in English.
struct Count {
  std::int64_t value;
};

namespace detail {
template <class A>
L10n::Arg toL10nArg(const A& value) {
  if constexpr (std::is_same_v<A, Count>) {
    return value.value;
  } else if constexpr (std::is_integral_v<A> && !std::is_same_v<A, bool>) {
    return static_cast<std::int64_t>(value);
  } else {
    return std::string(value);
  }
}
template <class A>
std::int64_t countOf(const A& value) {
  if constexpr (std::is_same_v<A, Count>) {
    return value.value;
  } else {
    return 0;
  }
}
}  // namespace detail

// The one call for user-facing text: the English key (a string literal, so the key test finds
// it) and the values it inserts, e.g. quill::tr(key, 404, message) for a "%lld: %@" key.
template <class... Args>
std::string tr(std::string_view key, const Args&... args) {
  constexpr int counts = (0 + ... + int(std::is_same_v<Args, Count>));
  static_assert(counts <= 1, "one Count chooses a text's form");
  std::string pattern;
  if constexpr (counts == 1) {
    std::int64_t count = 0;
    ((std::is_same_v<Args, Count> ? void(count = detail::countOf(args)) : void()), ...);
    pattern = L10n::lookup(key, count);
  } else {
    pattern = L10n::lookup(key);
  }
  if constexpr (sizeof...(Args) == 0) {
    return pattern;  // a text without values is shown as written, "%" and all
  } else {
    return L10n::format(pattern, {detail::toL10nArg(args)...});
  }
}

}  // namespace quill
