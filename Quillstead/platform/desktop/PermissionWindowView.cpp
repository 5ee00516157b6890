/*
 * Builds the permission window's content once in the constructor: a title bar, two permission
 * rows, the self-test heading and a stack for the test section. Each call to render sets the texts
 * and row states, then rebuilds the test section only when the key from structureOf changes, and
 * finally updates meter levels and the countdown in place. Every button comes from makeButton,
 * whose click passes that model's action to the callback given at construction. A change of phase
 * crossfades the new page in and removes the old one after the fade, guarded by alive_.
 */
#include "platform/desktop/PermissionWindowView.h"

#include <glibmm/main.h>
#include <gtkmm/separator.h>

#include "platform/desktop/MarkView.h"
#include "platform/desktop/SymbolView.h"
#include "platform/desktop/ThemePaint.h"
#include "platform/desktop/WidthFirst.h"
#include "platform/desktop/WordWrap.h"

namespace quill::desktop {

namespace {

// Styles an existing label for the column: left-aligned, filling its width, in the given font;
// secondary text takes the theme's dim colour. It returns the same label so the call can sit
// inside append.
Gtk::Label& text(Gtk::Label& label, double size, bool semibold, bool secondary, bool wrap) {
  label.set_xalign(0);
  label.set_halign(Gtk::Align::FILL);
  setFont(label, size, semibold);
  if (secondary) label.add_css_class("dim-label");
  if (wrap) {
    wrapAtWords(label);
    label.set_natural_wrap_mode(Gtk::NaturalWrapMode::NONE);
  }
  return label;
}

// The label is managed, so the container it is appended to owns it.
Gtk::Label& managedText(const std::string& s, double size, bool semibold, bool secondary,
                        bool wrap) {
  return text(*Gtk::make_managed<Gtk::Label>(s), size, semibold, secondary, wrap);
}

// A filled circle, `size` across.
Gtk::Widget& dot(Paint paint, int size) {
  // The radius is half the size, so the box rounds into a circle; for example, size 8 gives radius
  // 4.
  auto* box = Gtk::make_managed<PaintedBox>(Gtk::Orientation::HORIZONTAL, 0, paint, size / 2.0);
  box->set_size_request(size, size);
  box->set_valign(Gtk::Align::CENTER);
  return *box;
}

}  // namespace

// One permission line: the texts, the pill and a slot for the button. `shown` is the button model
// last rendered, and `button` points at the widget inside `slot` built from it.
struct PermissionWindowView::Row {
  Gtk::Box line{Gtk::Orientation::HORIZONTAL, 12};
  Gtk::Box texts{Gtk::Orientation::VERTICAL, 4};
  Gtk::Label title;
  Gtk::Label detail;
  StatusPill pill{PermissionStatus::unknown};
  Gtk::Box slot;
  std::optional<ButtonModel> shown;
  StyledButton* button = nullptr;
};

PermissionWindowView::PermissionWindowView(std::function<void(const PermissionWindowAction&)> act)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 0),
      act_(std::move(act)),
      permissions_(Gtk::Orientation::VERTICAL, 0, Design::subtle, 12),
      section_() {
  // Title bar: mark and name at the start, only the close button at the end.
  header_.add_css_class("flat");
  // Nothing before the colon and only close after it, so no minimize or maximize buttons appear.
  header_.set_decoration_layout(":close");
  // An empty title widget keeps the header from showing the window's title in its middle.
  header_.set_title_widget(*Gtk::make_managed<Gtk::Box>());
  auto* brand = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
  brand->add_css_class("dim-label");
  auto* mark = Gtk::make_managed<MarkView>(14);
  brand->append(*mark);
  brand->append(text(product_, 13, true, false, false));
  header_.pack_start(*brand);

  set_margin_start(32);
  set_margin_end(32);
  set_margin_top(12);
  set_margin_bottom(24);
  append(text(title_, 22, true, false, true));
  title_.set_margin_bottom(8);
  append(text(subtitle_, 13, false, true, true));
  subtitle_.set_margin_bottom(24);

  // The view always has exactly two rows; render fills only as many as both the rows and the model
  // provide.
  for (int i = 0; i < 2; ++i) {
    auto row = std::make_unique<Row>();
    row->line.set_margin_start(16);
    row->line.set_margin_end(16);
    row->line.set_size_request(-1, 64);
    row->texts.set_valign(Gtk::Align::CENTER);
    row->texts.set_hexpand(true);
    row->texts.append(text(row->title, 15, true, false, false));
    row->texts.append(text(row->detail, 13, false, true, true));
    // The detail takes the room the state beside it leaves, not its own line's width.
    row->detail.set_max_width_chars(1);
    row->pill.set_valign(Gtk::Align::CENTER);
    row->slot.set_valign(Gtk::Align::CENTER);
    row->line.append(row->texts);
    row->line.append(row->pill);
    row->line.append(row->slot);
    // The divider goes in before the second row only, so it sits between the two rows.
    if (i == 1) {
      auto* divider =
          Gtk::make_managed<PaintedBox>(Gtk::Orientation::HORIZONTAL, 0, Design::line, 0);
      divider->set_size_request(-1, 1);
      divider->set_margin_start(16);
      divider->set_margin_end(16);
      permissions_.append(*divider);
    }
    permissions_.append(row->line);
    rows_.push_back(std::move(row));
  }
  permissions_.set_margin_bottom(32);
  append(permissions_);

  append(text(testHeading_, 15, true, false, false));
  testHeading_.set_margin_bottom(4);
  append(text(testInstruction_, 13, false, true, true));
  testInstruction_.set_margin_bottom(16);
  // A non-homogeneous stack takes the height of the visible page, and size interpolation animates
  // that height over the 200 ms transition.
  section_.set_vhomogeneous(false);
  section_.set_interpolate_size(true);
  section_.set_transition_duration(200);
  append(section_);
}

