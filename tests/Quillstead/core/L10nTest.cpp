/*
 * Unit tests of the localisation module, followed by checks over the tables the app ships. The
 * first part exercises pure functions: filling placeholders, parsing .strings text including
 * UTF-16 input, scanning source for tr keys and for calls passing a Count, plural categories and
 * forms, matching locales to language folders, and reading the POSIX locale variables. The second
 * part reads the shipped bundle from the source tree, together with the app's own sources. It
 * enforces rules over every table: key coverage, matching placeholders, plural forms, file names
 * that exist, punctuation, wording and forbidden words. Several tests change process environment
 * variables or read files relative to QUILL_SOURCE_DIR.
 */
#include <gtest/gtest.h>

#include <glib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../TempFolder.h"
#include "core/L10n.h"

namespace fs = std::filesystem;

namespace quill {
namespace {

using testing::readText;
using testing::TempFolder;
using testing::writeText;

// A positional placeholder such as %2$@ picks its argument by one-based index. A placeholder with
// no argument left becomes empty, and directives other than %@, %lld and %% are copied through
// without using an argument.
TEST(L10nFormat, FillsPlaceholdersInOrderAndByPosition) {
  struct Case {
    const char* name;
    std::string pattern;
    std::vector<L10n::Arg> args;
    std::string expected;
  };
  for (const Case& c : {
           Case{"number then text",
                "Storage answered %lld: %@",
                {std::int64_t{404}, "Not Found"},
                "Storage answered 404: Not Found"},
           Case{"positions swapped", "%2$@ (%1$lld)", {std::int64_t{3}, "tracks"}, "tracks (3)"},
           Case{"percent sign", "100%% of %@", {"it"}, "100% of it"},
           Case{"negative number", "%lld s", {std::int64_t{-5}}, "-5 s"},
           Case{"missing value is empty", "%@ and %@", {"one"}, "one and "},
           Case{"unknown directive kept", "%s %x %@", {"a"}, "%s %x a"},
           Case{"trailing percent", "50%", {}, "50%"},
           Case{"text where number expected", "%lld", {"seven"}, "seven"},
           Case{"UTF-8 text", "「%@」", {"会議"}, "「会議」"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(L10n::format(c.pattern, c.args), c.expected);
  }
}

TEST(L10nFormat, TrWithoutValuesShowsTheTextAsWritten) {
  // No table for this key in a test binary's folder: the key itself comes back, "%%" untouched.
  EXPECT_EQ(tr("Nothing to fill: 100%%"), "Nothing to fill: 100%%");
  EXPECT_EQ(tr("Saved %lld of %@", 3, std::string("five")), "Saved 3 of five");
}

TEST(L10nStrings, ParsesAppleStringsSyntax) {
  // The sample starts with a byte-order mark and covers both comment styles, escaped quotes,
  // backslash escapes, \U escapes including a surrogate pair, an unquoted key, and a key-only
  // entry that maps to itself.
  const std::string text =
      "\xEF\xBB\xBF/* block\n comment */\n"
      "\"Plain\" = \"Llano\";\n"
      "// line comment\n"
      "\"Quote \\\"x\\\"\" = \"Cita \\\"x\\\"\";\n"
      "\"Lines\" = \"one\\ntwo\\ttab \\\\ back\";\n"
      "\"Unicode\" = \"\\U00e9\\u4F1A \\UD83D\\UDE00\";\n"
      "unquoted_key = \"bare\";\n"
      "\"Same\";\n"
      "\"Plain\" = \"Llano otra vez\";";
  auto parsed = L10n::parseStrings(text);
  ASSERT_TRUE(parsed) << parsed.error().detail;
  const std::map<std::string, std::string> expected{
      {"Plain", "Llano otra vez"},  // the later entry wins
      {"Quote \"x\"", "Cita \"x\""},
      {"Lines", "one\ntwo\ttab \\ back"},
      {"Unicode", "\xC3\xA9\xE4\xBC\x9A \xF0\x9F\x98\x80"},
      {"unquoted_key", "bare"},
      {"Same", "Same"},
  };
  EXPECT_EQ(*parsed, expected);
}

TEST(L10nStrings, RejectsBrokenTablesWithTheLine) {
  struct Case {
    const char* name;
    std::string text;
    std::string where;
  };
  for (const Case& c : {
           Case{"missing semicolon", "\"a\" = \"b\"\n\"c\" = \"d\";", "line 2"},
           Case{"unterminated string", "\"a\" = \"b;\n", "line 1"},
           Case{"unterminated comment", "\"a\" = \"b\";\n/* open", "line 2"},
           Case{"missing equals", "\n\n\"a\" \"b\";", "line 3"},
       }) {
    SCOPED_TRACE(c.name);
    auto parsed = L10n::parseStrings(c.text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().kind, "parse");
    EXPECT_NE(parsed.error().detail.find(c.where), std::string::npos) << parsed.error().detail;
  }
}

// A little-endian byte-order mark makes the parser read the rest as UTF-16. g_convert yields the
// UTF-16LE bytes, and written counts those bytes, not characters.
TEST(L10nStrings, ReadsUtf16Tables) {
  const std::string utf8 = "\"Hi\" = \"\xE4\xBD\xA0\xE5\xA5\xBD\";";
  gsize written = 0;
  gchar* utf16 = g_convert(utf8.data(), -1, "UTF-16LE", "UTF-8", nullptr, &written, nullptr);
  ASSERT_NE(utf16, nullptr);
  const std::string text = std::string("\xFF\xFE", 2) + std::string(utf16, written);
  g_free(utf16);
  auto parsed = L10n::parseStrings(text);
  ASSERT_TRUE(parsed) << parsed.error().detail;
  EXPECT_EQ(parsed->at("Hi"), "\xE4\xBD\xA0\xE5\xA5\xBD");
}

TEST(L10nKeys, ScansLiteralKeysOfTrCalls) {
  const std::string source = R"cpp(
    auto a = quill::tr("Storage answered %lld: %@", status, message);
    auto b =
        tr("Split "
           "over lines");
    auto c = tr("Say \"hi\"\n");
    auto d = str("not a key");
    auto e = tr(variable);
    auto f = L10n::lookup("not scanned");
  )cpp";
  // Only string literals directly inside a tr call, qualified or not, are keys. Adjacent literals
  // are joined and escapes decoded, while str, a variable argument and other lookup calls are left
  // out.
  EXPECT_EQ(L10n::scanKeys(source), (std::vector<std::string>{"Storage answered %lld: %@",
                                                              "Split over lines", "Say \"hi\"\n"}));
}

TEST(L10nKeys, ScansWhichCallsPassACount) {
  const std::string source = R"cpp(
    auto a = tr("Retry %lld uploads", Count{pending});
    auto b = tr("Storage answered %lld: %@", status, text(")", Count));
    auto c = tr("(%lld rows changed) on %@", id, quill::Count{rows});
    auto d = tr("%lld s", MyCount{n});
    auto e = tr("In %@ seconds", Count(wait)), f = tr("Plain", n);
  )cpp";
  // A call counts only when a later argument is written Count{...}, Count(...) or
  // quill::Count{...}. The Count inside text(...) in b, MyCount, and the plain n in the second
  // call on the same line do not count.
  EXPECT_EQ(L10n::scanCountedKeys(source),
            (std::vector<std::string>{"Retry %lld uploads", "(%lld rows changed) on %@",
                                      "In %@ seconds"}));
}

TEST(L10nPlural, EachLanguageHasItsCategories) {
  struct Case {
    const char* tag;
    std::int64_t count;
    std::string category;
  };
  // Tags are matched regardless of case (zh-hant). Russian gives one for 21 and few or many for
  // other counts, and an empty tag gives other.
  for (const Case& c :
       {Case{"en", 1, "one"}, Case{"en", 0, "other"}, Case{"en", 2, "other"},
        Case{"en", 21, "other"}, Case{"es", 1, "one"}, Case{"es", 3, "other"},
        Case{"ja", 1, "other"}, Case{"zh-Hans", 1, "other"}, Case{"zh-hant", 1, "other"},
        Case{"ru", 21, "one"}, Case{"ru", 3, "few"}, Case{"ru", 5, "many"}, Case{"", 1, "other"}}) {
    SCOPED_TRACE(std::string(c.tag) + " " + std::to_string(c.count));
    EXPECT_EQ(L10n::pluralCategory(c.tag, c.count), c.category);
  }
  EXPECT_EQ(L10n::pluralCategories("ja"), std::vector<std::string>{"other"});
}

TEST(L10nPlural, TheCountChoosesTheFormAndTheOtherFormStandsForTheRest) {
  // A form lives under the key followed by the plural mark and the category, and the bare key is
  // the other form; the table is built by hand so no file is read.
  const std::map<std::string, std::string> table{
      {"Retry %lld uploads", "Retry %lld uploads"},
      {"Retry %lld uploads|one", "Retry %lld upload"},
      {"%lld left", "%lld left"},
  };
  struct Case {
    const char* name;
    const char* tag;
    std::string key;
    std::int64_t count;
    std::string expected;
  };
  for (const Case& c : {
           Case{"one", "en", "Retry %lld uploads", 1, "Retry 1 upload"},
           Case{"several", "en", "Retry %lld uploads", 3, "Retry 3 uploads"},
           Case{"none", "en", "Retry %lld uploads", 0, "Retry 0 uploads"},
           Case{"no form for one", "en", "%lld left", 1, "1 left"},
           Case{"a language without one", "ja", "Retry %lld uploads", 1, "Retry 1 uploads"},
           Case{"no entry at all", "en", "%lld missing", 1, "1 missing"},
       }) {
    SCOPED_TRACE(c.name);
    // pluralForm only chooses the text, and format then fills in the count. A missing category
    // form, a language without that category, or a missing key all fall back to the bare key.
    EXPECT_EQ(L10n::format(L10n::pluralForm(table, c.tag, c.key, c.count), {c.count}), c.expected);
  }
}

TEST(L10nLanguages, MatchesLocaleTagsToTheBundlesLanguages) {
  TempFolder dir;
  // Empty tables are enough here, since the expected answers depend only on which .lproj folders
  // exist.
  for (const char* language : {"en", "es", "ja", "zh-Hans", "zh-Hant"}) {
    writeText(dir.path() / (std::string(language) + ".lproj") / "Localizable.strings", "");
  }
  struct Case {
    const char* name;
    std::vector<std::string> preferred;
    std::string expected;
  };
  // Chinese regions map to a script: TW and HK to Hant, CN and bare zh to Hans, and an explicit
  // script wins over the region. Other region tags fall back to their language. The first
  // preferred tag with a match decides, and English is the default; a folder with no .lproj gives
  // an empty list.
  for (const Case& c : {
           Case{"Taiwan", {"zh-TW"}, "zh-Hant"},
           Case{"Hong Kong", {"zh-HK"}, "zh-Hant"},
           Case{"mainland", {"zh-CN"}, "zh-Hans"},
           Case{"bare Chinese", {"zh"}, "zh-Hans"},
           Case{"explicit script", {"zh-Hant-CN"}, "zh-Hant"},
           Case{"Mexican Spanish", {"es-MX"}, "es"},
           Case{"case ignored", {"JA"}, "ja"},
           Case{"first match wins", {"fr-FR", "de", "ja-JP", "es"}, "ja"},
           Case{"no match falls back to English", {"fr", "de"}, "en"},
           Case{"nothing preferred", {}, "en"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(L10n::preferredLocalizations(dir.path(), c.preferred),
              std::vector<std::string>{c.expected});
  }
  TempFolder empty;
  EXPECT_TRUE(L10n::preferredLocalizations(empty.path(), {"en"}).empty());
}

TEST(L10nLanguages, ReadsThePosixLocaleEnvironment) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::vector<std::string> expected;
  };
  // The colon-separated LANGUAGE list comes first, followed by the one locale chosen with LC_ALL
  // over LC_MESSAGES over LANG. A C locale disables the list, and the codeset and @modifier are
  // dropped, with _ becoming -.
  for (const Case& c : {
           Case{"LANG", {{"LANG", "zh_TW.UTF-8"}}, {"zh-TW"}},
           Case{"LC_ALL beats LANG",
                {{"LC_ALL", "ja_JP.UTF-8"}, {"LANG", "es_ES.UTF-8"}},
                {"ja-JP"}},
           Case{"LC_MESSAGES beats LANG", {{"LC_MESSAGES", "es_MX"}, {"LANG", "en_US"}}, {"es-MX"}},
           Case{"LANGUAGE list first",
                {{"LANGUAGE", "fr:zh_CN"}, {"LANG", "en_US.UTF-8"}},
                {"fr", "zh-CN", "en-US"}},
           Case{"C locale ignores LANGUAGE", {{"LANGUAGE", "ja"}, {"LANG", "C"}}, {}},
           Case{"modifier dropped", {{"LANG", "sr_RS.UTF-8@latin"}}, {"sr-RS"}},
           Case{"nothing set", {}, {}},
       }) {
    SCOPED_TRACE(c.name);
    // The four variables are cleared before each case and again at the end, so no case sees
    // another's values; this changes the test process's own environment.
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) g_unsetenv(name);
    for (const auto& [name, value] : c.env) g_setenv(name.c_str(), value.c_str(), TRUE);
    EXPECT_EQ(L10n::preferredLanguages(), c.expected);
  }
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) g_unsetenv(name);
}

