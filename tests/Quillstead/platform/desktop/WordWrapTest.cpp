// Where wrapAtWords lets a line break, read from Pango as a label's layout lays the text out:
// no display needed.
#include "platform/desktop/WordWrap.h"

#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quill::desktop {
namespace {

// One place a line may break, as breaksWith reports it; `at` is a UTF-8 byte offset, so callers
// can index the std::string directly and compare it with offsets from wholeWords.
struct Break {
  int at;       // byte offset
  bool hyphen;  // Pango would put a hyphen at the end of the line
};

// The places a line may break in `text` laid out with `attributes`.
std::vector<Break> breaksWith(const std::string& text, PangoAttrList* attributes) {
  // A fresh context and layout on the default cairo font map are made and freed on each call, so
  // no widget or display is needed; the attribute list stays the caller's to release.
  PangoContext* context = pango_font_map_create_context(pango_cairo_font_map_get_default());
  PangoLayout* layout = pango_layout_new(context);
  // A length of -1 makes Pango read up to the terminating NUL, which is the whole string unless it
  // holds an embedded NUL.
  pango_layout_set_text(layout, text.c_str(), -1);
  pango_layout_set_attributes(layout, attributes);
  int count = 0;
  // Pango gives one entry per character plus one for the end of the text, so for "ab" count is 3
  // and the loop below looks at entries 0 and 1 only; the array belongs to the layout and is read
  // before the layout is released.
  const PangoLogAttr* attrs = pango_layout_get_log_attrs_readonly(layout, &count);
  std::vector<Break> found;
  // `p` advances one UTF-8 character per entry, in step with `i`, turning a character index into
  // the byte offset the tests work with.
  const char* p = text.c_str();
  // The last entry is the end of the text, where a line always ends.
  for (int i = 0; i + 1 < count; ++i, p = g_utf8_next_char(p))
    if (attrs[i].is_line_break)
      found.push_back({int(p - text.c_str()), bool(attrs[i].break_inserts_hyphen)});
  g_object_unref(layout);
  g_object_unref(context);
  return found;
}

// Plain offsets for any attribute list, used to compare a list merged with other attributes
// against what wrapBreaks gives.
std::vector<int> breaks(const std::string& text, PangoAttrList* attributes) {
  std::vector<int> at;
  for (const Break& b : breaksWith(text, attributes)) at.push_back(b.at);
  return at;
}

// Breaks allowed once markWrapUnits has marked the text; with hyphenOnly set, only the breaks
// where Pango would add a hyphen are kept, so an empty result means no hyphen can appear.
std::vector<int> wrapBreaks(const std::string& text, bool hyphenOnly = false) {
  PangoAttrList* attributes = pango_attr_list_new();
  markWrapUnits(attributes, text);
  std::vector<int> at;
  for (const Break& b : breaksWith(text, attributes))
    if (b.hyphen || !hyphenOnly) at.push_back(b.at);
  // breaksWith has already released its layout, so the list can be released here.
  pango_attr_list_unref(attributes);
  return at;
}

// `text` with a "|" at each place a line may break.
std::string marked(const std::string& text, const std::vector<int>& at) {
  // Offsets must ascend and lie within the text. For "abcd" with {1, 3}: "a|" is added and from
  // becomes 1, then "bc|" and from becomes 3, and the tail "d" gives "a|bc|d".
  std::string out;
  std::size_t from = 0;
  for (int b : at) {
    out += text.substr(from, std::size_t(b) - from) + "|";
    from = std::size_t(b);
  }
  return out + text.substr(from);
}

// Judged by Unicode category: open brackets (Ps) and initial quotes (Pi) such as “ count, so a
// line must not end right after one.
bool opening(gunichar c) {
  const GUnicodeType type = g_unichar_type(c);
  return type == G_UNICODE_OPEN_PUNCTUATION || type == G_UNICODE_INITIAL_PUNCTUATION;
}

// Close brackets (Pe) and final quotes (Pf) count, and so do the listed full-width stops, commas,
// colons and marks, which are not in those two categories.
bool closing(gunichar c) {
  const GUnicodeType type = g_unichar_type(c);
  return type == G_UNICODE_CLOSE_PUNCTUATION || type == G_UNICODE_FINAL_PUNCTUATION ||
         std::u32string(U"、。，．：；！？").find(char32_t(c)) != std::u32string::npos;
}

// Every allowed break is checked on both sides and against the word spans; the stillBreaks pairs
// ensure the rules are not met by forbidding breaks altogether.
TEST(WordWrap, NoLineEndsWithOpeningOrBeginsWithClosingPunctuation) {
  struct Case {
    const char* name;
    std::string text;
    // Where a line must still be able to break: the text on either side of the place.
    std::vector<std::pair<std::string, std::string>> stillBreaks;
  };
  for (const Case& c : {
           Case{"Simplified Chinese quotes",
                "请检查视频正在播放且未静音；如果仍然失败，请点按“设置”，检查默认输出是否为你收听的"
                "设备",
                {{"，", "检查"}, {"检查", "默认"}}},
           Case{"Simplified Chinese full-width parentheses",
                "此会议没有录制任何音频文件（麦克风和系统音频均为空）",
                {{"文件", "（"}, {"麦克风", "和"}}},
           Case{"Simplified Chinese title marks",
                "请阅读《使用条款》后继续",
                {{"阅读", "《"}, {"》", "后"}}},
           Case{"Traditional Chinese corner brackets",
                "請檢查影片正在播放且未靜音；如果仍然失敗，請按下「設定」，檢查預設輸出是否為你收聽"
                "的裝置",
                {{"按下", "「"}, {"，", "檢查"}}},
           Case{"Traditional Chinese double corner brackets",
                "請前往『設定』中的「人員與聲紋」",
                {{"前往", "『"}, {"』", "中"}}},
           Case{"Japanese corner brackets at the start",
                "「設定」を押して、既定の出力が会議の音を聞いているデバイスになっているか確認してく"
                "ださい",
                {{"」", "を"}, {"出力", "が"}}},
           Case{"Japanese corner brackets mid-sentence",
                "先にマイクの行の「設定」を押してください",
                {{"行の", "「"}, {"」", "を"}}},
           Case{"Japanese full-width parentheses",
                "接続が安全ではない（暗号化されていない http）ため、何も送信しませんでした",
                {{"ない", "（"}, {"）", "ため"}}},
       }) {
    SCOPED_TRACE(c.name);
    const std::vector<int> at = wrapBreaks(c.text);
    const std::string shown = marked(c.text, at);
    for (int b : at) {
      // Stepping back from b reads the last character before the break, which is the one a line
      // would end with.
      const gunichar before = g_utf8_get_char(g_utf8_prev_char(c.text.c_str() + b));
      const gunichar after = g_utf8_get_char(c.text.c_str() + b);
      EXPECT_FALSE(opening(before)) << "a line may end with an opening mark: " << shown;
      EXPECT_FALSE(closing(after)) << "a line may begin with a closing mark: " << shown;
    }
    // Spans are half-open byte ranges; a break at either edge of a word is allowed, and only a
    // break strictly inside one fails.
    for (const auto& [start, end] : wholeWords(c.text))
      for (int b : at)
        EXPECT_FALSE(start < b && b < end)
            << "breaks inside \"" << c.text.substr(std::size_t(start), std::size_t(end - start))
            << "\": " << shown;
    for (const auto& [before, after] : c.stillBreaks) {
      // The pair is looked for as one string, and the expected break is where `before` ends in its
      // first occurrence; a missing pair stops this case rather than checking a wrong place.
      const std::size_t place = c.text.find(before + after);
      ASSERT_NE(place, std::string::npos) << before << after;
      const int b = int(place + before.size());
      EXPECT_NE(std::find(at.begin(), at.end(), b), at.end())
          << "no break between \"" << before << "\" and \"" << after << "\": " << shown;
    }
  }
}

// A path inside a sentence must allow a break between every two of its bytes, with no hyphen
// added, while the words around it keep to the usual rules.
TEST(WordWrap, APathBreaksAnywhereAndItsSentenceAtWords) {
  struct Case {
    const char* name;
    std::string text;
    std::string path;
  };
  for (const Case& c : {
           Case{
               "after a space, in Japanese",
               "このテスト録音は /srv/meetingrecorderdatahome/2026-12-10-205150 に保存されています",
               "/srv/meetingrecorderdatahome/2026-12-10-205150"},
           Case{"at the end of an English sentence",
                "No processing script in ~/.local/share/Quillstead/pipeline/process_meeting.py.",
                "~/.local/share/Quillstead/pipeline/process_meeting.py"},
           Case{"in full-width parentheses", "设置放在（~/.config/Quillstead/web-config.json）里",
                "~/.config/Quillstead/web-config.json"},
           Case{"after a new line", "Open the folder yourself:\n~/Recordings/weekly",
                "~/Recordings/weekly"},
       }) {
    SCOPED_TRACE(c.name);
    const std::vector<int> at = wrapBreaks(c.text);
    const std::string shown = marked(c.text, at);
    // Byte offsets of the path's first occurrence; each path is ASCII, so every byte inside it is
    // a character boundary.
    const int start = int(c.text.find(c.path)), end = start + int(c.path.size());
    const auto breaksAt = [&](int b) { return std::find(at.begin(), at.end(), b) != at.end(); };
    const gunichar ahead = g_utf8_get_char(g_utf8_prev_char(c.text.c_str() + start));
    // A break before the path is expected exactly when the character ahead of it is not an opening
    // mark: after a space or a new line there is one, after （ there is none.
    EXPECT_EQ(breaksAt(start), !opening(ahead)) << "before the path: " << shown;
    for (int b = start + 1; b < end; ++b) {
      EXPECT_TRUE(breaksAt(b)) << "no break between '" << c.text[std::size_t(b - 1)] << "' and '"
                               << c.text[std::size_t(b)] << "': " << shown;
    }
    // A hyphen put in would read as part of the path.
    EXPECT_EQ(marked(c.text, wrapBreaks(c.text, true)), c.text) << shown;
    const gunichar behind = g_utf8_get_char(c.text.c_str() + end);
    // Only a following '.' or closing mark rules out a break at the end; where a space or the end
    // of the text follows, nothing is asserted.
    if (behind == '.' || closing(behind)) {
      EXPECT_FALSE(breaksAt(end)) << "a line may begin with the sentence's mark: " << shown;
    }
    // The words around it keep whole: no break inside a spaced word, nor a dictionary one.
    for (int b : at) {
      // Breaks inside the path were checked above; only the breaks outside it must respect words.
      if (b > start && b < end) continue;
      // A break with an ASCII letter on both sides would split a Latin word. Since b is past the
      // first byte, b - 1 stays within the text.
      EXPECT_FALSE(g_ascii_isalpha(c.text[std::size_t(b - 1)]) &&
                   g_ascii_isalpha(c.text[std::size_t(b)]))
          << shown;
      for (const auto& [wordStart, wordEnd] : wholeWords(c.text))
        EXPECT_FALSE(wordStart < b && b < wordEnd) << shown;
    }
  }
}

// GTK merges a label's attributes with those of its markup by pango_attr_list_change, which
// joins equal attributes that touch: the words of a label in bold keep their breaks.
TEST(WordWrap, WordsKeepTheirBreaksWhenMergedWithMarkup) {
  // The comma is the full-width one, so the break after it is one the punctuation rules must still
  // allow.
  const std::string text = "请检查视频正在播放且未静音，检查默认输出是否为你收听的设备";
  PangoAttrList* units = pango_attr_list_new();
  markWrapUnits(units, text);
  PangoAttrList* merged = pango_attr_list_new();
  // An attribute with its default range covers the whole text, like a label set entirely in bold.
  pango_attr_list_insert(merged, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
  // The filter serves only as a walk over `units`: each attribute is copied into `merged` through
  // change, and returning FALSE leaves it in `units`, so both lists still need releasing.
  pango_attr_list_filter(
      units,
      [](PangoAttribute* attribute, gpointer into) {
        pango_attr_list_change(static_cast<PangoAttrList*>(into), pango_attribute_copy(attribute));
        return FALSE;
      },
      merged);
  // The breaks of the merged list, bold included, must equal the breaks of the wrap marks alone.
  EXPECT_EQ(marked(text, breaks(text, merged)), marked(text, wrapBreaks(text)));
  pango_attr_list_unref(units);
  pango_attr_list_unref(merged);
}

}  // namespace
}  // namespace quill::desktop
