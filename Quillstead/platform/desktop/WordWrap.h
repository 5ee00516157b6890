#pragma once

#include <gtkmm/label.h>

#include <string>
#include <utility>
#include <vector>

namespace quill::desktop {

// The words of `text` written without spaces between them (Japanese, Chinese), as byte ranges
// [start, end) of two or more characters, found with the dictionary of the text's scripts.
// A line may break between them, never inside one.
std::vector<std::pair<int, int>> wholeWords(const std::string& text);

// Marks in `attributes` where the lines of `text` may break, in place of the marks it had: each
// dictionary word of wholeWords(text) and each character of a path ("/..." or "~/..." up to
// the next space; a path has no words, so it breaks anywhere it has to, without a hyphen) as a
// word, which Pango keeps on one line and lets a line break before. Each such word reaches out
// to the nearest places where the line-breaking rules of the app's language allow a break, so
// that no line ends with opening punctuation ("「", "（", "“") or begins with closing
// punctuation ("」", "，"); words that would overlap are one.
void markWrapUnits(PangoAttrList* attributes, const std::string& text);

// Wraps `label` at word boundaries in every script: between spaced words, between the
// dictionary words of Japanese and Chinese, and anywhere in a path, where the line-breaking
// rules allow (markWrapUnits); follows later changes of its text. Call after the label's font
// is set. Main thread.
void wrapAtWords(Gtk::Label& label);

}  // namespace quill::desktop
