/*
 * Builds the notice that a meeting's full notes are ready. from checks the folder's two_stage.json
 * for a finished full version with counts, reads the title from the meeting's row, and hands both
 * to make. make takes the words from one of five built-in tables, formats numbers with ICU for
 * that locale and joins the three counts into the body. locale picks the table from the page's tag
 * or the preferred languages.
 */
#include "shell/CompletionNotice.h"

#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>

#include "cloud/LocalMeetings.h"
#include "cloud/UserText.h"
#include "core/L10n.h"

namespace quill {

namespace {

using Words = std::map<std::string, std::string>;

// Built once on first call; only en and es have a chars_one form, the other tables fall back to
// chars.
const std::map<std::string, Words>& tables() {
  static const std::map<std::string, Words> words = {
      {"en",
       {{"t", "Full version ready"}, {"len", "Recording"}, {"notes", "Notes"},
        {"tx", "Transcript"}, {"min", "%@ min"}, {"chars", "%@ chars"},
        {"chars_one", "%@ char"}, {"view", "View"},
        {"dismiss", "Dismiss"}, {"untitled", "Untitled meeting"}}},
      {"es",
       {{"t", "Versión completa lista"}, {"len", "Grabación"}, {"notes", "Notas"},
        {"tx", "Transcripción"}, {"min", "%@ min"}, {"chars", "%@ caracteres"},
        {"chars_one", "%@ carácter"}, {"view", "Ver"}, {"dismiss", "Descartar"}, {"untitled", "Reunión sin título"}}},
      {"ja",
       {{"t", "完全版ができました"}, {"len", "録音"}, {"notes", "議事録"},
        {"tx", "文字起こし"}, {"min", "%@ 分"}, {"chars", "%@ 字"}, {"view", "表示"},
        {"dismiss", "閉じる"}, {"untitled", "無題の会議"}}},
      {"zh-Hans",
       {{"t", "完整版好了"}, {"len", "录音"}, {"notes", "纪要"}, {"tx", "文字记录"},
        {"min", "%@ 分"}, {"chars", "%@ 字"}, {"view", "查看"}, {"dismiss", "忽略"},
        {"untitled", "未命名会议"}}},
      {"zh-Hant",
       {{"t", "完整版好了"}, {"len", "錄音"}, {"notes", "紀要"}, {"tx", "文字記錄"},
        {"min", "%@ 分"}, {"chars", "%@ 字"}, {"view", "查看"}, {"dismiss", "忽略"},
        {"untitled", "未命名會議"}}},
  };
  return words;
}

const Words& wordsFor(const std::string& locale) {
  const auto& all = tables();
  auto found = all.find(locale);
  // Unknown locales get English; the lookup of "en" cannot miss, as the table holds it.
  return found != all.end() ? found->second : all.at("en");
}

// rfind starting at position 0 can only match at the start, so this is a prefix test.
bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

std::string formatNumber(std::int64_t value, const std::string& locale) {
  // Script tags become ICU locale ids with a region; every other tag is passed as it stands.
  std::string id = locale == "zh-Hant" ? "zh_TW" : locale == "zh-Hans" ? "zh_CN" : locale;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::NumberFormat> format(
      icu::NumberFormat::createInstance(icu::Locale(id.c_str()), status));
  // Without a formatter the count is plain digits, with no grouping.
  if (U_FAILURE(status) || !format) return std::to_string(value);
  icu::UnicodeString out;
  format->format(static_cast<int64_t>(value), out);
  std::string text;
  out.toUTF8String(text);
  return text;
}

std::string fill(const std::string& pattern, const std::string& value) {
  std::string out = pattern;
  // Only the first %@ is replaced; a pattern without one is returned unchanged.
  if (auto at = out.find("%@"); at != std::string::npos) out.replace(at, 2, value);
  return out;
}

// A JSON number as a whole count, cut toward zero; anything else, or a value past 64 bits, is 0.
std::int64_t count(const nlohmann::json& counts, const char* key) {
  auto found = counts.find(key);
  if (found == counts.end() || !found->is_number()) return 0;
  if (found->is_number_integer()) {
    // An unsigned value above the int64 maximum is 0 rather than wrapping to a negative count.
    if (found->is_number_unsigned() &&
        found->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
      return 0;
    return found->get<std::int64_t>();
  }
  double value = found->get<double>();
  // 9.2e18 stays just below the int64 maximum, so the cast below is in range: 125.9 gives 125,
  // -3.7 gives -3.
  if (!std::isfinite(value) || std::fabs(value) >= 9.2e18) return 0;
  return static_cast<std::int64_t>(std::trunc(value));
}

}  // namespace

const std::string& CompletionNotice::word(const std::string& locale, const std::string& key) {
  // at throws for a key the locale's table lacks, such as "chars_one" in ja.
  return wordsFor(locale).at(key);
}

std::string CompletionNotice::locale(const std::optional<std::string>& page,
                                     const std::vector<std::string>& preferred) {
  // The page tag must equal a table key exactly, case included: "zh-hans" misses here and falls
  // through to the preferred list.
  if (page && tables().count(*page)) return *page;
  for (const std::string& tag : preferred) {
    // Lowercased so that "ZH-TW" and "zh-tw" match alike.
    std::string lower = tag;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    // Traditional prefixes are tested before simplified ones; a bare "zh" or any other zh tag that
    // matches neither list falls to zh-Hant below. Prefix tests also take region tags, so "es-419"
    // gives es.
    for (const char* p : {"zh-hant", "zh-tw", "zh-hk", "zh-mo"})
      if (startsWith(lower, p)) return "zh-Hant";
    for (const char* p : {"zh-hans", "zh-cn", "zh-sg"})
      if (startsWith(lower, p)) return "zh-Hans";
    if (startsWith(lower, "zh")) return "zh-Hant";
    if (startsWith(lower, "ja")) return "ja";
    if (startsWith(lower, "es")) return "es";
    if (startsWith(lower, "en")) return "en";
  }
  // No tag matched, or the list was empty.
  return "en";
}

CompletionNotice CompletionNotice::make(const std::string& folder,
                                        const std::optional<std::string>& name,
                                        const Counts& counts, const std::string& locale) {
  const Words& w = wordsFor(locale);
  // Whole minutes, halves away from zero, at least one.
  std::int64_t minutes = std::max<std::int64_t>(
      1, static_cast<std::int64_t>(std::llround(double(counts.durationSec) / 60.0)));
  // For en and a count of 1234, when no "chars_" entry matches the plural category, the result is
  // "Notes 1,234 chars".
  auto part = [&](const char* label, const std::string& unit, std::int64_t n) {
    // The unit's form for the count where the language has one ("1 char"), else its plural.
    auto form = w.find(unit + "_" + L10n::pluralCategory(locale, n));
    return w.at(label) + " " +
           fill(form != w.end() ? form->second : w.at(unit), formatNumber(n, locale));
  };
  CompletionNotice notice;
  notice.folder = folder;
  notice.title = w.at("t");
  // A title of only white space counts as missing and shows the untitled wording.
  std::string title = name ? trimWhiteSpace(*name) : std::string();
  notice.subtitle = title.empty() ? w.at("untitled") : title;
  // Parts are joined with a middle dot, as in "Recording 2 min · Notes 1,234 chars · Transcript
  // 5,678 chars".
  notice.body = part("len", "min", minutes) + " \u00B7 " +
                part("notes", "chars", counts.notesChars) + " \u00B7 " +
                part("tx", "chars", counts.transcriptChars);
  notice.view = w.at("view");
  notice.dismiss = w.at("dismiss");
  return notice;
}

std::optional<CompletionNotice> CompletionNotice::from(const std::filesystem::path& folder,
                                                       const std::string& locale) {
  // No readable two_stage.json means no notice.
  auto stage = LocalMeetings::json(folder, "two_stage.json");
  if (!stage) return std::nullopt;
  auto version = stage->find("notes_version");
  // Each step needs the exact type and value: notes_version "full", refine an object, its status
  // "done" and its counts an object; any miss gives none.
  if (version == stage->end() || !version->is_string() || *version != "full") return std::nullopt;
  auto refine = stage->find("refine");
  if (refine == stage->end() || !refine->is_object()) return std::nullopt;
  auto status = refine->find("status");
  if (status == refine->end() || !status->is_string() || *status != "done") return std::nullopt;
  auto counts = refine->find("counts");
  if (counts == refine->end() || !counts->is_object()) return std::nullopt;

  std::optional<std::string> title;
  // A missing row or a non-string title leaves title empty, and make shows the untitled wording.
  if (auto row = LocalMeetings::row(folder)) {
    auto t = row->find("title");
    if (t != row->end() && t->is_string()) title = t->get<std::string>();
  }
  // Missing or unusable counts become 0, so a missing duration still shows 1 min.
  Counts c{count(*counts, "duration_sec"), count(*counts, "notes_chars"),
           count(*counts, "transcript_chars")};
  std::string name = folder.filename().string();
  // A folder path ending in a separator has an empty filename: "/meetings/abc/" yields "abc" from
  // its parent path.
  if (name.empty()) name = folder.parent_path().filename().string();
  return make(name, title, c, locale);
}

}  // namespace quill
