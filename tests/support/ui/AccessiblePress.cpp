#include "ui/AccessiblePress.h"

#include <glib.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "ui/AccessibleTree.h"
#include "ui/UiTest.h"

namespace quill::uitest {

namespace {

std::string describe(const Control& control) { return control.role + " \"" + control.name + "\""; }

// The objects of `node` that a person can see: each one visible, in containers that all are.
void visibleObjects(const AccessibleNode& node,
                    const std::function<void(const AccessibleNode&)>& visit) {
  if (!node.has("visible")) return;
  visit(node);
  for (const AccessibleNode& child : node.children) visibleObjects(child, visit);
}

void objectPaths(const AccessibleNode& node, std::set<std::string>& paths) {
  paths.insert(node.path);
  for (const AccessibleNode& child : node.children) objectPaths(child, paths);
}

// A control found where it can be pressed: its window, itself and its place, and the point to
// press in the window as the accessibility bus places it and in the X window.
struct Target {
  AccessibleNode window;
  AccessibleNode control;
  Extents box;
  int x = 0, y = 0;
  int xInX = 0, yInX = 0;
};

bool same(const Extents& a, const Extents& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// Where a window drawn by GTK starts inside its X window. GTK draws a window with a title bar of
// its own inside a margin of its X window: the frame extents it tells a compositing window
// manager, or without one an equal margin on each side. The accessibility bus gives places in the
// window itself, without that margin.
std::optional<std::pair<int, int>> windowOrigin(unsigned long xid, int width, int height,
                                                const Extents& window) {
  const auto frame = cardinalProperty(xid, "_GTK_FRAME_EXTENTS");
  if (frame && frame->size() == 4) {  // left, right, top, bottom
    const auto& f = *frame;
    if (window.width + int(f[0] + f[1]) != width || window.height + int(f[2] + f[3]) != height)
      return std::nullopt;
    return std::pair{int(f[0]), int(f[2])};
  }
  const int across = width - window.width, down = height - window.height;
  constexpr int kMostMargin = 64;
  if (across < 0 || down < 0 || across % 2 || down % 2 || across > 2 * kMostMargin ||
      down > 2 * kMostMargin)
    return std::nullopt;
  return std::pair{across / 2, down / 2};
}

// The point pressed inside a control, in its own coordinates; its middle where none is given.
using Point = std::optional<std::pair<int, int>>;

// One look at the process's windows: the control that can be pressed now, or why not, in `why`.
std::optional<Target> look(pid_t pid, unsigned long xid, const Control& control, const Point& at,
                           std::string& why) {
  int width = 0, height = 0;
  if (!windowSize(xid, width, height)) {
    why = "X window " + std::to_string(xid) + " is gone";
    return std::nullopt;
  }
  std::string error;
  const auto app = readAccessibleTree(pid, error);
  if (!app) {
    why = error;
    return std::nullopt;
  }
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  // The accessibility bus knows no X windows: the app's window that is this one is the one that
  // shows at its size. A window that is being resized matches once GTK and the X server agree.
  std::vector<std::pair<const AccessibleNode*, std::pair<int, int>>> windows;
  std::string others;
  for (const AccessibleNode& window : app->children) {
    const auto box = windowExtents(window, error);
    const auto origin = box ? windowOrigin(xid, width, height, *box) : std::nullopt;
    if (origin && window.has("showing")) {
      windows.emplace_back(&window, *origin);
    } else {
      others += "\n  " + window.describe() + " " +
                (box ? std::to_string(box->width) + "x" + std::to_string(box->height) : error);
    }
  }
  if (windows.empty()) {
    why = "none of the app's windows shows at the X window's size, " + size + ":" + others;
    return std::nullopt;
  }
  std::vector<Target> found;
  std::string offered;
  for (const auto& [window, origin] : windows) {
    visibleObjects(*window, [&](const AccessibleNode& node) {
      if (node.role != control.role || node.name != control.name) {
        if (node.has("sensitive") && !node.name.empty() && &node != window &&
            (node.role == "button" || node.role == "checkbox" || node.role == "toggle button" ||
             node.role == "text box" || node.role == "link"))
          offered += "\n  " + node.describe();
        return;
      }
      if (!node.has("sensitive")) {
        offered += "\n  " + node.describe() + ", not sensitive";
        return;
      }
      const auto box = windowExtents(node, error);
      if (!box) {
        offered += "\n  " + node.describe() + ": " + error;
        return;
      }
      const int x = box->x + (at ? at->first : box->width / 2);
      const int y = box->y + (at ? at->second : box->height / 2);
      const int xInX = origin.first + x, yInX = origin.second + y;
      const bool inControl = at ? at->first >= 0 && at->second >= 0 && at->first < box->width &&
                                      at->second < box->height
                                : box->width > 0 && box->height > 0;
      if (!inControl || xInX < 0 || yInX < 0 || xInX >= width || yInX >= height) {
        offered += "\n  " + node.describe() + ", at " + std::to_string(box->x) + "," +
                   std::to_string(box->y) + " " + std::to_string(box->width) + "x" +
                   std::to_string(box->height) +
                   ", the point to press lies outside it or the window";
        return;
      }
      found.push_back({*window, node, *box, x, y, xInX, yInX});
    });
  }
  if (found.size() == 1) return found.front();
  why = found.empty() ? "the " + size + " window offers no " + describe(control) +
                            " to press; it offers:" + (offered.empty() ? " nothing" : offered)
                      : std::to_string(found.size()) + " controls are " + describe(control);
  return std::nullopt;
}

bool has(const std::vector<std::string>& states, const char* state) {
  return std::find(states.begin(), states.end(), state) != states.end();
}

// A person's click: the button goes down, stays down while the app takes the press, and comes
// up. GTK can lose a click whose press and release come at once to an app that is behind: when
// it lays a window out again between handling the press and handling the release, it makes up a
// pointer motion with the buttons as they are at that moment, already up, and the control's
// click is cancelled. So the button stays down until the app shows it has the press (a control
// that takes the keyboard focus when pressed has it), or has answered the accessibility bus a
// few times since the press came, handling the X events that came before each question; then
// as long again as a person holds a click.
bool pressAndRelease(const AccessibleNode& control, std::string& why) {
  constexpr int kAnswers = 5;
  std::string error;
  const auto before = statesNow(control, error);
  const bool focusShows = before && !has(*before, "focused");
  if (xdotool({"mousedown", "1"}) != 0) {
    why = "the press could not be sent";
    return false;
  }
  int answers = 0;
  pumpUntil(
      [&] {
        const auto states = statesNow(control, error);
        answers += states.has_value();
        return (focusShows && states && has(*states, "focused")) || answers >= kAnswers;
      },
      std::chrono::seconds(10));
  pumpFor(kClickHeld);
  if (xdotool({"mouseup", "1"}) != 0) {
    why = "the release could not be sent";
    return false;
  }
  return true;
}

::testing::AssertionResult await(pid_t pid, unsigned long xid, const Control& control,
                                 const Point& at, std::chrono::milliseconds limit, bool pressIt) {
  const gint64 end = g_get_monotonic_time() + gint64(limit.count()) * 1000;
  std::string why;
  for (;;) {
    if (auto target = look(pid, xid, control, at, why)) {
      if (!pressIt) return ::testing::AssertionSuccess();
      // With no window manager the app's windows may lie over one another: this one comes up,
      // and the pointer goes to the control's middle before anything is pressed.
      raiseWindow(xid);
      const bool there =
          xdotool({"mousemove", "--window", std::to_string(xid), std::to_string(target->xInX),
                   std::to_string(target->yInX)}) == 0 &&
          pumpUntil([&] { return pointerOver(xid, target->xInX, target->yInX); },
                    std::chrono::seconds(2));
      if (!there) {
        why = "the pointer did not come to rest on X window " + std::to_string(xid) + " at " +
              std::to_string(target->xInX) + "," + std::to_string(target->yInX) +
              " with no other window over it";
      } else {
        // The control still where it was read, and what the app itself finds under the pointer
        // is the control or a part of it that a screen reader is not shown (an entry's text):
        // the window has not changed since it was read.
        std::set<std::string> paths;
        objectPaths(target->control, paths);
        std::string error;
        const auto box = windowExtents(target->control, error);
        const auto under = objectAt(target->window, target->x, target->y, error);
        if (box && same(*box, target->box) && under && (under->empty() || paths.count(*under))) {
          if (pressAndRelease(target->control, why)) {
            pumpFor(std::chrono::milliseconds(50));
            return ::testing::AssertionSuccess();
          }
        } else {
          why = "the " + describe(control) + " moved, went, or lies under another object (" +
                (under ? "\"" + *under + "\"" : error) + ") since it was read";
        }
      }
    }
    if (g_get_monotonic_time() >= end) break;
    pumpFor(std::chrono::milliseconds(100));
  }
  return ::testing::AssertionFailure() << "no " << describe(control) << " to press in X window "
                                       << xid << " within " << limit.count() << " ms: " << why;
}

}  // namespace

::testing::AssertionResult press(pid_t pid, unsigned long xid, const Control& control,
                                 std::chrono::milliseconds limit) {
  return await(pid, xid, control, std::nullopt, limit, true);
}

::testing::AssertionResult pressAt(pid_t pid, unsigned long xid, const Control& control, int x,
                                   int y, std::chrono::milliseconds limit) {
  return await(pid, xid, control, std::pair{x, y}, limit, true);
}

::testing::AssertionResult waitPressable(pid_t pid, unsigned long xid, const Control& control,
                                         std::chrono::milliseconds limit) {
  return await(pid, xid, control, std::nullopt, limit, false);
}

}  // namespace quill::uitest