TEST(L10nLanguages, FindsLanguageFoldersIgnoringCase) {
  TempFolder dir;
  fs::create_directories(dir.path() / "zh-Hant.lproj");
  fs::create_directories(dir.path() / "en.lproj");
  writeText(dir.path() / "ja.txt", "");
  // lproj matches the language to a folder name regardless of case and returns the folder's real
  // spelling; a plain file, an empty language or a missing parent gives nullopt.
  EXPECT_EQ(L10n::lproj("zh-hant", dir.path()), dir.path() / "zh-Hant.lproj");
  EXPECT_EQ(L10n::lproj("EN", dir.path()), dir.path() / "en.lproj");
  EXPECT_EQ(L10n::lproj("fr", dir.path()), std::nullopt);
  EXPECT_EQ(L10n::lproj("", dir.path()), std::nullopt);
  EXPECT_EQ(L10n::lproj("en", dir.path() / "missing"), std::nullopt);
}

// --- Every key used in the app has an entry in every shipped table. ---

const std::vector<std::string> kLanguages{"en", "es", "ja", "zh-Hans", "zh-Hant"};

// The tables checked below are the ones in the source tree, not a built copy.
fs::path shippedBundle() {
  return fs::path(QUILL_SOURCE_DIR) / "Quillstead" / "resources" / "Quillstead_Quillstead.bundle";
}

