/*
 * Decides once per process which translation table the app reads and which language tag it
 * reports, and answers lookups and plural forms from that table. choose finds a base bundle: the
 * resource folder when it holds a table, else a bundle folder beside the executable. It narrows
 * that to the language folder VELTO_LANG names when one exists, then picks the table file and the
 * tag by matching the POSIX locale languages against the bundle's .lproj folders. choice and table
 * keep their results in function-local statics, so the environment and the files are read only on
 * first use. ICU plural rules are built anew on each call.
 */
#include "core/L10n.h"

#include <glib.h>
#include <unicode/locid.h>
#include <unicode/plurrule.h>
#include <unicode/strenum.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "core/AsciiText.h"
#include "core/Log.h"
#include "core/Paths.h"

namespace quill::L10n {

namespace fs = std::filesystem;

namespace {

constexpr const char* kBundleName = "Quillstead_Quillstead.bundle";
constexpr const char* kTable = "Localizable.strings";

// Case is folded for ASCII only, so "en-US" equals "EN-us".
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return asciiLower(a) == asciiLower(b);
}

bool isDirectory(const fs::path& path) {
  // The error_code overloads turn a missing or unreadable path into false instead of throwing
  // filesystem_error.
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool isFile(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Names directly inside `folder` in listing order; a listing that fails is empty.
std::vector<std::string> listNames(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // An error during iteration ends the listing early and keeps the names read so far.
  fs::directory_iterator it(folder, ec);
  if (ec) return names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    names.push_back(it->path().filename().string());
  }
  return names;
}

// Language folders of a bundle, by tag ("en" for en.lproj), in listing order.
std::vector<std::string> bundleLanguages(const fs::path& bundle) {
  std::vector<std::string> languages;
  for (const auto& name : listNames(bundle)) {
    constexpr std::string_view ext = ".lproj";
    // The size check rejects a bare ".lproj", which would give an empty tag. Only folders count,
    // so a file named fr.lproj is skipped.
    if (name.size() > ext.size() && name.ends_with(ext) && isDirectory(bundle / name)) {
      languages.push_back(name.substr(0, name.size() - ext.size()));
    }
  }
  std::sort(languages.begin(), languages.end());  // listing order is arbitrary
  return languages;
}

// The resource lookup of the main bundle: its own folder and its language folders.
bool holdsTables(const fs::path& bundle) {
  // One table at the top level or in any language folder is enough; the language is chosen later.
  if (isFile(bundle / kTable)) return true;
  for (const auto& language : bundleLanguages(bundle)) {
    if (isFile(bundle / (language + ".lproj") / kTable)) return true;
  }
  return false;
}

void writeStderrLine(const std::string& line) {
  const std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  // Flushed at once so the notice is not held in a buffer.
  std::fflush(stderr);
}

std::optional<std::string> readPinned() {
  // An empty VELTO_LANG still yields a value.
  if (const char* value = std::getenv("VELTO_LANG")) return std::string(value);
  return std::nullopt;
}

struct Choice {
  fs::path bundle;
  fs::path table;
  std::string tag;
};

Choice choose(const std::optional<std::string>& pinned) {
  const fs::path mainBundle = paths::resourceDir();
  fs::path base;
  // The resource directory wins when it holds a table; otherwise a bundle folder beside the
  // executable is used. When neither exists, the resource directory is kept and every lookup
  // returns its key.
  if (holdsTables(mainBundle)) {
    base = mainBundle;
  } else {
    const fs::path exeDir = paths::executableDir();
    // The folder that holds the code's folder first, then the code's own folder.
    for (const fs::path& candidate : {exeDir.parent_path() / kBundleName, exeDir / kBundleName}) {
      if (isDirectory(candidate)) {
        base = candidate;
        break;
      }
    }
    if (base.empty()) {
      writeStderrLine("L10N_MISSING no Localizable.strings in " + mainBundle.string() +
                      "; showing English keys");
      base = mainBundle;
    }
  }

  Choice choice;
  choice.bundle = base;
  bool pinnedFolder = false;
  if (pinned) {
    // A pinned tag takes effect only when lproj finds a folder of that name, ignoring case;
    // otherwise the choice goes on as if nothing were pinned.
    auto folder = lproj(*pinned, base);
    if (folder && isDirectory(*folder)) {
      choice.bundle = *folder;
      pinnedFolder = true;
    } else {
      writeStderrLine("L10N_UNKNOWN VELTO_LANG=" + *pinned + " has no lproj in " + base.string() +
                      "; using the desktop's language");
    }
  }

  const auto localizations = preferredLocalizations(choice.bundle, preferredLanguages());
  if (pinnedFolder) {
    // The accepted pinned folder holds its table directly.
    choice.table = choice.bundle / kTable;
  } else if (!localizations.empty() &&
             isFile(choice.bundle / (localizations.front() + ".lproj") / kTable)) {
    choice.table = choice.bundle / (localizations.front() + ".lproj") / kTable;
  } else {
    choice.table = choice.bundle / kTable;
  }

  // The pinned folder's name is the pinned tag plus ".lproj" up to case, so this test holds when
  // that folder was accepted, and the tag then keeps VELTO_LANG's spelling. When no language
  // matched at all, the tag is "en".
  if (pinned && asciiLower(choice.bundle.string()).ends_with(asciiLower(*pinned + ".lproj"))) {
    choice.tag = *pinned;
  } else {
    choice.tag = localizations.empty() ? "en" : localizations.front();
  }
  return choice;
}

const Choice& choice() {
  // Set up on the first call from any thread, as C++ guarantees for function-local statics; later
  // changes to the environment or the files have no effect.
  static const Choice chosen = choose(pinned());
  return chosen;
}

const std::map<std::string, std::string>& table() {
  static const std::map<std::string, std::string> entries = [] {
    const fs::path& path = choice().table;
    // Not readFile: its error text is itself looked up here.
    gchar* contents = nullptr;
    gsize length = 0;
    // A missing or unreadable file gives an empty table with no message, so lookup returns every
    // key as written.
    if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr)) {
      return std::map<std::string, std::string>{};
    }
    const std::string text(contents, length);
    // The bytes are copied into `text` before g_free, because `contents` belongs to GLib's
    // allocator.
    g_free(contents);
    auto parsed = parseStrings(text);
    if (!parsed) {
      // A malformed table is logged and dropped whole; no partly parsed entries are kept.
      Logger("L10n").error("cannot read ", path.string(), ": ", parsed.error().detail);
      return std::map<std::string, std::string>{};
    }
    return std::move(*parsed);
  }();
  return entries;
}

