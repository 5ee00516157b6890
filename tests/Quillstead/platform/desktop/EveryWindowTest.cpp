// Every window of the app in one language (VELTO_LANG, fixed per process; the build runs this
// once per language): each keeps its fixed size, shows every text whole, and reads well on the
// accessibility bus. Snapshots go to <build>/ui-snapshots/EveryWindow-<lang>-<window>.png.
#include <gtest/gtest.h>

#include <gtkmm/label.h>
#include <gtkmm/window.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "cloud/LoginWindow.h"
#include "cloud/UploadConsent.h"
#include "core/L10n.h"
#include "core/Paths.h"
#include "core/Runtime.h"
#include "permissions/PermissionScreen.h"
#include "platform/desktop/ConsentWindow.h"
#include "platform/desktop/DesktopAlertAsker.h"
#include "platform/desktop/DesktopSystem.h"
#include "platform/desktop/LoginWindowView.h"
#include "platform/desktop/MenuPanel.h"
#include "platform/desktop/PermissionWindow.h"
#include "platform/desktop/PermissionWindowView.h"
#include "platform/desktop/StatusPill.h"
#include "platform/desktop/StyledButton.h"
#include "platform/desktop/ToolkitLanguage.h"
#include "platform/desktop/WordWrap.h"
#include "ui/AccessibleTree.h"
#include "ui/DrawnText.h"
#include "ui/UiTest.h"