// A disabled model gives an insensitive button, and a button that is not full-width sits at the
// end of its line.
StyledButton& PermissionWindowView::makeButton(const ButtonModel& model) {
  auto* button = Gtk::make_managed<StyledButton>(model.label, model.style);
  button->set_sensitive(model.enabled);
  if (!model.style.fullWidth) button->set_halign(Gtk::Align::END);
  // The action is copied into the binding, so the click still carries it after the model is gone.
  const PermissionWindowAction action = model.action;
  button->signal_clicked().connect(
      sigc::bind(sigc::mem_fun(*this, &PermissionWindowView::pressed), action));
  return *button;
}

// With no callback set, presses are ignored.
void PermissionWindowView::pressed(PermissionWindowAction action) {
  if (act_) act_(action);
}

// Texts and the pill update on every render. The button is replaced only when its model differs
// from the one last shown, so an unchanged button keeps its existing widget.
void PermissionWindowView::renderRow(Row& row, const PermissionRowModel& model) {
  row.title.set_text(model.title);
  row.detail.set_text(model.detail);
  row.pill.setStatus(model.status);
  if (row.shown == model.button) return;
  if (row.button) row.slot.remove(*row.button);
  row.button = nullptr;
  row.shown = model.button;
  if (model.button) {
    row.button = &makeButton(*model.button);
    row.slot.append(*row.button);
  }
}

// Builds a key from everything that decides which widgets the section holds: the section, hint,
// result texts, main button label and enabled state, and each card's texts. Meter levels and the
// countdown are left out, so a countdown going from "3" to "2" gives the same key and nothing is
// rebuilt. Enabling the main button turns its "-" into "+" and does force a rebuild.
std::string PermissionWindowView::structureOf(const PermissionViewModel& m) {
  std::string key =
      std::to_string(int(m.section)) + "|" + m.hint.value_or("") + "|" + m.resultTitle + "\n" +
      m.resultDetail + "|";
  if (m.mainButton) key += m.mainButton->label + (m.mainButton->enabled ? "+" : "-");
  for (const ProblemCardModel& card : m.cards)
    key += "|" + card.cause + "\n" + card.nextStep + "\n" + card.button.label;
  return key;
}

