// The installed app as the desktop meets it, under the private display, bus and sound server:
// started from its desktop entry's Exec line with a PATH that lacks the install folder, its
// windows read off the X server as a desktop reads them (the app's id, the window class that the
// entry names, the icon of the installed theme), and each menu command pressed with real keys.
#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>

#include "../../TempFolder.h"
#include "../../recording/Tone.h"
#include "InstalledApp.h"
#include "WebPageServer.h"
#include "ui/AccessibleTree.h"
#include "ui/UiTest.h"

namespace quill {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::WebPageServer;
using testing::narrowWindow;
using testing::readText;
using testing::TempFolder;
using testing::wideWindow;

constexpr const char* appId = "ai.kelmorand.velto";

// Two pages of the site. Each reports every time it is shown (a load, a reload, a return from
// the history) and every route the app opens in it. The start page moves on to the second page
// once, so the history has a page to go back to.
const char* sitePage = R"(<!doctype html><html><head><meta charset="utf-8"><title>Velto</title>
<script>
function report(name, body) {
  return fetch('/report/' + name, {method: 'POST', body: JSON.stringify(body)});
}
window.addEventListener('pageshow', () => {
  report('shown', {path: location.pathname});
  // A move made while the page still loads would replace its history entry.
  if (location.pathname === '/' && !sessionStorage.getItem('moved')) {
    sessionStorage.setItem('moved', '1');
    setTimeout(() => { location.href = '/two'; }, 100);
  }
});
velto.onStatus(e => { if (e.type === 'open') report('open', {hash: e.hash, path: location.pathname}); });
</script></head><body><h1>Meetings</h1></body></html>)";

// The names of the buttons that the process shows, in reading order, as a screen reader reads
// them.
std::vector<std::string> shownButtons(pid_t pid) {
  std::string error;
  const auto tree = uitest::readAccessibleTree(pid, error);
  std::vector<std::string> names;
  if (tree)
    tree->walk([&](const uitest::AccessibleNode& node, const std::string&) {
      if (node.role == "button" && node.has("visible")) names.push_back(node.name);
    });
  return names;
}

// The texts that the process shows on its windows now, as a screen reader reads them.
std::vector<std::string> shownTexts(pid_t pid) {
  std::string error;
  const auto tree = uitest::readAccessibleTree(pid, error);
  std::vector<std::string> texts;
  if (!tree) return {"(" + error + ")"};
  tree->walk([&](const uitest::AccessibleNode& node, const std::string&) {
    if (node.role == "label" && node.has("visible")) texts.push_back(node.name);
  });
  return texts;
}

// An Exec value split into arguments by the desktop entry rules: string escapes first, then
// double quotes in which a backslash escapes the next character.
std::vector<std::string> execArguments(const std::string& value) {
  std::string unescaped;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      const char next = value[++i];
      unescaped += next == 's' ? ' ' : next == 't' ? '\t' : next == 'n' ? '\n' : next;
    } else {
      unescaped += value[i];
    }
  }
  std::vector<std::string> args;
  std::string current;
  bool quoted = false, any = false;
  for (std::size_t i = 0; i < unescaped.size(); ++i) {
    const char c = unescaped[i];
    if (quoted && c == '\\' && i + 1 < unescaped.size()) {
      current += unescaped[++i];
    } else if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (c == ' ' && !quoted) {
      if (any || !current.empty()) args.push_back(current);
      current.clear();
      any = false;
    } else {
      current += c;
    }
  }
  if (any || !current.empty()) args.push_back(current);
  return args;
}

std::string entryValue(const std::string& entry, const std::string& key) {
  std::istringstream lines(entry);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
  return {};
}

// How far the window's icon of `size` is from the installed PNG of that size: the largest
// difference of a channel over the pixels, or none when the window has no icon of that size.
std::optional<int> iconDistance(const std::vector<std::uint32_t>& icon, const fs::path& png,
                                int size) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
  if (!pixbuf) return std::nullopt;
  std::optional<int> distance;
  for (std::size_t at = 0; at + 2 <= icon.size();) {
    const int w = int(icon[at]), h = int(icon[at + 1]);
    const std::size_t pixels = std::size_t(w) * std::size_t(h);
    if (w == size && h == size && gdk_pixbuf_get_width(pixbuf) == size &&
        gdk_pixbuf_get_n_channels(pixbuf) == 4 && at + 2 + pixels <= icon.size()) {
      const guchar* data = gdk_pixbuf_read_pixels(pixbuf);
      const int stride = gdk_pixbuf_get_rowstride(pixbuf);
      int worst = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const std::uint32_t argb = icon[at + 2 + std::size_t(y) * w + x];
          const guchar* p = data + y * stride + x * 4;
          const int a = int(argb >> 24), r = int((argb >> 16) & 0xff), g = int((argb >> 8) & 0xff),
                    b = int(argb & 0xff);
          worst = std::max(worst, std::abs(a - p[3]));
          // The window may carry its colours premultiplied by alpha, as GTK 4.8 puts them.
          const auto off = [&](int shown, int file) {
            return std::min(std::abs(shown - file), std::abs(shown - file * p[3] / 255));
          };
          worst = std::max({worst, off(r, p[0]), off(g, p[1]), off(b, p[2])});
        }
      distance = worst;
      break;
    }
    at += 2 + pixels;
  }
  g_object_unref(pixbuf);
  return distance;
}