namespace quill::desktop {
namespace {

// One suite name per language, so CTest tells the runs apart.
#ifndef EVERY_WINDOW
#define EVERY_WINDOW EveryWindow
#endif

using namespace uitest;

std::string language() {
  const char* lang = std::getenv("VELTO_LANG");
  return lang ? lang : "en";
}

bool ci() {
  const char* value = std::getenv("CI");
  return value && std::string(value) == "true";
}

// --- What a person sees: every text whole, every widget given the room it needs. ---

std::string describe(Gtk::Widget& widget) {
  if (auto* label = dynamic_cast<Gtk::Label*>(&widget)) return "label \"" + label->get_text() + "\"";
  if (auto* button = dynamic_cast<StyledButton*>(&widget)) return "button \"" + button->text() + "\"";
  return G_OBJECT_TYPE_NAME(widget.gobj());
}

// What `widget` wants in `orientation` beyond its margins (GTK measures with them).
void wanted(Gtk::Widget& widget, Gtk::Orientation orientation, int forSize, int& minimum,
            int& natural) {
  int minBase = -1, natBase = -1;
  widget.measure(orientation, forSize, minimum, natural, minBase, natBase);
  const int margins = orientation == Gtk::Orientation::HORIZONTAL
                          ? widget.get_margin_start() + widget.get_margin_end()
                          : widget.get_margin_top() + widget.get_margin_bottom();
  minimum -= margins;
  natural -= margins;
}

// Texts that do not show whole: a label or a button's drawn text given less room than its
// text wants, or shortened with an ellipsis.
void collectCuts(Gtk::Widget& widget, std::vector<std::string>& cuts) {
  if (!widget.get_visible() || !widget.get_child_visible() || !widget.get_mapped()) return;
  const int width = widget.get_width(), height = widget.get_height();
  int minimum = 0, natural = 0;
  if (auto* label = dynamic_cast<Gtk::Label*>(&widget); label && !label->get_text().empty()) {
    PangoLayout* layout = gtk_label_get_layout(label->gobj());
    if (pango_layout_is_ellipsized(layout))
      cuts.push_back(describe(widget) + " is cut short with an ellipsis");
    wanted(widget, Gtk::Orientation::HORIZONTAL, -1, minimum, natural);
    const int wantedWidth = label->get_wrap() ? minimum : natural;
    if (width < wantedWidth)
      cuts.push_back(describe(widget) + " is " + std::to_string(width) + " px wide, its text " +
                     std::to_string(wantedWidth));
    wanted(widget, Gtk::Orientation::VERTICAL,
           width + widget.get_margin_start() + widget.get_margin_end(), minimum, natural);
    if (height < natural)
      cuts.push_back(describe(widget) + " is " + std::to_string(height) + " px high, its lines " +
                     std::to_string(natural));
  }
  if (auto* button = dynamic_cast<StyledButton*>(&widget); button && !button->get_child()) {
    wanted(widget, Gtk::Orientation::HORIZONTAL, -1, minimum, natural);
    if (width < natural)
      cuts.push_back(describe(widget) + " is " + std::to_string(width) + " px wide, its text " +
                     std::to_string(natural));
  }
  // A text pushed past the edge of what holds it is cut off there.
  const bool text = dynamic_cast<Gtk::Label*>(&widget) || dynamic_cast<StyledButton*>(&widget);
  for (Gtk::Widget* holder = widget.get_parent(); text && holder; holder = holder->get_parent()) {
    if (GTK_IS_VIEWPORT(holder->gobj())) break;  // what scrolls is seen by scrolling
    graphene_rect_t inside;
    if (!gtk_widget_compute_bounds(widget.gobj(), holder->gobj(), &inside)) continue;
    const float right = inside.origin.x + inside.size.width;
    const float bottom = inside.origin.y + inside.size.height;
    if (inside.origin.x < -1 || inside.origin.y < -1 || right > holder->get_width() + 1 ||
        bottom > holder->get_height() + 1) {
      cuts.push_back(describe(widget) + " runs past the edge of " + describe(*holder));
      break;
    }
  }
  for (Gtk::Widget* child = widget.get_first_child(); child; child = child->get_next_sibling())
    collectCuts(*child, cuts);
}

// A stack or revealer of `widget` is still changing what it shows.
bool moving(Gtk::Widget& widget) {
  if (GTK_IS_STACK(widget.gobj()) && gtk_stack_get_transition_running(GTK_STACK(widget.gobj())))
    return true;
  if (GTK_IS_REVEALER(widget.gobj()) &&
      gtk_revealer_get_child_revealed(GTK_REVEALER(widget.gobj())) !=
          gtk_revealer_get_reveal_child(GTK_REVEALER(widget.gobj())))
    return true;
  for (Gtk::Widget* c = widget.get_first_child(); c; c = c->get_next_sibling())
    if (moving(*c)) return true;
  return false;
}

// Whether byte `at` of `text` lies inside a path ("/..." or "~/...", up to the next space),
// which has no words to keep whole.
bool insidePath(const std::string& text, std::size_t at) {
  const std::size_t start = text.find_last_of(" \n", at - 1);
  const std::size_t from = start == std::string::npos ? 0 : start + 1;
  return text.compare(from, 1, "/") == 0 || text.compare(from, 2, "~/") == 0;
}

// A line broken inside a word: a Latin one (a letter on both sides of the break, no space
// between them), or a dictionary word of Japanese or Chinese.
std::vector<std::string> brokenWords(Gtk::Widget& widget) {
  std::vector<std::string> broken;
  std::function<void(Gtk::Widget&)> walk = [&](Gtk::Widget& w) {
    if (auto* label = dynamic_cast<Gtk::Label*>(&w); label && label->get_mapped()) {
      PangoLayout* layout = gtk_label_get_layout(label->gobj());
      const char* text = pango_layout_get_text(layout);
      for (GSList* l = pango_layout_get_lines_readonly(layout); l && l->next; l = l->next) {
        const auto* next = static_cast<PangoLayoutLine*>(l->next->data);
        const int at = next->start_index;
        if (at <= 0) continue;
        const unsigned char before = static_cast<unsigned char>(text[at - 1]);
        const unsigned char after = static_cast<unsigned char>(text[at]);
        if (std::isalnum(before) && std::isalnum(after) && !insidePath(text, std::size_t(at)))
          broken.push_back("\"" + std::string(text) + "\" breaks at byte " + std::to_string(at));
        for (const auto& [start, end] : wholeWords(text))
          if (start < at && at < end)
            broken.push_back("\"" + std::string(text) + "\" breaks inside the word \"" +
                             std::string(text + start, text + end) + "\"");
        // A short aside in brackets, "(EE. UU.)", stays on one line.
        const std::string whole(text);
        for (auto open = whole.find('('); open != std::string::npos;
             open = whole.find('(', open + 1)) {
          const auto close = whole.find(')', open);
          if (close != std::string::npos && close - open <= 16 && open < std::size_t(at) &&
              std::size_t(at) <= close)
            broken.push_back("\"" + whole + "\" breaks inside \"" +
                             whole.substr(open, close - open + 1) + "\"");
        }
      }
    }
    for (Gtk::Widget* c = w.get_first_child(); c; c = c->get_next_sibling()) walk(*c);
  };
  walk(widget);
  return broken;
}

// --- What a screen reader reads. ---

// Roles a person acts on; each needs a name that says what it does.
bool isControl(const std::string& role) {
  for (const char* control : {"button", "push button", "toggle button", "checkbox", "check box",
                              "radio button", "link", "entry", "text box", "password text",
                              "text", "combo box", "slider", "spin button", "menu item", "switch"})
    if (role == control) return true;
  return false;
}

// GTK falls back to the type's name where a widget has none: "gtkmm__GtkButton",
// "gtkmm__CustomObject_QuillFixedWidth", "GtkBox".
bool isTypeName(const std::string& name) {
  static const std::regex typeName("^(gtkmm__|Gtk[A-Z]|Quill[A-Z]|Gdk[A-Z])\\S*$");
  return std::regex_match(name, typeName);
}

std::vector<std::string> unreadable(const AccessibleNode& window) {
  std::vector<std::string> faults;
  window.walk([&](const AccessibleNode& node, const std::string& path) {
    if (isTypeName(node.name)) faults.push_back(path + ": named by its type");
    if (isTypeName(node.description)) faults.push_back(path + ": described by its type");
    // "widget" is what GTK says of a drawn widget that was given no role.
    if (node.role == "unknown" || node.role == "invalid" || node.role == "widget")
      faults.push_back(path + ": no fitting role");
    if (isControl(node.role) && node.name.empty()) faults.push_back(path + ": a control without a name");
  });
  return faults;
}

// --- What GTK says and draws by itself: in the app's language, whatever the C library's locale
// (the tests run under C.UTF-8, a locale that names no language). ---

// The names a screen reader reads for the buttons under `tree`.
std::vector<std::string> buttonNames(const AccessibleNode& tree) {
  std::vector<std::string> names;
  tree.walk([&](const AccessibleNode& node, const std::string&) {
    if (node.role == "push button" || node.role == "button") names.push_back(node.name);
  });
  return names;
}

// The title bar's close button, which GTK names itself, says "Close" in the app's language.
void expectCloseInAppLanguage(const AccessibleNode& tree) {
  const std::vector<std::string> names = buttonNames(tree);
  std::string all;
  for (const std::string& name : names) all += " \"" + name + "\"";
  EXPECT_NE(std::find(names.begin(), names.end(), tr("Close")), names.end())
      << "no button named \"" << tr("Close") << "\", only" << all;
  if (language() != "en") {
    EXPECT_EQ(std::find(names.begin(), names.end(), "Close"), names.end())
        << "a button named in English:" << all;
  }
}

PangoLanguage* appPangoLanguage() {
  return pango_language_from_string(pangoLanguage(language()).c_str());
}

// Labels under `widget` whose text is drawn in another language than the app's.
std::vector<std::string> otherLanguageLabels(Gtk::Widget& widget) {
  std::vector<std::string> found;
  if (auto* label = dynamic_cast<Gtk::Label*>(&widget); label && label->get_mapped()) {
    PangoContext* context = pango_layout_get_context(gtk_label_get_layout(label->gobj()));
    if (pango_context_get_language(context) != appPangoLanguage())
      found.push_back("\"" + label->get_text() + "\" in " +
                      pango_language_to_string(pango_context_get_language(context)));
  }
  for (Gtk::Widget* c = widget.get_first_child(); c; c = c->get_next_sibling())
    for (auto& text : otherLanguageLabels(*c)) found.push_back(std::move(text));
  return found;
}

// The glyphs and the face of `text` laid out on `context`, one run.
struct Shaped {
  std::string face;
  std::vector<unsigned> glyphs;
};
Shaped shape(PangoLayout* layout) {
  Shaped shaped;
  PangoLayoutIter* it = pango_layout_get_iter(layout);
  do {
    PangoLayoutRun* run = pango_layout_iter_get_run_readonly(it);
    if (!run) continue;
    PangoFontDescription* font = pango_font_describe(run->item->analysis.font);
    shaped.face = pango_font_description_get_family(font);
    pango_font_description_free(font);
    for (int i = 0; i < run->glyphs->num_glyphs; ++i)
      shaped.glyphs.push_back(run->glyphs->glyphs[i].glyph);
  } while (pango_layout_iter_next_run(it));
  pango_layout_iter_free(it);
  return shaped;
}
Shaped shape(Gtk::Widget& like, const std::string& text, const char* language) {
  PangoContext* context = gtk_widget_create_pango_context(like.gobj());
  pango_context_set_language(context, pango_language_from_string(language));
  PangoLayout* layout = pango_layout_new(context);
  pango_layout_set_text(layout, text.c_str(), -1);
  Shaped shaped = shape(layout);
  g_object_unref(layout);
  g_object_unref(context);
  return shaped;
}

class EVERY_WINDOW : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!initGtk()) {
      if (ci()) FAIL() << "no display (DISPLAY is not set or the X server refused GTK)";
      GTEST_SKIP() << "no display";
    }
  }

  // Checks what `window` shows now, saves it as `name`, and reads it over the accessibility bus.
  // `content` is what keeps the fixed size: the window, or its content below the title bar.
  void look(Gtk::Window& window, const std::string& name, int width, int height = -1,
            Gtk::Widget* content = nullptr, const std::string& accessibleName = {}) {
    SCOPED_TRACE(name);
    // Past fades, slides and resizes, and the layout after them: on a busy machine a row that
    // a change of state put in may get its room a few frames later. A text that stays cut is
    // reported below once the wait gives up.
    EXPECT_TRUE(pumpUntil([&] { return !moving(window); }, 20s));
    pumpUntil([&] {
      std::vector<std::string> cuts;
      collectCuts(window, cuts);
      return cuts.empty();
    }, 20s);
    pumpFor(100ms);
    Gtk::Widget& sized = content ? *content : window;
    EXPECT_EQ(sized.get_width() + sized.get_margin_start() + sized.get_margin_end(), width)
        << "the fixed width";
    if (height > 0) {
      EXPECT_EQ(sized.get_height() + sized.get_margin_top() + sized.get_margin_bottom(), height)
          << "the fixed height";
    }
    std::vector<std::string> cuts;
    collectCuts(window, cuts);
    for (const std::string& cut : cuts) ADD_FAILURE() << cut;
    for (const std::string& broken : brokenWords(window)) ADD_FAILURE() << broken;
    for (const std::string& fault : punctuationAtLineEdges(window)) ADD_FAILURE() << fault;
    EXPECT_FALSE(saveSnapshot(window, "EveryWindow-" + language() + "-" + name).empty());
    readable(window, accessibleName);
  }

  // The window's accessible object, found by its title among the process's windows.
  std::optional<AccessibleNode> accessible(Gtk::Window& window, std::string title = {}) {
    std::string error;
    auto app = readAccessibleTree(::getpid(), error);
    if (!app) {
      if (ci()) ADD_FAILURE() << "the accessibility bus cannot be read: " << error;
      else std::cerr << "not read over the accessibility bus: " << error << "\n";
      return std::nullopt;
    }
    if (title.empty()) title = window.get_title();
    // An undecorated window is not always marked as showing; a visible one with the name is it.
    for (const AccessibleNode& top : app->children) {
      if (top.name != title || !top.has("visible")) continue;
      // QUILL_DUMP_A11Y=1 prints what a screen reader reads, one object a line.
      if (std::getenv("QUILL_DUMP_A11Y")) {
        top.walk([](const AccessibleNode& node, const std::string& path) {
          std::string states;
          for (const std::string& s : node.states) states += " " + s;
          std::cerr << path << (node.description.empty() ? "" : " (" + node.description + ")")
                    << " [" << states << " ]\n";
        });
      }
      return top;
    }
    std::string shown;
    for (const AccessibleNode& top : app->children)
      shown += " \"" + top.name + "\"" + (top.has("showing") ? "" : " (not showing)");
    ADD_FAILURE() << "no window \"" << title << "\" on the accessibility bus, only" << shown;
    return std::nullopt;
  }

  void readable(Gtk::Window& window, const std::string& title) {
    const auto tree = accessible(window, title);
    if (!tree) return;
    EXPECT_FALSE(tree->name.empty()) << "the window has no name";
    for (const std::string& fault : unreadable(*tree)) ADD_FAILURE() << fault;
  }
};