std::map<std::string, std::string> shippedTable(const std::string& language) {
  const fs::path path = shippedBundle() / (language + ".lproj") / "Localizable.strings";
  auto parsed = L10n::parseStrings(readText(path));
  // A table that fails to parse is reported and treated as empty, so the checks that follow still
  // run.
  EXPECT_TRUE(parsed) << path << ": " << (parsed ? "" : parsed.error().detail);
  return parsed ? *parsed : std::map<std::string, std::string>{};
}

// "%@" and "%lld" counts of a text, positional or not.
std::multiset<std::string> placeholders(const std::string& text) {
  std::multiset<std::string> found;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '%') continue;
    std::size_t conv = at + 1;
    // A doubled percent is a literal sign; skipping its second character keeps it from starting a
    // placeholder.
    if (conv < text.size() && text[conv] == '%') {
      at = conv;
      continue;
    }
    std::size_t digits = conv;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
    // A run of digits followed by $ is a position, as in %2$@, and the conversion starts after it.
    // Digits without $ are left in place, so %5@ is not counted.
    if (digits > conv && digits < text.size() && text[digits] == '$') conv = digits + 1;
    // compare with a length past the end compares only what is left, so a placeholder cut off at
    // the end of the text is not counted.
    if (text.compare(conv, 1, "@") == 0) found.insert("%@");
    if (text.compare(conv, 3, "lld") == 0) found.insert("%lld");
  }
  return found;
}

