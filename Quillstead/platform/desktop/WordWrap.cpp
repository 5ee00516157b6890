#include "platform/desktop/WordWrap.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

#include "core/L10n.h"

namespace quill::desktop {

namespace {

// [start, end) in UTF-16 code units of the text as ICU holds it.
using Range = std::pair<int32_t, int32_t>;

// `text` as ICU reads it, with the UTF-8 byte offset of each UTF-16 offset.
struct Utf16 {
  icu::UnicodeString u;
  std::vector<int> bytes;

  explicit Utf16(const std::string& text)
      : u(icu::UnicodeString::fromUTF8(text)), bytes(std::size_t(u.length()) + 1, 0) {
    int at = 0;
    for (int32_t i = 0; i < u.length();) {
      const UChar32 c = u.char32At(i);
      const int width = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
      const int units = U16_LENGTH(c);
      for (int k = 0; k < units; ++k) bytes[std::size_t(i + k)] = at;
      at += width;
      i += units;
    }
    bytes[std::size_t(u.length())] = at;
  }

  std::pair<int, int> inBytes(const Range& r) const {
    return {bytes[std::size_t(r.first)], bytes[std::size_t(r.second)]};
  }
};

using Iterator = std::unique_ptr<icu::BreakIterator>;
using Make = icu::BreakIterator* (*)(const icu::Locale&, UErrorCode&);

// A break iterator of the app's language over `text`; none when ICU has none.
Iterator iterator(Make make, const icu::UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  Iterator it(make(icu::Locale(L10n::tag().c_str()), status));
  if (U_FAILURE(status) || !it) return nullptr;
  it->setText(text);
  return it;
}

std::vector<Range> dictionaryWords(const icu::UnicodeString& u) {
  std::vector<Range> words;
  const Iterator it = iterator(&icu::BreakIterator::createWordInstance, u);
  if (!it) return words;
  int32_t start = it->first();
  for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
    const int32_t rule = it->getRuleStatus();
    const bool unspaced = rule >= UBRK_WORD_KANA && rule < UBRK_WORD_IDEO_LIMIT;
    if (unspaced && u.countChar32(start, end - start) >= 2) words.emplace_back(start, end);
  }
  return words;
}

bool opening(UChar32 c) {
  const int8_t type = u_charType(c);
  return type == U_START_PUNCTUATION || type == U_INITIAL_PUNCTUATION;
}

bool closing(UChar32 c) {
  const int8_t type = u_charType(c);
  return type == U_END_PUNCTUATION || type == U_FINAL_PUNCTUATION;
}

// What a sentence puts right after a path: closing marks, a full stop, a comma.
bool afterPath(UChar32 c) {
  return closing(c) || (c != '/' && u_hasBinaryProperty(c, UCHAR_TERMINAL_PUNCTUATION));
}

// The paths of `u`: a run that begins with "/" or "~/" at the start, after a space or after
// an opening mark, up to the next space, without the marks of the sentence after it.
std::vector<Range> paths(const icu::UnicodeString& u) {
  std::vector<Range> found;
  const int32_t n = u.length();
  for (int32_t i = 0; i < n;) {
    const bool begins =
        u.charAt(i) == '/' || (u.charAt(i) == '~' && i + 1 < n && u.charAt(i + 1) == '/');
    const bool afterGap =
        i == 0 || u_isUWhiteSpace(u.char32At(i - 1)) || opening(u.char32At(i - 1));
    if (!begins || !afterGap) {
      i = u.moveIndex32(i, 1);
      continue;
    }
    int32_t end = i;
    while (end < n && !u_isUWhiteSpace(u.char32At(end))) end = u.moveIndex32(end, 1);
    const int32_t runEnd = end;
    while (end > i && afterPath(u.char32At(u.moveIndex32(end, -1)))) end = u.moveIndex32(end, -1);
    if (end > i) found.emplace_back(i, end);
    i = runEnd;
  }
  return found;
}

// The characters of `path` one by one, except that an opening mark keeps to what follows it
// and a closing mark to what precedes it.
std::vector<Range> pathPieces(const icu::UnicodeString& u, const Range& path) {
  std::vector<Range> pieces;
  const Iterator it = iterator(&icu::BreakIterator::createCharacterInstance, u);
  int32_t start = path.first;
  for (int32_t at = it ? it->following(path.first) : path.second;
       at != icu::BreakIterator::DONE && at < path.second; at = it->next()) {
    if (opening(u.char32At(u.moveIndex32(at, -1))) || closing(u.char32At(at))) continue;
    pieces.emplace_back(start, at);
    start = at;
  }
  pieces.emplace_back(start, path.second);
  return pieces;
}

}  // namespace