// What the app says notes need on a data home with neither a configuration nor the script.
std::string notesNeed() {
  return tr("Notes need a web service configuration in %@ or the processing script in %@",
            paths::shown(paths::configHome() / "web-config.json"),
            paths::shown(paths::dataHome() / "pipeline" / "process_meeting.py"));
}

// --- The permission window, through its phases. ---

struct PermissionCase {
  const char* name;
  PermissionScreen screen;
};

std::vector<PermissionCase> permissionCases() {
  const WallTime t0 = WallTime(std::chrono::seconds(1796083200));
  TrackActivity heard;
  heard.level = 0.4;
  heard.audibleSeconds = 4;
  std::vector<PermissionCase> cases;
  PermissionScreen ready;
  ready.microphone = PermissionStatus::notAsked;
  ready.systemAudio = PermissionStatus::unknown;
  ready.now = t0;
  cases.push_back({"permission-ready", ready});
  PermissionScreen denied = ready;
  denied.microphone = PermissionStatus::denied;
  denied.systemAudio = PermissionStatus::denied;
  cases.push_back({"permission-denied", denied});
  PermissionScreen testing = ready;
  testing.microphone = PermissionStatus::granted;
  testing.phase = PermissionFlow::Testing{t0};
  testing.now = t0 + std::chrono::seconds(4);
  testing.mic = heard;
  cases.push_back({"permission-testing", testing});
  PermissionScreen passed = testing;
  passed.phase = PermissionFlow::Passed{};
  passed.systemAudio = PermissionStatus::granted;  // the test proved it
  cases.push_back({"permission-passed", passed});
  // Passed with nothing set up for notes: where the recording stays, and what it waits for.
  PermissionScreen waiting = passed;
  waiting.waitingForSetup =
      PermissionScreen::WaitingForSetup{paths::dataHome() / "recordings" / "2026-12-10-205150"};
  cases.push_back({"permission-passed-no-notes", waiting});
  // The same where XDG_DATA_HOME lies deep: the path wraps inside the column, at its hyphens,
  // or anywhere in a folder name with none.
  for (const auto& [name, home] :
       {std::pair{"permission-passed-no-notes-deep",
                  std::filesystem::path("/srv/shared-storage/meeting-recorder/team-archive-2026/"
                                        "long-term-data-home")},
        std::pair{"permission-passed-no-notes-deep-unbroken",
                  std::filesystem::path("/srv/meetingrecorderdatahomeforthewholeteamsarchiveof"
                                        "longtermstorageofrecordings")}}) {
    waiting.waitingForSetup =
        PermissionScreen::WaitingForSetup{home / "Quillstead" / "recordings" / "2026-12-10-205150"};
    cases.push_back({name, waiting});
  }
  PermissionScreen failed = testing;
  failed.phase = PermissionFlow::Failed{{TestProblem::micNotAllowed(), TestProblem::systemSilent()}};
  cases.push_back({"permission-failed-settings", failed});
  failed.phase = PermissionFlow::Failed{{TestProblem::micSilent(), TestProblem::appSilent("Firefox")}};
  cases.push_back({"permission-failed-retry", failed});
  failed.phase = PermissionFlow::Failed{{TestProblem::micNoSignal(), TestProblem::systemNotAllowed()}};
  cases.push_back({"permission-failed-output", failed});
  return cases;
}

