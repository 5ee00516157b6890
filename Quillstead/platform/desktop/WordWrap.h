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

// Wraps `label` at word boundaries in every script: between spaced words, and between the
// dictionary words of Japanese and Chinese, where their line-breaking rules allow; follows
// later changes of its text. Call after the label's font is set. Main thread.
void wrapAtWords(Gtk::Label& label);

}  // namespace quill::desktop