class AppDesktop : public testing::InstalledAppTest<> {
 protected:
  void SetUp() override {
    InstalledAppTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    site_.page("/", sitePage);
    site_.page("/two", sitePage);
  }

  fs::path entryPath() const {
    return prefix_ / "share/applications" / (std::string(appId) + ".desktop");
  }

  // Starts the entry's Exec line as a desktop's menu does: no shell, and a session PATH without
  // the install folder. The icon theme's folders of the session hold no icon of the app either.
  // `language`, when given, takes the place of the test's locale variables (LANG, LANGUAGE, LC_*).
  void launchFromEntry(const std::vector<std::string>& language = {}) {
    const std::string entry = readText(entryPath());
    std::vector<std::string> argv = execArguments(entryValue(entry, "Exec"));
    ASSERT_FALSE(argv.empty()) << entry;
    auto env = language.empty()
                   ? testing::appEnvironment(home_.path(), {"PATH=", "XDG_DATA_DIRS="})
                   : testing::appEnvironment(
                         home_.path(), {"PATH=", "XDG_DATA_DIRS=", "LANG=", "LANGUAGE=", "LC_"});
    env.insert(env.end(), language.begin(), language.end());
    env.push_back("PATH=/usr/bin:/bin");
    env.push_back("XDG_DATA_DIRS=/usr/share");
    env.push_back("VELTO_APP_URL=" + site_.url("/"));
    ASSERT_TRUE(startApp(argv, env, logs_));
  }

  // What the desktop reads off X window `xid` names this app: its id, the class of its desktop
  // entry and the icon installed with it.
  void expectTheApps(unsigned long xid) {
    SCOPED_TRACE(uitest::textProperty(xid, "WM_NAME").value_or("?"));
    EXPECT_EQ(uitest::textProperty(xid, "_GTK_APPLICATION_ID"), appId);
    // The instance is the program's name, which is also what a screen reader calls the app.
    EXPECT_EQ(uitest::textProperty(xid, "WM_CLASS"), "Velto" + std::string(1, '\0') + appId + '\0');
    auto icon = uitest::cardinalProperty(xid, "_NET_WM_ICON");
    ASSERT_TRUE(icon.has_value()) << "no icon";
    const fs::path png = prefix_ / "share/icons/hicolor/48x48/apps" / (std::string(appId) + ".png");
    auto distance = iconDistance(*icon, png, 48);
    ASSERT_TRUE(distance.has_value()) << "no 48 x 48 icon";
    EXPECT_LE(*distance, 8) << "the icon is not the installed one";
  }

  // The reports of `name` whose body holds `text`.
  std::size_t reported(const std::string& name, const std::string& text) const {
    std::size_t n = 0;
    for (const auto& body : site_.reports(name))
      if (body.find(text) != std::string::npos) ++n;
    return n;
  }
  bool waitReported(const std::string& name, const std::string& text, std::size_t count,
                    std::chrono::seconds limit = 60s) {
    return uitest::pumpUntil([&] { return reported(name, text) >= count; }, limit);
  }

  TempFolder home_;
  WebPageServer site_;
};

TEST_F(AppDesktop, StartedFromItsEntryEveryWindowIsTheAppsWithItsIdClassAndIcon) {
  const std::string entry = readText(entryPath());
  const std::string exec = entryValue(entry, "Exec");
  ASSERT_EQ(execArguments(exec), std::vector<std::string>{(prefix_ / "bin/quillstead").string()})
      << entry;
  EXPECT_EQ(entryValue(entry, "StartupWMClass"), appId);
  EXPECT_EQ(entryValue(entry, "Icon"), appId);

  launchFromEntry();
  // A fresh data home: the notes window, the panel (no tray host on this bus) and the
  // permission window, which opens by itself since the microphone check never passed.
  std::vector<unsigned long> windows;
  uitest::pumpUntil(
      [&] {
        windows = uitest::findWindows(app_, "");
        return windows.size() >= 3;
      },
      60s);
  ASSERT_EQ(windows.size(), 3u) << appLog();
  ASSERT_TRUE(window("^Velto$", wideWindow)) << "the notes window";

  for (unsigned long xid : windows) expectTheApps(xid);
}