// The keys of `tr` calls in the app's source: all of them, or those that pass a Count.
std::set<std::string> appKeys(bool countedOnly) {
  std::set<std::string> keys;
  // Only .cpp and .h files under the app's source folder are scanned, and every key lands in one
  // set, so a key used in several files counts once.
  for (const auto& entry :
       fs::recursive_directory_iterator(fs::path(QUILL_SOURCE_DIR) / "Quillstead")) {
    const auto ext = entry.path().extension();
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
    const std::string text = readText(entry.path());
    for (auto& key : countedOnly ? L10n::scanCountedKeys(text) : L10n::scanKeys(text)) {
      keys.insert(std::move(key));
    }
  }
  return keys;
}

TEST(L10nTables, EveryKeyUsedInTheAppIsInEveryTable) {
  const std::set<std::string> keys = appKeys(false);
  // The scan must see the test runs' own text, or it is looking in the wrong place.
  ASSERT_TRUE(keys.count("Processing"));
  for (const auto& language : kLanguages) {
    SCOPED_TRACE(language);
    const auto table = shippedTable(language);
    for (const auto& key : keys) {
      EXPECT_TRUE(table.count(key)) << "no entry for \"" << key << "\"";
    }
  }
}

TEST(L10nTables, TranslationsKeepTheKeysPlaceholders) {
  for (const auto& language : kLanguages) {
    SCOPED_TRACE(language);
    for (const auto& [key, translation] : shippedTable(language)) {
      // Placeholders are compared as multisets, so their order may change through positional
      // forms, but each kind must appear as often as in the key.
      EXPECT_EQ(placeholders(translation), placeholders(key)) << "\"" << key << "\"";
      EXPECT_FALSE(translation.empty()) << "\"" << key << "\"";
    }
  }
}

