#pragma once

// What the tests of the installed app share: this build installed into a prefix of the test's
// own, the app started from there with its output kept, and the app read and waited for as
// another process: its windows through the X server, their pixels, its exit.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../../TempFolder.h"
#include "TestServices.h"
#include "core/L10n.h"
#include "core/Log.h"
#include "core/Subprocess.h"
#include "ui/AccessiblePress.h"
#include "ui/AccessibleTree.h"
#include "ui/UiTest.h"

extern char** environ;

namespace quill::testing {

// Installs this build tree into `prefix` as `cmake --install` does for a packager or a user;
// false when that failed, and `log` holds what it printed.
inline bool installBuild(const std::filesystem::path& prefix, const std::filesystem::path& log) {
  const std::string command = "cmake --install '" + std::string(QUILL_BINARY_DIR) + "' --prefix '" +
                              prefix.string() + "' > '" + log.string() + "' 2>&1";
  return std::system(command.c_str()) == 0;
}

// A temporary prefix to install this build into, beside a temporary folder for what the test's
// processes print. A fixture derives from it beside its test base.
class TempInstall {
 protected:
  // False when the install failed; install.txt in the logs says why.
  bool install() const { return installBuild(prefix_, logs_ / "install.txt"); }

  TempFolder logFolder_;
  std::filesystem::path logs_ = logFolder_.path();
  TempFolder prefixFolder_;
  std::filesystem::path prefix_ = prefixFolder_.path();
};

// Starts `request` with its output and errors in the file `log`.
inline Result<pid_t> spawnLogged(SpawnRequest request, const std::filesystem::path& log) {
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  request.stdoutFd = fd;
  request.stderrFd = fd;
  auto pid = spawnProcess(request);
  ::close(fd);
  return pid;
}

// Runs `request` to its end, serving the main loop meanwhile, with its output in `log`: its exit
// status, or none when it did not start, ended by a signal or still ran after `limit`.
inline std::optional<int> runToEnd(SpawnRequest request, const std::filesystem::path& log,
                                   std::chrono::seconds limit) {
  const auto pid = spawnLogged(std::move(request), log);
  if (!pid) return std::nullopt;
  int status = 0;
  if (!uitest::pumpUntil([&] { return ::waitpid(*pid, &status, WNOHANG) == *pid; }, limit))
    return std::nullopt;
  if (!WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

// This process's environment for the app, with its data, settings and cache in `home` (its data
// in `data` where one is given) and none of the app's own variables (VELTO_*, QUILLSTEAD_HOME),
// nor any that starts with one of `replaced`, which the caller then sets.
inline std::vector<std::string> appEnvironment(const std::filesystem::path& home,
                                               std::initializer_list<const char*> replaced = {},
                                               const std::filesystem::path& data = {}) {
  const auto dropped = [&](const std::string& entry) {
    for (const char* name :
         {"XDG_DATA_HOME=", "XDG_CONFIG_HOME=", "XDG_CACHE_HOME=", "VELTO_", "QUILLSTEAD_HOME="})
      if (entry.starts_with(name)) return true;
    return std::any_of(replaced.begin(), replaced.end(),
                       [&](const char* name) { return entry.starts_with(name); });
  };
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (!dropped(*e)) env.emplace_back(*e);
  env.push_back("XDG_DATA_HOME=" + (data.empty() ? home / "data" : data).string());
  env.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
  env.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
  return env;
}

// The app's words for `key` in `language` ("en", "ja", "zh-Hans"...), from the table it shows them
// from; the key itself where the table has none, as the app falls back to it.
inline std::string appWords(const std::string& language, const std::string& key) {
  static std::map<std::string, std::map<std::string, std::string>> tables;
  auto table = tables.find(language);
  if (table == tables.end()) {
    const auto file = std::filesystem::path(QUILL_SOURCE_DIR) /
                      "Quillstead/resources/Quillstead_Quillstead.bundle" / (language + ".lproj") /
                      "Localizable.strings";
    auto parsed = L10n::parseStrings(readText(file));
    table = tables.emplace(language, parsed ? *parsed : std::map<std::string, std::string>()).first;
  }
  const auto words = table->second.find(key);
  return words == table->second.end() ? key : words->second;
}

// Widths that tell apart the app's windows of one title: the notes window is wide, the panel
// and the app's other windows are not.
inline bool wideWindow(int width) { return width > 800; }
inline bool narrowWindow(int width) { return width <= 800; }

// The installed app's process, one at a time, for a fixture to derive from beside its test
// base; each launch's output stays in app-<launch>.txt. The waits serve the main loop, so the
// test's own services keep answering the app. The fixture's TearDown calls killApp(), so that
// nothing the app still uses goes away before it.
class InstalledApp {
 protected:
  // Starts `argv` with `environment` and the app's own debug messages on (not its libraries':
  // those would push the app's lines out of a failure's first screen), its output in `logs`;
  // false when it could not start.
  bool startApp(const std::vector<std::string>& argv, std::vector<std::string> environment,
                const std::filesystem::path& logs) {
    environment.push_back(std::string("G_MESSAGES_DEBUG=") + kLogDomain);
    SpawnRequest request;
    request.argv = argv;
    request.environment = std::move(environment);
    appLogs_ = logs;
    auto pid = spawnLogged(request, logs / ("app-" + std::to_string(++launches_) + ".txt"));
    if (!pid) return false;
    app_ = *pid;
    return true;
  }
  // Whether the latest launch still runs, then what it printed.
  std::string appLog() const {
    return "[" + appProcess() + "]\n" +
           readText(appLogs_ / ("app-" + std::to_string(launches_) + ".txt"));
  }
  // "running", or how the app ended, looked at without reaping it.
  std::string appProcess() const {
    if (app_ <= 0) return "reaped";
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(app_), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
      return "unknown";
    if (info.si_pid == 0) return "running";
    return info.si_code == CLD_EXITED ? "exited with " + std::to_string(info.si_status)
                                      : "ended by signal " + std::to_string(info.si_status);
  }

  // The exit status (128 + the signal for a signal) once the app has ended within `limit`.
  std::optional<int> waitExit(std::chrono::seconds limit) {
    std::optional<int> code;
    uitest::pumpUntil(
        [&] {
          int status = 0;
          if (::waitpid(app_, &status, WNOHANG) != app_) return false;
          code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          app_ = -1;
          return true;
        },
        limit);
    return code;
  }

  // Ends the app if it still runs (a failed test may leave it so), and reaps it.
  void killApp() {
    if (app_ <= 0) return;
    ::kill(app_, SIGKILL);
    ::waitpid(app_, nullptr, 0);
    app_ = -1;
  }

  // The app's first visible window whose title matches `title` and whose width passes `fits`
  // (any width without one).
  std::optional<unsigned long> window(const std::string& title,
                                      const std::function<bool(int)>& fits = {}) const {
    for (unsigned long id : uitest::findWindows(app_, title)) {
      int w = 0, h = 0;
      if (uitest::windowSize(id, w, h) && (!fits || fits(w))) return id;
    }
    return std::nullopt;
  }
  std::optional<unsigned long> waitWindow(
      const std::string& title, const std::function<bool(int)>& fits = {},
      std::chrono::seconds limit = std::chrono::seconds(30)) const {
    std::optional<unsigned long> found;
    uitest::pumpUntil([&] { return (found = window(title, fits)).has_value(); }, limit);
    return found;
  }

  // Presses the control of `role` named `name` in the app's X window `xid` once it is there to be
  // pressed (uitest::press); a failure ends with what the app printed.
  ::testing::AssertionResult pressIn(unsigned long xid, const std::string& role,
                                     const std::string& name,
                                     std::chrono::seconds limit = std::chrono::seconds(30)) const {
    auto pressed = uitest::press(app_, xid, {role, name}, limit);
    if (!pressed) pressed << "\n" << appLog();
    return pressed;
  }
  // As pressIn(), with a picture of the window as it stood just before the press kept as
  // <build>/ui-snapshots/`snapshot`.png for a reader.
  ::testing::AssertionResult pressPictured(unsigned long xid, const std::string& role,
                                           const std::string& name, const std::string& snapshot) {
    auto shown = waitPressableIn(xid, role, name);
    if (!shown) return shown;
    uitest::captureWindow(xid, snapshot);
    return pressIn(xid, role, name);
  }
  // Presses the button `name` of the app's alert `xid` (a question, an outcome). An alert takes no
  // press in its first 0.4 s on screen, counted from when the app mapped it, which comes before
  // this test can find it: the wait runs from when the test found it.
  ::testing::AssertionResult answerAlert(unsigned long xid, const std::string& name,
                                         const std::string& snapshot) {
    uitest::pumpFor(std::chrono::milliseconds(1500));
    return pressPictured(xid, "button", name, snapshot);
  }
  // Presses the text field named `field` in X window `xid`, as a person clicks into it, and types
  // `text` there (XTest).
  ::testing::AssertionResult typeIn(unsigned long xid, const std::string& field,
                                    const std::string& text) {
    auto pressed = pressIn(xid, "text box", field);
    if (!pressed) return pressed;
    if (!uitest::typeIntoWindow(xid, text))
      return ::testing::AssertionFailure() << "could not type into " << field;
    return ::testing::AssertionSuccess();
  }
  // As pressIn(), at the point `x`, `y` of the control (uitest::pressAt).
  ::testing::AssertionResult pressAtIn(
      unsigned long xid, const std::string& role, const std::string& name, int x, int y,
      std::chrono::seconds limit = std::chrono::seconds(30)) const {
    auto pressed = uitest::pressAt(app_, xid, {role, name}, x, y, limit);
    if (!pressed) pressed << "\n" << appLog();
    return pressed;
  }
  ::testing::AssertionResult waitPressableIn(
      unsigned long xid, const std::string& role, const std::string& name,
      std::chrono::seconds limit = std::chrono::seconds(30)) const {
    auto shown = uitest::waitPressable(app_, xid, {role, name}, limit);
    if (!shown) shown << "\n" << appLog();
    return shown;
  }

  // The notes window once it shows its page of this computer, and the panel as a window of its
  // own (no tray host on the test's bus).
  ::testing::AssertionResult offlineWindows(unsigned long& notes, unsigned long& panel) const {
    const auto n = waitWindow("^Velto$", wideWindow, std::chrono::seconds(60));
    if (!n) return ::testing::AssertionFailure() << "no notes window\n" << appLog();
    if (!uitest::pumpUntil(
            [&] {
              return appLog().find("site not reachable, showing the local page") !=
                     std::string::npos;
            },
            std::chrono::seconds(60)))
      return ::testing::AssertionFailure() << "the page of this computer never showed\n"
                                           << appLog();
    const auto p = waitWindow("^Velto$", narrowWindow, std::chrono::seconds(60));
    if (!p) return ::testing::AssertionFailure() << "no panel window\n" << appLog();
    notes = *n;
    panel = *p;
    return ::testing::AssertionSuccess();
  }

  pid_t app_ = -1;
  int launches_ = 0;

 private:
  std::filesystem::path appLogs_;
};

// A fixture for the installed app's windows: under the private display, bus and sound server,
// with GTK up and this build installed into a temporary prefix; the app, if it still runs, is
// killed at the end. `Base` is the test's gtest base. A fixture's own SetUp calls this one first
// and stops there when the test is skipped or has failed.
template <class Base = ::testing::Test>
class InstalledAppTest : public Base, protected TempInstall, protected InstalledApp {
 protected:
  void SetUp() override {
    QUILL_SKIP_WITHOUT(haveSoundServer() && haveDisplay() && haveSessionBus(),
                       "needs the private services of scripts/test-services.sh");
    ASSERT_TRUE(uitest::initGtk());
    ASSERT_TRUE(install()) << readText(logs_ / "install.txt");
  }
  void TearDown() override { killApp(); }
};

// The fill of the app's dark buttons (Test, Record, Stop, Done, Send code, Sign in), for reading
// what a picture shows; a test presses a button by its name.
inline bool darkFill(const uitest::WindowImage::Pixel& p) {
  const int low = std::min({p.r, p.g, p.b}), high = std::max({p.r, p.g, p.b});
  return low >= 55 && high <= 95 && high - low <= 14;
}

// What a picture of the notes window's page of this computer shows, where the page's parts are
// out of the accessibility bus's reach (README, "What it does not do").

// Pixels of text: none until the web view has painted the page.
inline std::size_t inked(const uitest::WindowImage& image) {
  std::size_t n = 0;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const auto p = image.at(x, y);
      if (p.r + p.g + p.b < 200) ++n;
    }
  return n;
}
// The meetings listed, the newest first: its rows' fill. None while the page is still loading
// its list, or shows something else.
inline std::vector<uitest::Region> listRows(const uitest::WindowImage& image) {
  const auto rowFill = [](const uitest::WindowImage::Pixel& p) {
    return std::abs(p.r - 0xF7) <= 1 && std::abs(p.g - 0xF8) <= 1 && std::abs(p.b - 0xFA) <= 1;
  };
  auto rows = uitest::regions(image, rowFill, 5000);
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.y < b.y; });
  return rows;
}