TEST_F(AppDesktop, EachMenuCommandAnswersItsKeysInEveryWindow) {
  // The microphone check passed before: no permission window stands modal over the notes window.
  testing::writeText(home_.path() / "config/Quillstead/defaults.ini",
                     "[defaults]\npermissionTestPassed=true\n");
  launchFromEntry();
  auto notes = waitWindow("^Velto$", wideWindow, 60s);
  ASSERT_TRUE(notes) << appLog();
  // The start page moved on to the second one: the history has a page before it.
  ASSERT_TRUE(waitReported("shown", R"("/two")", 1)) << appLog();
  auto panel = waitWindow("^Velto$", narrowWindow, 60s);
  ASSERT_TRUE(panel) << appLog();

  // Ctrl+N: the page is asked for a new meeting.
  ASSERT_TRUE(uitest::pressKeysInWindow(*notes, "ctrl+n"));
  EXPECT_TRUE(waitReported("open", R"("#/new")", 1)) << appLog();

  // Ctrl+R: the page is loaded again.
  ASSERT_TRUE(uitest::pressKeysInWindow(*notes, "ctrl+r"));
  EXPECT_TRUE(waitReported("shown", R"("/two")", 2)) << appLog();

  // Ctrl+[: back one page.
  ASSERT_TRUE(uitest::pressKeysInWindow(*notes, "ctrl+bracketleft"));
  EXPECT_TRUE(waitReported("shown", R"({"path":"/"})", 2)) << appLog();

  // Ctrl+0 from another of the app's windows brings the closed notes window back.
  ASSERT_TRUE(uitest::askToClose(*notes));
  ASSERT_TRUE(uitest::pumpUntil([&] { return !window("^Velto$", wideWindow); }, 20s))
      << "closing hides the notes window";
  ASSERT_TRUE(uitest::pressKeysInWindow(*panel, "ctrl+0"));
  auto back = waitWindow("^Velto$", wideWindow, 20s);
  ASSERT_TRUE(back) << appLog();
  EXPECT_TRUE(uitest::pumpUntil([&] { return uitest::focusedWindow() == *back; }, 10s));
  uitest::captureWindow(*back, "AppDesktop-notes-after-ctrl-0");

  // The window shown again still answers the app's keys.
  ASSERT_TRUE(uitest::pressKeysInWindow(*back, "ctrl+n"));
  EXPECT_TRUE(waitReported("open", R"("#/new")", 2)) << appLog();
  // Record, pressed in the panel, asks for consent first: that window is the app's too, and
  // Ctrl+Q quits from it.
  ASSERT_TRUE(pressPictured(*panel, "button", "Record", "AppDesktop-panel"));
  auto consent = waitWindow("^Before you record$", narrowWindow, 20s);
  ASSERT_TRUE(consent) << appLog();
  expectTheApps(*consent);
  ASSERT_TRUE(uitest::pressKeysInWindow(*consent, "ctrl+q"));
  EXPECT_EQ(waitExit(30s), 0) << appLog();
}

// Until a test recording passes, the permission window opens at every launch, as a sheet on the
// notes window. It holds that window alone: the panel beside it answers every press, each of
// which is a real click. The source list opens, a source is picked, Record asks for consent (a
// window that holds nothing either) and Quit ends the app.
TEST_F(AppDesktop, TheFirstLaunchsPermissionWindowLeavesThePanelAnswering) {
  // Something plays, so the source list has an application to pick.
  TempFolder tones;
  testing::Tone playing(tones.path(), "quill_sink", 440);
  ASSERT_TRUE(playing.playing());
  launchFromEntry();
  auto permissions = waitWindow("^Velto Permissions$", narrowWindow, 60s);
  ASSERT_TRUE(permissions) << appLog();
  ASSERT_TRUE(waitWindow("^Velto$", wideWindow, 60s)) << "the notes window";
  auto panel = waitWindow("^Velto$", narrowWindow, 60s);
  ASSERT_TRUE(panel) << appLog();

  // The panel folded: the source row stands above Record.
  ASSERT_TRUE(waitPressableIn(*panel, "button", "Record"));
  int w = 0, folded = 0;
  ASSERT_TRUE(uitest::windowSize(*panel, w, folded));
  ASSERT_TRUE(
      pressPictured(*panel, "button", "Record audio from", "AppDesktop-first-launch-panel"));

  // The list unfolds under the source row: the panel grows, and names what plays.
  int h = 0;
  EXPECT_TRUE(
      uitest::pumpUntil([&] { return uitest::windowSize(*panel, w, h) && h > folded + 40; }, 10s))
      << "the source list did not open: " << h << " px high, folded " << folded;
  // The source row, "All system audio" (chosen), then the applications.
  const std::string all = "All system audio";
  std::vector<std::string> options;
  ASSERT_TRUE(uitest::pumpUntil(
      [&] {
        options = shownButtons(app_);
        const auto option = std::find(options.begin(), options.end(), all);
        return option != options.end() && option + 1 != options.end() && *(option + 1) != "Record";
      },
      20s))
      << "no application in the source list";
  const std::string application = *(std::find(options.begin(), options.end(), all) + 1);
  auto texts = shownTexts(app_);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), all), 2) << "the row and the option";
  ASSERT_TRUE(pressPictured(*panel, "button", application, "AppDesktop-first-launch-source-list"));
  // Picked: the list folds, and the source row names the application instead.
  EXPECT_TRUE(uitest::pumpUntil(
      [&] {
        texts = shownTexts(app_);
        return uitest::windowSize(*panel, w, h) && h < folded + 20 &&
               std::count(texts.begin(), texts.end(), all) == 0;
      },
      10s))
      << "no source picked";

  // Record: the consent comes first, in a window of its own.
  ASSERT_TRUE(pressPictured(*panel, "button", "Record", "AppDesktop-first-launch-panel-picked"));
  auto consent = waitWindow("^Before you record$", narrowWindow, 20s);
  ASSERT_TRUE(consent) << appLog();
  EXPECT_TRUE(window("^Velto Permissions$", narrowWindow)) << "the permission window stays open";

  // Quit, the panel's last row, with both windows open.
  ASSERT_TRUE(pressPictured(*panel, "button", "Quit", "AppDesktop-first-launch-panel-quit"));
  EXPECT_EQ(waitExit(30s), 0) << appLog();
}

// What a screen reader hears of the app whatever locale the session has, with the app's language
// pinned: the app's name, and the words GTK says by itself (the title bars' close buttons) in the
// app's language, also where the locale names no language at all (no LANG, or LANG=C).
TEST_F(AppDesktop, AScreenReaderHearsVeltoAndGtksOwnWordsInTheAppsLanguage) {
  struct Case {
    const char* language;
    const char* lang;  // LANG, or none at all
    const char* close;
    const char* closeTheWindow;
  };
  const auto isButton = [](const uitest::AccessibleNode& node) {
    return node.role == "push button" || node.role == "button";
  };
  const auto english = [](const uitest::AccessibleNode& node) {
    return node.name == "Close" || node.description == "Close the window";
  };
  for (const Case& c : {
           Case{"ja", nullptr, "閉じる", "ウィンドウを閉じます"},
           Case{"ja", "C", "閉じる", "ウィンドウを閉じます"},
           Case{"zh-Hant", nullptr, "關閉", "關閉這個視窗"},
           Case{"zh-Hans", "C", "关闭", "关闭窗口"},
           Case{"es", nullptr, "Cerrar", "Cerrar la ventana"},
           Case{"en", "C", "Close", "Close the window"},
       }) {
    const std::string run =
        std::string(c.language) + (c.lang ? "-LANG-" + std::string(c.lang) : "-no-LANG");
    SCOPED_TRACE(run);
    std::vector<std::string> language{std::string("VELTO_LANG=") + c.language};
    if (c.lang) language.push_back(std::string("LANG=") + c.lang);
    launchFromEntry(language);
    // The notes window, the panel and the permission window, whose title bars have close buttons.
    ASSERT_TRUE(uitest::pumpUntil([&] { return uitest::findWindows(app_, "").size() >= 3; }, 60s))
        << appLog();
    std::optional<uitest::AccessibleNode> tree;
    const uitest::AccessibleNode* close = nullptr;
    std::string error;
    uitest::pumpUntil(
        [&] {
          tree = uitest::readAccessibleTree(app_, error);
          close = tree ? tree->find([&](const uitest::AccessibleNode& node) {
            return isButton(node) && node.name == c.close;
          })
                       : nullptr;
          return close != nullptr;
        },
        30s);
    ASSERT_TRUE(tree) << error;
    EXPECT_EQ(tree->name, "Velto");
    std::string buttons;
    tree->walk([&](const uitest::AccessibleNode& node, const std::string&) {
      if (isButton(node)) buttons += " \"" + node.name + "\" (" + node.description + ")";
    });
    ASSERT_TRUE(close) << "no close button named \"" << c.close << "\", only" << buttons << "\n"
                       << appLog();
    EXPECT_EQ(close->description, c.closeTheWindow);
    const auto windows = uitest::findWindows(app_, "");
    for (std::size_t i = 0; i < windows.size(); ++i)
      uitest::captureWindow(windows[i], "AppDesktop-" + run + "-" + std::to_string(i));
    if (std::string(c.language) != "en") {
      const uitest::AccessibleNode* inEnglish = tree->find(english);
      EXPECT_FALSE(inEnglish) << "\"" << inEnglish->name << "\" (" << inEnglish->description
                              << ") in English";
    }
    killApp();
  }
}

}  // namespace
}  // namespace quill