// The permission rows' states, each with the number of lines it is drawn in.
std::vector<std::pair<std::string, int>> stateLines(Gtk::Widget& widget) {
  std::vector<std::pair<std::string, int>> out;
  if (auto* pill = dynamic_cast<StatusPill*>(&widget); pill && pill->get_mapped()) {
    PangoLayout* layout = gtk_label_get_layout(const_cast<GtkLabel*>(pill->label().gobj()));
    out.emplace_back(pill->label().get_text(), pango_layout_get_line_count(layout));
  }
  for (Gtk::Widget* c = widget.get_first_child(); c; c = c->get_next_sibling())
    for (auto& line : stateLines(*c)) out.push_back(std::move(line));
  return out;
}

TEST_F(EVERY_WINDOW, PermissionWindowKeepsItsSizeAndShowsEveryTextWhole) {
  Gtk::Window window;
  auto* view = Gtk::make_managed<PermissionWindowView>([](const PermissionWindowAction&) {});
  const auto frame = PermissionWindow::frame(window, *view);
  bool shown = false;
  bool closeRead = false;
  for (const PermissionCase& c : permissionCases()) {
    view->render(permissionView(c.screen));
    if (!shown) {
      ASSERT_TRUE(showAndWait(window));
      shown = true;
    }
    look(window, c.name, PermissionWindow::width, PermissionWindow::height, window.get_child());
    // Every row keeps inside the column the view's margins leave.
    for (const std::string& fault : pastTheSides(*view)) ADD_FAILURE() << c.name << ": " << fault;
    for (const std::string& text : otherLanguageLabels(window)) ADD_FAILURE() << text;
    // A state takes two lines at most, beside a button too.
    const auto states = stateLines(*view);
    EXPECT_EQ(states.size(), 2u);
    for (const auto& [text, lines] : states)
      EXPECT_LE(lines, StatusPill::maxLines) << c.name << ": \"" << text << "\"";
    // The meters' rings are drawn whole: each symbol column keeps its 16 px.
    for (TrackMeterRow* meter : view->meters()) EXPECT_GE(meter->symbol().get_width(), 16);
    if (!closeRead) {
      closeRead = true;
      if (auto tree = accessible(window)) expectCloseInAppLanguage(*tree);
    }
    // However its lines break, a screen reader reads the path whole, in its sentence.
    if (c.screen.waitingForSetup) {
      const std::string detail = permissionView(c.screen).resultDetail;
      if (auto tree = accessible(window)) {
        EXPECT_NE(tree->find([&](const AccessibleNode& n) { return n.name == detail; }), nullptr)
            << c.name << ": no object reads \"" << detail << "\"";
      }
    }
  }
}