// Language, script and region of a tag such as "zh-Hant-TW".
struct TagParts {
  std::string language, script, region;
};

TagParts splitTag(std::string_view tag) {
  TagParts parts;
  std::size_t start = 0;
  int index = 0;
  // The `<=` lets the piece after the last separator be read: "zh-Hant-TW" gives zh, hant and tw.
  // An empty tag gives a single empty language piece.
  while (start <= tag.size()) {
    std::size_t end = tag.find_first_of("-_", start);
    if (end == std::string_view::npos) end = tag.size();
    const std::string piece = asciiLower(tag.substr(start, end - start));
    if (index == 0) {
      parts.language = piece;
    } else if (piece.size() == 4 && parts.script.empty() && parts.region.empty()) {
      parts.script = piece;
    } else if ((piece.size() == 2 || piece.size() == 3) && parts.region.empty()) {
      parts.region = piece;
    }
    ++index;
    start = end + 1;
  }
  return parts;
}

std::optional<std::string> match(const std::string& wanted, const std::vector<std::string>& have) {
  // Each step below tries all of `have` before the next step starts; this first step is an exact
  // match that ignores case.
  for (const auto& language : have) {
    if (equalsIgnoringCase(language, wanted)) return language;
  }
  const TagParts want = splitTag(wanted);
  if (want.language.empty()) return std::nullopt;
  // Chinese matches on script, never on region. "zh-TW" has no script, so it means hant, and with
  // have {"en", "zh-Hant"} it gives "zh-Hant". A bare "zh" folder is the last resort; other
  // Chinese variants are never taken.
  if (want.language == "zh") {
    std::string script = want.script;
    if (script.empty()) {
      script =
          (want.region == "tw" || want.region == "hk" || want.region == "mo") ? "hant" : "hans";
    }
    for (const auto& language : have) {
      const TagParts got = splitTag(language);
      if (got.language == "zh" && got.script == script) return language;
    }
    for (const auto& language : have) {
      if (equalsIgnoringCase(language, "zh")) return language;
    }
    return std::nullopt;
  }
  // For other languages, "pt-BR" first takes a plain "pt" folder, then the first "pt-..." folder
  // in `have`'s sorted order.
  for (const auto& language : have) {
    if (equalsIgnoringCase(language, want.language)) return language;
  }
  for (const auto& language : have) {
    if (splitTag(language).language == want.language) return language;
  }
  return std::nullopt;
}

// "zh_TW.UTF-8@mod" gives "zh-TW"; the C locale gives nothing.
std::optional<std::string> localeTag(std::string_view locale) {
  // Codeset and modifier are cut off, so "de_DE.UTF-8" becomes "de_DE" and then "de-DE".
  locale = locale.substr(0, locale.find_first_of(".@"));
  if (locale.empty() || locale == "C" || locale == "POSIX") return std::nullopt;
  std::string tag(locale);
  std::replace(tag.begin(), tag.end(), '_', '-');
  return tag;
}

}  // namespace

const std::optional<std::string>& pinned() {
  static const std::optional<std::string> value = readPinned();
  return value;
}

const fs::path& bundle() { return choice().bundle; }

const std::string& tag() { return choice().tag; }

std::optional<fs::path> lproj(std::string_view tag, const fs::path& bundle) {
  const fs::path& root = bundle;  // a folder bundle is its own resources folder
  const std::string wanted = std::string(tag) + ".lproj";
  // The folder is listed instead of one path being tested, so the match ignores case even on a
  // case-sensitive file system: the tag "pt-br" finds pt-BR.lproj.
  for (const auto& name : listNames(root)) {
    if (equalsIgnoringCase(name, wanted)) return root / name;
  }
  return std::nullopt;
}