// Every file, script or command a text names is one this program has: a file it writes or
// reads (its name is a string in the app's source) or a path of this repository. A text that
// sends a person to a file that is not there is worse than none.
TEST(L10nTables, TextsNameOnlyFilesScriptsAndCommandsThatExist) {
  std::string sources;
  // Both source trees are joined into one text, so a name need only appear in either of them.
  for (const char* tree : {"Quillstead", "VeltoMCP"})
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(QUILL_SOURCE_DIR) / tree)) {
      const auto ext = entry.path().extension();
      if (entry.is_regular_file() && (ext == ".cpp" || ext == ".h"))
        sources += readText(entry.path());
    }
  // A name with a file's extension, a path with a folder in it, or a program run from a shell.
  const std::regex named(
      R"(([A-Za-z0-9_~.\-]+/)*[A-Za-z0-9_\-]+\.(sh|py|json|caf|m4a|log|txt|html|plist|ini|app)\b)"
      R"(|\bscripts/[A-Za-z0-9_./\-]+|\b(brew|pip3?|xcode-select|osascript|open -a)\b)");
  int checked = 0;
  for (const auto& language : kLanguages) {
    SCOPED_TRACE(language);
    for (const auto& [key, text] : shippedTable(language)) {
      for (auto it = std::sregex_iterator(text.begin(), text.end(), named);
           it != std::sregex_iterator(); ++it) {
        const std::string name = it->str();
        const std::string file = fs::path(name).filename().string();
        // A match with a folder part is looked up in the repository unless it begins with ~. Any
        // match, commands such as brew included, also passes when its last part appears as a
        // quoted literal in the scanned sources.
        const bool inRepository = name.find('/') != std::string::npos &&
                                  !name.starts_with("~") &&
                                  fs::exists(fs::path(QUILL_SOURCE_DIR) / name);
        const bool usedByTheApp = sources.find("\"" + file + "\"") != std::string::npos;
        EXPECT_TRUE(inRepository || usedByTheApp)
            << "\"" << text << "\" names " << name << ", which nothing here provides";
        ++checked;
      }
    }
  }
  // The track files of a meeting are named in every language.
  EXPECT_GE(checked, 10);
}

// Every form a count below a thousand takes in each language is in its table, and no table
// holds a form its language never uses or a form of a text that is never counted.
TEST(L10nTables, EveryCountedTextHasEachFormOfItsLanguage) {
  const auto counted = appKeys(true);
  ASSERT_TRUE(counted.count("Retry %lld uploads")) << "the scan finds no counted text";
  for (const auto& language : kLanguages) {
    SCOPED_TRACE(language);
    const auto table = shippedTable(language);
    std::set<std::string> used;
    // The categories a language uses are found by trying every count from 0 to 999, so a category
    // reached only by larger numbers is not required.
    for (std::int64_t n = 0; n < 1000; ++n) used.insert(L10n::pluralCategory(language, n));
    for (const auto& key : counted) {
      EXPECT_TRUE(table.count(key)) << "no other form of \"" << key << "\"";
      for (const auto& category : used) {
        // The other form is the bare key, checked just above, so it has no marked entry.
        if (category == "other") continue;
        EXPECT_TRUE(table.count(key + L10n::kPluralMark + category))
            << "no " << category << " form of \"" << key << "\"";
      }
    }
    const auto categories = L10n::pluralCategories(language);
    for (const auto& [entry, text] : table) {
      // rfind takes the last mark, so a key that itself holds the mark still splits at the
      // category.
      const auto mark = entry.rfind(L10n::kPluralMark);
      if (mark == std::string::npos) continue;
      const std::string key = entry.substr(0, mark), category = entry.substr(mark + 1);
      EXPECT_TRUE(counted.count(key)) << "\"" << entry << "\" is a form of a text never counted";
      EXPECT_NE(std::find(categories.begin(), categories.end(), category), categories.end())
          << "\"" << entry << "\": " << language << " has no " << category << " form";
    }
  }
}