// --- The consent window, unticked and ticked. ---

TEST_F(EVERY_WINDOW, ConsentWindowReadsAsACheckBoxWithItsState) {
  ConsentWindow& consent = ConsentWindow::shared();
  consent.siteURL = [] { return std::string("https://velto.example"); };
  consent.openURL = [](const std::string&) {};
  std::optional<bool> answer;
  spawn([](std::optional<bool>* out) -> Task<void> {
    auto asking = ConsentWindow::shared().ask();
    *out = co_await std::move(asking);
  }(&answer));
  ASSERT_TRUE(pumpUntil([] { return ConsentWindow::shared().window() != nullptr; }));
  Gtk::Window& window = *consent.window();
  ASSERT_TRUE(showAndWait(window));
  look(window, "consent-unticked", ConsentWindow::width);
  // Each link keeps to one line where the row has room for it: never squeezed beside the other.
  ASSERT_NE(consent.privacyLink(), nullptr);
  Gtk::Widget& links = *consent.privacyLink()->get_parent();
  for (Gtk::Widget* link = links.get_first_child(); link; link = link->get_next_sibling()) {
    auto* text = dynamic_cast<Gtk::Label*>(static_cast<Gtk::Button*>(link)->get_child());
    ASSERT_NE(text, nullptr);
    int minimum = 0, natural = 0, minBase = 0, natBase = 0;
    gtk_widget_measure(link->gobj(), GTK_ORIENTATION_HORIZONTAL, -1, &minimum, &natural, &minBase,
                       &natBase);
    if (natural > links.get_width()) continue;
    EXPECT_EQ(pango_layout_get_line_count(gtk_label_get_layout(text->gobj())), 1)
        << "\"" << text->get_text() << "\" is " << link->get_width() << " px wide in a row of "
        << links.get_width() << " px, its line " << natural << " px";
  }

  const std::string sentence =
      tr("I've told everyone in the meeting, and I have their consent where the law requires it");
  const auto box = [&](const AccessibleNode& tree) {
    return tree.find(
        [&](const AccessibleNode& n) { return n.role == "check box" || n.role == "checkbox"; });
  };
  if (auto tree = accessible(window)) {
    const AccessibleNode* check = box(*tree);
    ASSERT_NE(check, nullptr) << "no check box on the accessibility bus";
    EXPECT_EQ(check->name, sentence);
    EXPECT_FALSE(check->has("checked"));
    expectCloseInAppLanguage(*tree);
  }
  for (const std::string& text : otherLanguageLabels(window)) ADD_FAILURE() << text;
  ASSERT_TRUE(clickUntil(*consent.box(), [&] { return consent.checked(); }));
  look(window, "consent-ticked", ConsentWindow::width);
  if (auto tree = accessible(window)) {
    const AccessibleNode* check = box(*tree);
    ASSERT_NE(check, nullptr);
    EXPECT_TRUE(check->has("checked"));
  }
  ASSERT_TRUE(pressKey(window, "Escape"));
  ASSERT_TRUE(pumpUntil([&] { return answer.has_value(); }));
}

