#pragma once

// What a window draws, read from GTK as laid out now: the lines of its labels, read from their
// Pango layouts, and the room its widgets take.

#include <gtkmm/label.h>
#include <gtkmm/widget.h>

#include <string>
#include <vector>

namespace quill::uitest {

// The lines `label` is drawn in, each as it stands in the text (a wrapped line keeps the space
// it ends with). A label not laid out yet gives its text as one line.
std::vector<std::string> drawnLines(Gtk::Label& label);

// The wrapped lines of the labels under `root` that end with opening punctuation ("「", "（",
// "“") or begin with closing punctuation ("」", "）", "”", "、", "，", "。"), one description
// each. A line that ends its paragraph may end as it likes.
std::vector<std::string> punctuationAtLineEdges(Gtk::Widget& root);

// The widgets under `column` that reach past its left or right side, one description each.
std::vector<std::string> pastTheSides(Gtk::Widget& column);

}  // namespace quill::uitest