// A number in a text is counted (its words agree with it), unless it is a code or a measure
// whose unit's symbol never changes.
TEST(L10nTables, EveryNumberInATextIsCountedOrNoCount) {
  const std::set<std::string> noCounts{
      "Storage answered %lld: %@",
      "The site's database answered %lld",
      "The recording uploaded, but meetings.audio_path was not updated (%lld): %@",
      "The recording is %lld MB, over the Storage file limit (50 MB per file on the free plan, "
      "100 MB for this bucket)",
      "Resend in %lld s",
      "Send in %lld s",
  };
  const auto counted = appKeys(true);
  for (const auto& key : appKeys(false)) {
    if (key.find("%lld") == std::string::npos || counted.count(key)) continue;
    EXPECT_TRUE(noCounts.count(key)) << "\"" << key << "\" inserts a number without a Count";
  }
}

// The ranges are CJK punctuation with kana, CJK ideographs with extension A, and full-width forms;
// the result judges what stands beside an ASCII mark.
bool isCJK(char32_t c) {
  return (c >= 0x3000 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xFF00 && c <= 0xFFEF);
}

// Japanese and Chinese sentences take full-width punctuation (、。：（）！？); ASCII marks
// stay only where they belong to something Latin: a file name, a path, an address, a number.
TEST(L10nTables, JapaneseAndChineseTextsUseFullWidthPunctuation) {
  // Texts whose ASCII mark next to CJK is right as it stands: none yet.
  const std::set<std::pair<std::string, std::string>> allowed{};
  for (const char* language : {"ja", "zh-Hans", "zh-Hant"}) {
    SCOPED_TRACE(language);
    for (const auto& [key, text] : shippedTable(language)) {
      std::u32string chars;
      // GLib splits the text into code points, and the loop stops at the first NUL.
      for (const char* p = text.c_str(); *p; p = g_utf8_next_char(p)) {
        chars.push_back(g_utf8_get_char(p));
      }
      for (std::size_t i = 0; i < chars.size(); ++i) {
        if (std::u32string_view(U",.:;!?()").find(chars[i]) == std::u32string_view::npos) {
          continue;
        }
        // Spaces are skipped in both directions, so in "会议 : 开始" the colon is flagged because 议 is
        // found past the space.
        std::size_t left = i, right = i + 1;
        while (left > 0 && chars[left - 1] == U' ') --left;
        while (right < chars.size() && chars[right] == U' ') ++right;
        const bool nextToCJK =
            (left > 0 && isCJK(chars[left - 1])) || (right < chars.size() && isCJK(chars[right]));
        // Only the first ASCII mark of a text is reported, so each bad text fails once.
        if (nextToCJK && !allowed.count({language, key})) {
          ADD_FAILURE() << "ASCII \"" << char(chars[i]) << "\" in \"" << text << "\"";
          break;
        }
      }
    }
  }
}