// Han characters take the forms of the app's language: Traditional Chinese draws the
// full-width comma centred, as in Taiwan, not low and left as in Simplified Chinese.
TEST_F(EVERY_WINDOW, HanTextTakesTheFormsOfTheAppsLanguage) {
  const std::string text = "\u7121\u6CD5\u9023\u7DDA\uFF0C\u8ACB\u7A0D\u5F8C";  // 無法連線，請稍後
  Gtk::Window window;
  window.set_title("Han");
  Gtk::Label label(text);
  window.set_child(label);
  ASSERT_TRUE(showAndWait(window));
  const Shaped drawn = shape(gtk_label_get_layout(label.gobj()));
  const Shaped expected = shape(label, text, pangoLanguage(language()).c_str());
  EXPECT_EQ(drawn.glyphs, expected.glyphs) << "drawn with " << drawn.face << ", expected "
                                           << expected.face;
  if (language() == "zh-Hant") {
    const Shaped simplified = shape(label, text, "zh-cn");
    // fonts-noto-cjk, which the build installs, has both forms.
    EXPECT_NE(expected.glyphs, simplified.glyphs) << "this system's fonts draw both alike";
    EXPECT_NE(drawn.glyphs, simplified.glyphs) << "drawn in Simplified forms, " << drawn.face;
  }
  EXPECT_FALSE(saveSnapshot(window, "EveryWindow-" + language() + "-han").empty());
}