std::vector<std::pair<int, int>> wholeWords(const std::string& text) {
  const Utf16 t(text);
  std::vector<std::pair<int, int>> words;
  for (const Range& word : dictionaryWords(t.u)) words.push_back(t.inBytes(word));
  return words;
}

namespace {

// What wrapAtWords makes of a text.
struct Wrapping {
  std::vector<Range> units;  // each kept on one line, in order
  std::vector<Range> paths;
};

Wrapping wrapping(const icu::UnicodeString& u) {
  const Iterator lines = iterator(&icu::BreakIterator::createLineInstance, u);
  // The nearest places at or before and at or after `at` where a line may break.
  const auto breakAtOrBefore = [&](int32_t at) {
    return !lines || lines->isBoundary(at) ? at : std::max(lines->preceding(at), 0);
  };
  const auto breakAtOrAfter = [&](int32_t at) {
    if (!lines || lines->isBoundary(at)) return at;
    const int32_t next = lines->following(at);
    return next == icu::BreakIterator::DONE ? u.length() : next;
  };

  Wrapping w;
  w.paths = paths(u);
  std::vector<Range> units;
  for (const Range& path : w.paths) {
    std::vector<Range> pieces = pathPieces(u, path);
    // After a space a line may break before the path, even before its "/", which the rules
    // keep to what precedes it.
    if (path.first > 0 && !u_isUWhiteSpace(u.char32At(path.first - 1)))
      pieces.front().first = breakAtOrBefore(pieces.front().first);
    pieces.back().second = breakAtOrAfter(pieces.back().second);
    units.insert(units.end(), pieces.begin(), pieces.end());
  }
  for (const Range& word : dictionaryWords(u)) {
    const bool inPath = std::any_of(w.paths.begin(), w.paths.end(), [&](const Range& p) {
      return word.first < p.second && p.first < word.second;
    });
    if (!inPath) units.emplace_back(breakAtOrBefore(word.first), breakAtOrAfter(word.second));
  }

  std::sort(units.begin(), units.end());
  for (const Range& unit : units) {
    if (!w.units.empty() && unit.first < w.units.back().second)
      w.units.back().second = std::max(w.units.back().second, unit.second);
    else
      w.units.push_back(unit);
  }
  return w;
}

gboolean isWrapping(PangoAttribute* attribute, gpointer) {
  return attribute->klass->type == PANGO_ATTR_WORD ||
         attribute->klass->type == PANGO_ATTR_INSERT_HYPHENS;
}

PangoAttribute* over(PangoAttribute* attribute, std::pair<int, int> bytes) {
  attribute->start_index = guint(bytes.first);
  attribute->end_index = guint(bytes.second);
  return attribute;
}

}  // namespace

void markWrapUnits(PangoAttrList* attributes, const std::string& text) {
  if (PangoAttrList* dropped = pango_attr_list_filter(attributes, isWrapping, nullptr))
    pango_attr_list_unref(dropped);
  const Utf16 t(text);
  const Wrapping w = wrapping(t.u);
  int value = 0;
  for (const Range& unit : w.units) {
    PangoAttribute* word = pango_attr_word_new();
    // Neighbours differ in value: GTK merges a label's attributes with its markup's by
    // pango_attr_list_change, which joins equal attributes that touch into one.
    reinterpret_cast<PangoAttrInt*>(word)->value = value ^= 1;
    pango_attr_list_insert(attributes, over(word, t.inBytes(unit)));
  }
  // A hyphen put in where a path breaks would read as part of it.
  for (const Range& path : w.paths)
    pango_attr_list_insert(attributes, over(pango_attr_insert_hyphens_new(FALSE), t.inBytes(path)));
}

namespace {

void keepWordsWhole(Gtk::Label& label) {
  PangoAttrList* current = gtk_label_get_attributes(label.gobj());
  PangoAttrList* list = current ? pango_attr_list_copy(current) : pango_attr_list_new();
  markWrapUnits(list, label.get_text());
  gtk_label_set_attributes(label.gobj(), list);
  pango_attr_list_unref(list);
}

}  // namespace

void wrapAtWords(Gtk::Label& label) {
  label.set_wrap(true);
  label.set_wrap_mode(Pango::WrapMode::WORD);
  keepWordsWhole(label);
  label.property_label().signal_changed().connect(
      sigc::bind(sigc::ptr_fun(&keepWordsWhole), std::ref(label)));
}

}  // namespace quill::desktop