// A key given twice lets the later entry win unseen: a mended translation above it changes nothing.
TEST(L10nTables, EachKeyIsGivenOnce) {
  // The pattern reads a quoted key, escaped quotes allowed, at the start of a raw line. Duplicates
  // are found in the file text itself, which parseStrings would merge with the later entry
  // winning.
  const std::regex keyLine(R"re(^("(?:[^"\\]|\\.)*")\s*=)re");
  for (const char* language : {"en", "es", "ja", "zh-Hans", "zh-Hant"}) {
    SCOPED_TRACE(language);
    std::istringstream lines(
        readText(shippedBundle() / (std::string(language) + ".lproj") / "Localizable.strings"));
    std::set<std::string> seen;
    std::smatch match;
    for (std::string line; std::getline(lines, line);) {
      if (std::regex_search(line, match, keyLine)) {
        EXPECT_TRUE(seen.insert(match[1]).second) << match[1] << " is given again";
      }
    }
    // More than 100 keys per table shows the pattern recognised the file's lines at all.
    EXPECT_GT(seen.size(), 100u);
  }
}

// The meeting notes have one name in each language: 議事録 in Japanese, 纪要 and 紀要 in Chinese.
TEST(L10nTables, TheNotesHaveOneNamePerLanguage) {
  const std::map<std::string, std::vector<std::string>> otherNames{
      {"ja", {"メモ", "ノート"}}, {"zh-Hans", {"笔记"}}, {"zh-Hant", {"筆記", "笔记"}}};
  for (const auto& [language, names] : otherNames) {
    SCOPED_TRACE(language);
    for (const auto& [key, text] : shippedTable(language)) {
      for (const std::string& name : names) {
        EXPECT_EQ(text.find(name), std::string::npos) << key << " = " << text;
      }
    }
  }
}

// Each language says a thing one way, in its readers' words and the Linux desktop's: コンピューター
// throughout in Japanese, 点击, 确定 and 回应 in Simplified Chinese, Taiwan's words in Traditional
// Chinese, and Spanish words spoken as tú. A service's name is put into the language too, and a
// text names what it speaks of: a count or a 的 with no noun after it, or 混入 with nothing to go
// into, leaves the reader guessing.
TEST(L10nTables, EachLanguageKeepsToItsOwnWords) {
  struct Word {
    const char* language;
    const char* pattern;  // ECMAScript, over the text's UTF-8
    const char* instead;
  };
  // Each pattern is a form the language must not use, and instead names the wanted wording for the
  // failure message. ^ and $ anchor to the whole translation, so ^好$ catches a text that is only
  // that word.
  for (const Word& word : {
           Word{"ja", "コンピュータ(?!ー)", "コンピューター"},
           Word{"zh-Hans", "^好$", "确定"},
           Word{"zh-Hans", "点按", "点击"},
           Word{"zh-Hans", "按“", "点击“"},
           Word{"zh-Hans", "应答", "回应"},
           Word{"zh-Hans", "系统已静音", "系统音频已无声"},
           Word{"zh-Hans", "的$", "its noun (新会议)"},
           Word{"zh-Hans", "混入$", "混音中不会包含它"},
           Word{"zh-Hans", "Storage|bucket", "存储服务、存储桶"},
           Word{"zh-Hant", "^好$", "確定"},
           Word{"zh-Hant", "系統已靜音", "系統音訊已無聲"},
           Word{"zh-Hant", "的$", "its noun (新會議)"},
           Word{"zh-Hant", "混入$", "混音中不會包含它"},
           Word{"zh-Hant", "Storage|bucket", "儲存服務、儲存貯體"},
           Word{"es", "\\b(Storage|bucket)\\b", "almacenamiento, contenedor"},
           Word{"es", "\\bse pued[ea]n? llegar\\b", "se puede acceder"},
           Word{"es", "^%lld (esperando|esperan?)\\b",
                "%lld reunión espera, %lld reuniones esperan"},
           Word{"es", "más que el límite|límite de archivo\\b", "supera el límite por archivo"},
           Word{"es",
                "\\busted\\b|colóquel[ao]|vuelva a abrir|\\b(pulse|elija|compruebe|asegúrese)\\b",
                "colócala, vuelve a abrir, pulsa, elige, comprueba, asegúrate"},
           Word{"zh-Hant", "電平", "音量"},
           Word{"zh-Hant", "無法連線 ", "無法連線到"},
           Word{"zh-Hant", "打開", "開啟"},
           Word{"zh-Hant", "轉寫", "轉錄"},
           Word{"zh-Hant", "文字記錄", "逐字稿"},
           Word{"zh-Hant", "視頻", "影片"},
           Word{"zh-Hant", "軟件", "軟體"},
           Word{"zh-Hant", "網絡", "網路"},
           Word{"zh-Hant", "屏幕", "螢幕"},
           Word{"zh-Hant", "鏈接", "連結"},
           Word{"zh-Hant", "用戶", "使用者"},
           Word{"zh-Hant", "菜單", "選單"},
           Word{"zh-Hant", "登錄", "登入"},
           Word{"zh-Hant", "數據", "資料"},
           Word{"zh-Hant", "服務器", "伺服器"},
           Word{"zh-Hant", "默認", "預設"},
           Word{"zh-Hant", "信息", "訊息"},
           Word{"zh-Hant", "文件夾", "資料夾"},
           Word{"zh-Hant", "設置", "設定"},
           Word{"zh-Hant", "支持", "支援"},
           Word{"zh-Hant", "質量", "品質"},
           Word{"zh-Hant", "點擊", "按一下"},
       }) {
    SCOPED_TRACE(std::string(word.language) + " " + word.pattern);
    // Each pattern is compiled once and searched in every translation of its language; a match
    // anywhere fails that text.
    const std::regex wrong(word.pattern);
    for (const auto& [key, text] : shippedTable(word.language)) {
      EXPECT_FALSE(std::regex_search(text, wrong))
          << "\"" << text << "\" wants " << word.instead << " (" << key << ")";
    }
  }
}

// Japanese and Chinese join sentences and names with their own marks (。 ・ ·), never a
// half-width " · " between spaces.
TEST(L10nTables, JapaneseAndChineseTakeNoHalfWidthSeparator) {
  for (const char* language : {"ja", "zh-Hans", "zh-Hant"}) {
    SCOPED_TRACE(language);
    for (const auto& [key, text] : shippedTable(language)) {
      EXPECT_EQ(text.find(" \u00B7 "), std::string::npos) << "\"" << text << "\" (" << key << ")";
    }
  }
}

// --- No text speaks of a Mac: the words table beside the tables names what must not appear. ---

struct ForbiddenWord {
  std::string language;  // "*" for every language
  std::string word;
};

// Only spaces are trimmed, not tabs; a cell of spaces alone becomes empty.
std::string trimmed(std::string text) {
  const auto first = text.find_first_not_of(' ');
  const auto last = text.find_last_not_of(' ');
  return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// The rows "| language | word | instead |" of the words table, header and rule left out.
std::vector<ForbiddenWord> forbiddenWords() {
  std::vector<ForbiddenWord> words;
  std::istringstream lines(
      readText(fs::path(QUILL_SOURCE_DIR) / "Quillstead" / "resources" / "linux-words.md"));
  for (std::string line; std::getline(lines, line);) {
    // Only lines starting with "| " are rows, and cutting the leading bar makes the cells
    // language, word and instead in that order. Rows with fewer than three cells, and the header
    // row, are skipped.
    if (line.rfind("| ", 0) != 0) continue;
    std::vector<std::string> cells;
    std::istringstream row(line.substr(1));
    for (std::string cell; std::getline(row, cell, '|');) cells.push_back(trimmed(cell));
    if (cells.size() < 3 || cells[0] == "language") continue;
    words.push_back({cells[0], cells[1]});
  }
  return words;
}

bool isWordByte(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Latin words match whole words only ("Mac" is not in "Machine"); other scripts anywhere.
bool mentions(const std::string& text, const std::string& word) {
  // A word made only of ASCII bytes counts as Latin and needs word boundaries; a word with any
  // other byte matches anywhere, since CJK text puts no spaces between words.
  const bool latin = std::all_of(word.begin(), word.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // Each occurrence is tried in turn, so a first hit inside a longer word does not hide a later
  // whole-word one.
  for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    if (!latin) return true;
    // A boundary is required only where the word's own edge is a word character. In "Machine" the
    // h after Mac fails the end check, while a word ending in punctuation may be followed by
    // anything.
    const bool startsWord = at == 0 || !isWordByte(text[at - 1]) || !isWordByte(word.front());
    const std::size_t end = at + word.size();
    const bool endsWord = end == text.size() || !isWordByte(text[end]) || !isWordByte(word.back());
    if (startsWord && endsWord) return true;
  }
  return false;
}

TEST(L10nWords, TheWordsTableFindsWhatItNames) {
  const auto words = forbiddenWords();
  // At least 20 rows shows the table file was found and read before the matching rules are checked
  // on samples.
  ASSERT_GE(words.size(), 20u) << "the words table is missing or unreadable";
  EXPECT_TRUE(mentions("Keep it on this Mac", "Mac"));
  EXPECT_TRUE(mentions("Mac: ready", "Mac"));
  EXPECT_FALSE(mentions("Machine learning", "Mac"));
  EXPECT_FALSE(mentions("VeltoMac/1.0", "Mac"));
  EXPECT_TRUE(mentions("保留在这台 Mac 上", "Mac"));
  EXPECT_TRUE(mentions("请在“系统设置”中允许", "系统设置"));
  EXPECT_TRUE(mentions("Open System Settings.", "System Settings"));
}

TEST(L10nWords, NoTableSpeaksOfAMac) {
  const auto words = forbiddenWords();
  ASSERT_FALSE(words.empty());
  for (const auto& language : kLanguages) {
    SCOPED_TRACE(language);
    for (const auto& [key, translation] : shippedTable(language)) {
      for (const ForbiddenWord& word : words) {
        if (word.language != "*" && word.language != "en" && word.language != language) continue;
        // Keys are English: a language's own words are looked for in its translations only.
        const bool inKey = word.language != language && mentions(key, word.word);
        const bool inTranslation = mentions(translation, word.word);
        EXPECT_FALSE(inKey || inTranslation)
            << "\"" << word.word << "\" in \"" << key << "\" = \"" << translation << "\"";
      }
    }
  }
}

}  // namespace
}  // namespace quill