// --- The sign-in window, both steps. ---

class CodeMailed final : public SignInService {
 public:
  Task<std::optional<SignInRefusal>> sendCode(std::string) override { co_return std::nullopt; }
  Task<std::optional<std::string>> verify(std::string, std::string) override {
    co_return std::string("wrong code");
  }
};

TEST_F(EVERY_WINDOW, SignInWindowKeepsItsSizeInBothSteps) {
  CodeMailed service;
  TestClock clock;
  LoginWindow host(loginWindowSurfaces(), clock);
  std::optional<bool> outcome;
  host.show(service, [&](bool ok) { outcome = ok; });
  ASSERT_TRUE(pumpUntil([] { return LoginWindowView::current() != nullptr; }));
  LoginWindowView& view = *LoginWindowView::current();
  ASSERT_TRUE(showAndWait(view.window()));
  look(view.window(), "sign-in-email", LoginWindowView::width, LoginWindowView::height);
  ASSERT_TRUE(click(view.emailField()));
  ASSERT_TRUE(typeText(view.window(), "ada@example.com"));
  ASSERT_TRUE(pressKey(view.window(), "Return"));
  ASSERT_TRUE(pumpUntil([&] { return view.codeField().get_mapped(); }));
  look(view.window(), "sign-in-code", LoginWindowView::width, LoginWindowView::height);
  ASSERT_TRUE(clickUntil(view.closeButton(), [&] { return outcome.has_value(); }));
}

// --- The menu panel, in each state that changes its texts. ---