std::string lookup(std::string_view key) {
  const auto& entries = table();
  auto it = entries.find(std::string(key));
  // With no entry, the key itself is returned, so an untranslated text shows its English key.
  return it == entries.end() ? std::string(key) : it->second;
}

namespace {

std::unique_ptr<icu::PluralRules> pluralRules(std::string_view tag) {
  UErrorCode status = U_ZERO_ERROR;
  // forLanguageTag takes BCP 47 tags such as "zh-Hant". A failure here or in forLocale leaves no
  // rules, and the callers then use "other" only.
  const icu::Locale locale = icu::Locale::forLanguageTag(std::string(tag), status);
  if (U_FAILURE(status)) return nullptr;
  std::unique_ptr<icu::PluralRules> rules(icu::PluralRules::forLocale(locale, status));
  return U_SUCCESS(status) ? std::move(rules) : nullptr;
}

}  // namespace

std::string pluralCategory(std::string_view tag, std::int64_t count) {
  const auto rules = pluralRules(tag);
  if (!rules) return "other";
  std::string category;
  // The count is passed as a double, the plain-number form that ICU's select takes.
  rules->select(static_cast<double>(count)).toUTF8String(category);
  return category;
}

std::vector<std::string> pluralCategories(std::string_view tag) {
  std::vector<std::string> categories;
  const auto rules = pluralRules(tag);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::StringEnumeration> keywords(rules ? rules->getKeywords(status) : nullptr);
  if (keywords && U_SUCCESS(status)) {
    while (const icu::UnicodeString* keyword = keywords->snext(status)) {
      if (U_FAILURE(status)) break;
      std::string name;
      keyword->toUTF8String(name);
      categories.push_back(std::move(name));
    }
  }
  // "other" is appended when ICU gave no keywords or the enumeration failed, so the list always
  // holds "other".
  if (std::find(categories.begin(), categories.end(), "other") == categories.end()) {
    categories.push_back("other");
  }
  return categories;
}

std::string pluralForm(const std::map<std::string, std::string>& table, std::string_view tag,
                       std::string_view key, std::int64_t count) {
  const std::string category = pluralCategory(tag, count);
  // A count in "other" goes straight to the key's own entry. In English, 1 selects "one" and reads
  // "<key>|one" when that entry exists, while 3 selects "other".
  if (category != "other") {
    auto form = table.find(std::string(key) + kPluralMark + category);
    if (form != table.end()) return form->second;
  }
  auto other = table.find(std::string(key));
  return other == table.end() ? std::string(key) : other->second;
}

std::string lookup(std::string_view key, std::int64_t count) {
  return pluralForm(table(), tag(), key, count);
}

std::vector<std::string> preferredLanguages() {
  auto variable = [](const char* name) -> std::string {
    const char* value = std::getenv(name);
    return value ? value : "";
  };
  // The first non-empty value of LC_ALL, LC_MESSAGES and LANG sets the locale, in the usual POSIX
  // order.
  std::string locale = variable("LC_ALL");
  if (locale.empty()) locale = variable("LC_MESSAGES");
  if (locale.empty()) locale = variable("LANG");
  std::vector<std::string> tags;
  const auto primary = localeTag(locale);
  // As gettext does: LANGUAGE counts only when the locale itself is not C.
  if (primary) {
    const std::string list = variable("LANGUAGE");
    std::size_t start = 0;
    // LANGUAGE is a colon-separated list whose empty and C entries are dropped: LANGUAGE=fr::de
    // with LANG=pt_BR.UTF-8 gives fr, de, pt-BR.
    while (start < list.size()) {
      std::size_t end = list.find(':', start);
      if (end == std::string::npos) end = list.size();
      if (auto tag = localeTag(std::string_view(list).substr(start, end - start))) {
        tags.push_back(*tag);
      }
      start = end + 1;
    }
    // The locale's own language comes last, after the LANGUAGE entries.
    tags.push_back(*primary);
  }
  return tags;
}

std::vector<std::string> appLanguages() {
  std::vector<std::string> tags = preferredLanguages();
  // The pinned language counts only where its table was found: otherwise the windows speak
  // the locale's language, and so must everything else.
  if (pinned() && tag() == *pinned()) tags.insert(tags.begin(), *pinned());
  return tags;
}

std::vector<std::string> preferredLocalizations(const fs::path& bundle,
                                                const std::vector<std::string>& preferred) {
  const auto have = bundleLanguages(bundle);
  // With no language folders nothing is offered, and choose then uses the bundle's top-level
  // table.
  if (have.empty()) return {};
  for (const auto& wanted : preferred) {
    // The first preferred tag that matches anything wins, even when a later tag would match
    // exactly.
    if (auto found = match(wanted, have)) return {*found};
  }
  if (auto english = match("en", have)) return {*english};
  // bundleLanguages sorts its result, so this fallback is the first folder in byte order.
  return {have.front()};
}

}  // namespace quill::L10n