// Every accessible name the process shows, as a screen reader reads them.
inline std::vector<std::string> accessibleNames(pid_t pid) {
  std::vector<std::string> names;
  std::string error;
  const auto tree = uitest::readAccessibleTree(pid, error);
  if (!tree) return names;
  tree->walk([&](const uitest::AccessibleNode& node, const std::string&) {
    if (!node.name.empty()) names.push_back(node.name);
  });
  return names;
}
// What the process shows a screen reader, for a failure's message: each named object's role,
// name and states (sensitive, focused...), one a line.
inline std::string namesRead(pid_t pid) {
  std::string error;
  const auto tree = uitest::readAccessibleTree(pid, error);
  if (!tree) return "\n  (" + error + ")";
  std::string lines;
  tree->walk([&](const uitest::AccessibleNode& node, const std::string&) {
    if (!node.name.empty()) lines += "\n  " + node.describe();
  });
  return lines;
}
inline bool anyNameHas(const std::vector<std::string>& names, const std::string& text) {
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& n) { return n.find(text) != std::string::npos; });
}

// The README's example processing script, as a person copies it: the first python block of its
// section on local notes.
inline std::string readmeScript() {
  const std::string readme = readText(std::filesystem::path(QUILL_SOURCE_DIR) / "README.md");
  const auto section = readme.find("\n## Local notes: a processing script\n");
  if (section == std::string::npos) return {};
  const auto open = readme.find("```python\n", section);
  const auto next = readme.find("\n## ", section + 1);
  if (open == std::string::npos || open > next) return {};
  const auto begin = open + 10;
  const auto end = readme.find("```", begin);
  return end == std::string::npos ? std::string() : readme.substr(begin, end - begin);
}

}  // namespace quill::testing