TEST_F(EVERY_WINDOW, MenuPanelKeepsItsWidthInEveryState) {
  const WallTime t0 = WallTime(std::chrono::seconds(1796083200));
  Gtk::Window window;
  MenuPanel panel([](const MenuAction&) {});
  FixedWidth frame(panel, MenuPanelWindow::width);
  window.set_title("Velto");
  window.set_resizable(false);
  window.set_child(frame);

  MenuPanelState idle;
  idle.permissionsReady = false;
  idle.update = "2.1.0";
  idle.hasNotes = true;
  idle.canUpload = true;
  idle.consentCount = 2;
  idle.pendingCount = 3;
  idle.cloudConfigured = true;
  idle.email = "ada@example.org";
  panel.render(idle);
  ASSERT_TRUE(showAndWait(window));
  look(window, "panel-idle", MenuPanelWindow::width);

  MenuPanelState recording;
  recording.session = RecordingSession::Recording{"/r/2026-12-10-205150", t0};
  recording.now = t0 + std::chrono::seconds(62);
  recording.recordingSource = AudioSource::app("org.mozilla.firefox", "Firefox");
  recording.mic.level = 0.3;
  recording.systemSilent = true;
  panel.render(recording);
  look(window, "panel-recording-silent", MenuPanelWindow::width);
  recording.systemNeedsRestart = true;
  panel.render(recording);
  look(window, "panel-recording-relaunch", MenuPanelWindow::width);

  MenuPanelState failed;
  failed.session = RecordingSession::StartFailed{
      tr("No microphone to record from. Choose your microphone as the input device in the "
         "sound settings")};
  panel.render(failed);
  look(window, "panel-start-failed", MenuPanelWindow::width);
  failed.session = RecordingSession::ProcessingFailed{"/r/2026-12-10-205150", "ffmpeg exited 1"};
  panel.render(failed);
  look(window, "panel-processing-failed", MenuPanelWindow::width);
  // Stopped with nothing set up for notes: three buttons, each whole.
  failed.session = RecordingSession::ProcessingFailed{
      paths::dataHome() / "recordings" / "2026-12-10-205150", notesNeed(), true};
  panel.render(failed);
  look(window, "panel-no-notes", MenuPanelWindow::width);
  for (const char* text : {"Open folder", "Process again", "Record a new one"})
    EXPECT_NE(panel.clickable(tr(text)), nullptr) << text;
  // A failed script run names its output by its whole path, however long.
  const auto meeting = std::filesystem::path(
      "/srv/meetingrecorderdatahomeforthewholeteamsarchive"
      "oflongtermstorageofrecordings/Quillstead/recordings/"
      "2026-12-10-205150");
  failed.session = RecordingSession::ProcessingFailed{meeting, "PIPE_FAILED no speech-to-text key",
                                                      false, meeting / "pipeline.log"};
  panel.render(failed);
  look(window, "panel-script-failed", MenuPanelWindow::width);
  // A meeting that a quit left without notes, taken up at the next launch.
  failed.session = RecordingSession::ProcessingFailed{
      meeting, tr("The recording was interrupted when Velto ended, before the notes were made")};
  panel.render(failed);
  look(window, "panel-left-without-notes", MenuPanelWindow::width);
}

// --- The alerts: the upload question, the outcome notice, what could not be opened. ---

TEST_F(EVERY_WINDOW, AlertsKeepTheirWidthAndShowEveryTextWhole) {
  DesktopAlertAsker asker;
  struct Case {
    const char* name;
    Question question;
  };
  Question notice;
  notice.message = tr("Upload failed, saved to retry later. The recording and notes are still on "
                      "this computer. Reason: %@",
                      std::string("HTTP 503"));
  notice.buttons = {tr("OK")};
  for (const Case& c :
       {Case{"upload-question",
             UploadOffer::question("Weekly planning", std::string("ada@example.org"))},
        Case{"upload-question-signed-out", UploadOffer::question("Weekly planning", std::nullopt)},
        Case{"outcome-notice", notice},
        Case{"folder-not-opened", DesktopSystem::cannotOpenFolder(paths::dataHome() / "recordings" /
                                                                  "2026-12-10-205150")},
        Case{"page-not-opened",
             DesktopSystem::cannotOpenPage("https://velto.test/download/linux")}}) {
    std::optional<Answer> answer;
    spawn([](DesktopAlertAsker* a, Question q, std::optional<Answer>* out) -> Task<void> {
      auto asking = a->ask(std::move(q), std::nullopt);
      *out = co_await std::move(asking);
    }(&asker, c.question, &answer));
    ASSERT_TRUE(pumpUntil([&] { return asker.window() && asker.window()->get_mapped(); }));
    ASSERT_TRUE(showAndWait(*asker.window()));
    // The title bar and the desktop's window lists name the app the alert comes from.
    EXPECT_EQ(std::string(asker.window()->get_title()), "Velto") << c.name;
    look(*asker.window(), c.name, DesktopAlertAsker::width, -1, nullptr, c.question.message);
    asker.window()->close();
    ASSERT_TRUE(pumpUntil([&] { return answer.has_value(); }));
  }
}

}  // namespace
}  // namespace quill::desktop
