/*
 * Reads what GTK has laid out for the labels and widgets under a root and reports layout problems
 * as one readable description each. Every check walks only widgets that are visible, child-visible
 * and mapped, so a hidden widget drops out with everything under it. Label lines are read from
 * each label's Pango layout as byte ranges into the layout's text. A widget is named by its label
 * text, or by its GObject type plus the first label text under it.
 */
#include "ui/DrawnText.h"

#include <glib.h>
#include <gtk/gtk.h>

#include <functional>

namespace quill::uitest {

namespace {

// A character opens if its general category is open or initial-quote punctuation, or if its
// line-break class is open punctuation; either table is enough.
bool opening(gunichar c) {
  const GUnicodeType type = g_unichar_type(c);
  return type == G_UNICODE_OPEN_PUNCTUATION || type == G_UNICODE_INITIAL_PUNCTUATION ||
         g_unichar_break_type(c) == G_UNICODE_BREAK_OPEN_PUNCTUATION;
}

bool closing(gunichar c) {
  const GUnicodeType type = g_unichar_type(c);
  if (type == G_UNICODE_CLOSE_PUNCTUATION || type == G_UNICODE_FINAL_PUNCTUATION) return true;
  // The line-break classes here are those that may not begin a line: close punctuation, close
  // parenthesis, exclamation and non-starter.
  switch (g_unichar_break_type(c)) {
    case G_UNICODE_BREAK_CLOSE_PUNCTUATION:
    case G_UNICODE_BREAK_CLOSE_PARANTHESIS:
    case G_UNICODE_BREAK_EXCLAMATION:
    case G_UNICODE_BREAK_NON_STARTER:
      return true;
    default:
      return false;
  }
}

// All three must hold: a widget that is visible but whose parent hid it, or that is not mapped
// yet, is not drawn.
bool shown(Gtk::Widget& widget) {
  return widget.get_visible() && widget.get_child_visible() && widget.get_mapped();
}

// Preorder, depth first; returning on a hidden widget prunes its whole subtree.
void eachShown(Gtk::Widget& root, const std::function<void(Gtk::Widget&)>& visit) {
  if (!shown(root)) return;
  visit(root);
  for (Gtk::Widget* c = root.get_first_child(); c; c = c->get_next_sibling()) eachShown(*c, visit);
}

// A label by its text, anything else by its type and the first text under it.
std::string describe(Gtk::Widget& widget) {
  if (auto* label = dynamic_cast<Gtk::Label*>(&widget)) return "\"" + label->get_text() + "\"";
  std::string text;
  // Only the first label met in preorder is kept; later labels are ignored once `text` is set.
  eachShown(widget, [&](Gtk::Widget& w) {
    if (auto* label = dynamic_cast<Gtk::Label*>(&w); label && text.empty())
      text = label->get_text();
  });
  return std::string(G_OBJECT_TYPE_NAME(widget.gobj())) + (text.empty() ? "" : " \"" + text + "\"");
}

}  // namespace

std::vector<std::string> drawnLines(Gtk::Label& label) {
  PangoLayout* layout = gtk_label_get_layout(label.gobj());
  const char* text = pango_layout_get_text(layout);
  std::vector<std::string> lines;
  for (GSList* l = pango_layout_get_lines_readonly(layout); l; l = l->next) {
    const auto* line = static_cast<PangoLayoutLine*>(l->data);
    // start_index and length are byte offsets into the layout text, so each slice is exactly the
    // drawn line, trailing space included.
    lines.emplace_back(text + line->start_index, std::size_t(line->length));
  }
  return lines;
}

std::vector<std::string> punctuationAtLineEdges(Gtk::Widget& root) {
  std::vector<std::string> faults;
  eachShown(root, [&](Gtk::Widget& widget) {
    auto* label = dynamic_cast<Gtk::Label*>(&widget);
    if (!label) return;
    PangoLayout* layout = gtk_label_get_layout(label->gobj());
    const char* text = pango_layout_get_text(layout);
    // Lines are checked in pairs of one and the next, so the loop stops before the last line.
    for (GSList* l = pango_layout_get_lines_readonly(layout); l && l->next; l = l->next) {
      const auto* line = static_cast<PangoLayoutLine*>(l->data);
      const auto* next = static_cast<PangoLayoutLine*>(l->next->data);
      // A next line that starts a paragraph follows a hard break, which may end any way, and an
      // empty line has no character to test.
      if (next->is_paragraph_start || line->length == 0 || next->length == 0) continue;
      const char* end = text + line->start_index + line->length;
      // Steps back from the byte past the line's end to the start of its last UTF-8 character,
      // then past any trailing whitespace; null when the line holds only whitespace, and then no
      // opening check is made.
      const char* last = g_utf8_find_prev_char(text + line->start_index, end);
      while (last && g_unichar_isspace(g_utf8_get_char(last)))
        last = g_utf8_find_prev_char(text + line->start_index, last);
      const std::string ending(text + line->start_index, std::size_t(line->length));
      const std::string following(text + next->start_index, std::size_t(next->length));
      if (last && opening(g_utf8_get_char(last)))
        faults.push_back(describe(*label) + ": the line \"" + ending +
                         "\" ends with opening punctuation");
      // The next line's first character is tested as it stands, without skipping spaces.
      if (closing(g_utf8_get_char(text + next->start_index)))
        faults.push_back(describe(*label) + ": the line \"" + following +
                         "\" begins with closing punctuation");
    }
  });
  return faults;
}

std::vector<std::string> pastTheSides(Gtk::Widget& column) {
  std::vector<std::string> faults;
  const float width = float(column.get_width());
  // The outermost widget that reaches past a side says it; what it holds goes with it.
  std::function<void(Gtk::Widget&)> walk = [&](Gtk::Widget& widget) {
    if (!shown(widget)) return;
    graphene_rect_t bounds;
    // Bounds are in the column's own coordinates; when they cannot be computed the widget itself
    // goes unjudged, but its children are still walked.
    if (gtk_widget_compute_bounds(widget.gobj(), column.gobj(), &bounds)) {
      const float left = bounds.origin.x, right = bounds.origin.x + bounds.size.width;
      // Half a pixel for rounding.
      if (left < -0.5f || right > width + 0.5f) {
        // Edges are truncated to whole pixels: a widget from -2.0 to 310.4 in a 300-wide column
        // reads "spans -2 to 310 in a column 0 to 300".
        faults.push_back(describe(widget) + " spans " + std::to_string(int(left)) + " to " +
                         std::to_string(int(right)) + " in a column 0 to " +
                         std::to_string(int(width)));
        return;
      }
    }
    for (Gtk::Widget* c = widget.get_first_child(); c; c = c->get_next_sibling()) walk(*c);
  };
  // The column itself is not judged, only what lies under it.
  for (Gtk::Widget* c = column.get_first_child(); c; c = c->get_next_sibling()) walk(*c);
  return faults;
}

}  // namespace quill::uitest
