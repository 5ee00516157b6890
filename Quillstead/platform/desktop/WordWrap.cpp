#include "platform/desktop/WordWrap.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/ubrk.h>
#include <unicode/unistr.h>

#include <memory>

#include "core/L10n.h"

namespace quill::desktop {

std::vector<std::pair<int, int>> wholeWords(const std::string& text) {
  std::vector<std::pair<int, int>> words;
  const icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createWordInstance(icu::Locale(L10n::tag().c_str()), status));
  if (U_FAILURE(status) || !it) return words;
  it->setText(u);
  // UTF-16 offsets of the iterator to UTF-8 byte offsets of `text`.
  std::vector<int> bytes(std::size_t(u.length()) + 1, 0);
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
  int32_t start = it->first();
  for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
    const int32_t rule = it->getRuleStatus();
    const bool unspaced = rule >= UBRK_WORD_KANA && rule < UBRK_WORD_IDEO_LIMIT;
    if (unspaced && u.countChar32(start, end - start) >= 2)
      words.emplace_back(bytes[std::size_t(start)], bytes[std::size_t(end)]);
  }
  return words;
}

namespace {

gboolean isWord(PangoAttribute* attribute, gpointer) {
  return attribute->klass->type == PANGO_ATTR_WORD;
}

void keepWordsWhole(Gtk::Label& label) {
  PangoAttrList* current = gtk_label_get_attributes(label.gobj());
  PangoAttrList* list = current ? pango_attr_list_copy(current) : pango_attr_list_new();
  if (PangoAttrList* dropped = pango_attr_list_filter(list, isWord, nullptr))
    pango_attr_list_unref(dropped);
  for (const auto& [start, end] : wholeWords(label.get_text())) {
    PangoAttribute* word = pango_attr_word_new();
    word->start_index = guint(start);
    word->end_index = guint(end);
    pango_attr_list_insert(list, word);
  }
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