void PermissionWindowView::rebuildSection(const PermissionViewModel& m) {
  // The previous page stays only while it fades out.
  Gtk::Widget* old = page_;
  // The new page is built off-screen and only added to the stack at the end.
  auto& section = *Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
  // The column's width, however many lines its texts take.
  page_ = Gtk::make_managed<WidthFirst>(section);
  // Pointers into the old page are dropped here; the old page itself stays in the stack until it
  // is removed below.
  meters_.clear();
  buttons_.clear();
  countdown_ = nullptr;

  if (!m.meters.empty()) {
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 8);
    for (const MeterRowModel& meter : m.meters) {
      auto* row = Gtk::make_managed<TrackMeterRow>(meter.title);
      meters_.push_back(row);
      column->append(*row);
    }
    section.append(*column);
  }
  using Section = PermissionViewModel::Section;
  switch (m.section) {
    case Section::ready:
      break;
    case Section::testing: {
      auto* status = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
      status->set_margin_top(16);
      status->set_margin_bottom(16);
      status->append(dot(Design::rec, 8));
      // Kept so render can change the countdown text without rebuilding the page.
      countdown_ = &managedText(m.countdown, 13, false, false, false);
      setFont(*countdown_, 13, false, true);
      status->append(*countdown_);
      section.append(*status);
      break;
    }
    case Section::passed: {
      auto* result = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
      result->set_margin_top(16);
      result->set_margin_bottom(16);
      auto* mark = Gtk::make_managed<SymbolView>(ViewSymbol::checkCircle, Design::ok, 16, 15);
      mark->set_valign(Gtk::Align::START);
      result->append(*mark);
      auto* lines = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 4);
      lines->append(managedText(m.resultTitle, 15, true, false, false));
      lines->append(managedText(m.resultDetail, 13, false, true, true));
      // The room beside the mark, however many lines the detail and its path take.
      auto* column = Gtk::make_managed<WidthFirst>(*lines);
      column->set_hexpand(true);
      result->append(*column);
      section.append(*result);
      break;
    }
    case Section::failed: {
      auto* cards = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 8);
      cards->set_margin_bottom(16);
      for (const ProblemCardModel& model : m.cards) {
        // One tinted card per problem, each with its own fix button that tests can find through
        // buttons_.
        auto* card =
            Gtk::make_managed<PaintedBox>(Gtk::Orientation::VERTICAL, 4, Design::warn.at(0.08), 10);
        card->set_margin_top(0);
        auto* line = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
        line->set_margin_top(12);
        line->set_margin_start(12);
        line->set_margin_end(12);
        line->append(
            *Gtk::make_managed<SymbolView>(ViewSymbol::warningCircle, Design::warn, 16, 15));
        Gtk::Label& cause = managedText(model.cause, 13, true, false, true);
        cause.set_hexpand(true);
        line->append(cause);
        StyledButton& fix = makeButton(model.button);
        buttons_.push_back(&fix);
        line->append(fix);
        card->append(*line);
        Gtk::Label& next = managedText(model.nextStep, 13, false, true, true);
        // Indents the next step past the card's 12 margin and a further 23, so it starts past the
        // warning symbol rather than under it.
        next.set_margin_start(12 + 23);
        next.set_margin_end(12);
        next.set_margin_bottom(12);
        card->append(next);
        cards->append(*card);
      }
      // With no cards, the empty box and its bottom margin are left out.
      if (!m.cards.empty()) section.append(*cards);
      break;
    }
  }
  if (m.mainButton) {
    StyledButton& main = makeButton(*m.mainButton);
    // The extra top margin separates the main button from the meters only in the ready phase, when
    // meters are shown.
    if (m.section == Section::ready && !m.meters.empty()) main.set_margin_top(16);
    buttons_.push_back(&main);
    section.append(main);
  }
  if (m.hint) {
    Gtk::Label& hint = managedText(*m.hint, 13, false, true, true);
    hint.set_margin_top(8);
    section.append(hint);
  }
  // A new phase needs both a previous page and a different section. The first render, and rebuilds
  // within the same phase, switch with no transition.
  const bool newPhase = shownSection_ && *shownSection_ != m.section;
  shownSection_ = m.section;
  section_.set_transition_type(newPhase ? Gtk::StackTransitionType::CROSSFADE
                                        : Gtk::StackTransitionType::NONE);
  section_.add(*page_);
  section_.set_visible_child(*page_);
  // On the first build there is no old page to remove.
  if (!old) return;
  if (!newPhase) {
    // Without a transition, the old page can go at once.
    section_.remove(*old);
    return;
  }
  // During a crossfade the old page must stay until the fade ends: here 200 + 50 = 250 ms. The
  // weak pointer to alive_ expires with the view, so a late timeout touches nothing.
  Glib::signal_timeout().connect_once(
      [weak = std::weak_ptr<bool>(alive_), stack = &section_, old] {
        if (!weak.expired()) stack->remove(*old);
      },
      section_.get_transition_duration() + 50);
}

// Row models beyond the view's two rows are ignored.
void PermissionWindowView::render(const PermissionViewModel& m) {
  product_.set_text(m.product);
  title_.set_text(m.title);
  subtitle_.set_text(m.subtitle);
  for (std::size_t i = 0; i < rows_.size() && i < m.rows.size(); ++i)
    renderRow(*rows_[i], m.rows[i]);
  testHeading_.set_text(m.testHeading);
  testInstruction_.set_text(m.testInstruction);

  const std::string structure = structureOf(m);
  if (structure != structure_) {
    structure_ = structure;
    rebuildSection(m);
  }
  // Runs after any rebuild, so freshly made meters receive their levels in the same render.
  for (std::size_t i = 0; i < meters_.size() && i < m.meters.size(); ++i)
    meters_[i]->update(m.meters[i].level, m.meters[i].passed, false, true);
  // The text is set only when it differs, which avoids a needless relayout on every render.
  if (countdown_ && countdown_->get_text().raw() != m.countdown) countdown_->set_text(m.countdown);
}

// Looks through the section's buttons first, then the rows, and returns the first button whose
// text matches, or null if none does.
StyledButton* PermissionWindowView::button(const std::string& label) {
  for (StyledButton* b : buttons_)
    if (b->text() == label) return b;
  for (const auto& row : rows_)
    if (row->button && row->button->text() == label) return row->button;
  return nullptr;
}

namespace {

// Walks depth-first in child order. Only the label's own visibility is checked, so a visible label
// inside a hidden parent is still collected.
void collectTexts(const Gtk::Widget& w, std::vector<std::string>& out) {
  if (const auto* label = dynamic_cast<const Gtk::Label*>(&w)) {
    if (label->get_visible() && !label->get_text().empty()) out.push_back(label->get_text());
  }
  for (const Gtk::Widget* c = w.get_first_child(); c; c = c->get_next_sibling())
    collectTexts(*c, out);
}

}  // namespace

std::vector<std::string> PermissionWindowView::texts() const {
  std::vector<std::string> out;
  collectTexts(*this, out);
  return out;
}

}  // namespace quill::desktop
