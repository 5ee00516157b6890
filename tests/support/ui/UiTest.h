#pragma once

// Tools for UI tests under Xvfb: a GTK set up once per process, a main loop pumped until a
// condition holds, real input through XTest (xdotool), and PNG snapshots of what a window shows.

#include <gtkmm/widget.h>
#include <gtkmm/window.h>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quill::uitest {

using namespace std::chrono_literals;

// Initialises GTK for this process; false when there is no display (the test should skip).
bool initGtk();

// Serves the default main context until `done()` holds or `timeout` passes; returns `done()`.
// The limit is generous: it bounds a wait for an event on a busy machine, not its speed.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s);
void pumpFor(std::chrono::milliseconds duration);
// Serves the default main context until nothing in it is ready to run, idle callbacks included:
// what the process queued in answer to the events it has had has run. False when that did not
// happen within `timeout`.
bool pumpUntilSettled(std::chrono::milliseconds timeout = 20s);

// Presents `window` and waits until it is mapped, laid out and has the keyboard focus.
bool showAndWait(Gtk::Window& window);

// How long a click holds the button down once the app has the press, as a person holds one.
inline constexpr std::chrono::milliseconds kClickHeld{100};

// Runs xdotool with `args` while the main loop keeps serving; returns its exit status.
int xdotool(const std::vector<std::string>& args);

// A real left click (XTest) at the centre of `widget` once it is mapped, laid out and sensitive
// (false when it is not within 10 s), or at `x`, `y` in its coordinates.
bool click(Gtk::Widget& widget);
bool clickAt(Gtk::Widget& widget, double x, double y);
// As click(), but sent from this process through the X server's XTest extension, without
// starting a program, so it reaches the server within milliseconds of the call: for tests of
// what a click very soon after a window appears does.
bool clickAtOnce(Gtk::Widget& widget);
// Clicks `widget` until `done` holds, at most three times, waiting up to `each` after each
// click. On a loaded machine a click can land while a window is still taking its place and
// be lost; a person would click again. False when a click could not be sent or none took.
bool clickUntil(Gtk::Widget& widget, const std::function<bool()>& done,
                std::chrono::milliseconds each = 10s);
// Where a real click on the centre of `widget` lands: its X window and the point in it, for
// another process that clicks with xdotool. False until the widget is laid out on a surface.
bool clickTarget(Gtk::Widget& widget, unsigned long& xid, int& x, int& y);
// A real left click (XTest) at `x`, `y` inside the X window `xid`, which may be another
// process's.
bool clickWindow(unsigned long xid, int x, int y);
// A real key press and release (XTest) of an X keysym ("Return", "Escape", "1") into `window`,
// focused first.
bool pressKey(Gtk::Window& window, const std::string& keysym);
// Types `text` (XTest) into the focused widget of `window`.
bool typeText(Gtk::Window& window, const std::string& text);

// Saves what `window` shows as <build>/ui-snapshots/<name>.png and returns the path ("" on
// failure).
std::string saveSnapshot(Gtk::Window& window, const std::string& name);

// Windows of another process, found and read through the X server as a person's tools would.

// The visible X windows of process `pid` whose title matches the regular expression `title`
// (xdotool search), in stacking order.
std::vector<unsigned long> findWindows(pid_t pid, const std::string& title);
// The size of X window `xid`; false when it is gone.
bool windowSize(unsigned long xid, int& width, int& height);
// Puts X window `xid` above the others, so that what it shows can be read and a click at one
// of its points lands on it even with no window manager stacking windows.
bool raiseWindow(unsigned long xid);
// Asks X window `xid` to close (WM_DELETE_WINDOW), as a window manager does when the person
// presses the window's close button; the display here has no window manager to draw one.
bool askToClose(unsigned long xid);
// Gives X window `xid` the keyboard focus and presses `keys` there (XTest), an xdotool key
// sequence such as "ctrl+n".
bool pressKeysInWindow(unsigned long xid, const std::string& keys);
// The X window that has the keyboard focus, or 0.
unsigned long focusedWindow();
// Whether the pointer is at `x`, `y` of X window `xid` with no other top-level window over it
// there, so that a click now lands on `xid`.
bool pointerOver(unsigned long xid, int x, int y);
// The display as a failure's message gives it: where the pointer is and which top-level
// window it is over, then the mapped top-level windows from the bottom up (id, process, title,
// place and size).
std::string describeDisplay();
// Gives X window `xid` the keyboard focus and types `text` (XTest) into its focused widget.
bool typeIntoWindow(unsigned long xid, const std::string& text);

// A property of X window `xid` (of any process) as the desktop reads it: a text property
// (UTF8_STRING or STRING; WM_CLASS's two parts come joined by a NUL), or the 32-bit items of a
// CARDINAL one (_NET_WM_ICON: width, height, then ARGB pixels, for each size). None when the
// window lacks it.
std::optional<std::string> textProperty(unsigned long xid, const std::string& name);
std::optional<std::vector<std::uint32_t>> cardinalProperty(unsigned long xid,
                                                           const std::string& name);

// What an X window shows, as 8-bit RGB.
struct WindowImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // rows top to bottom, three bytes a pixel
  struct Pixel {
    int r, g, b;
  };
  Pixel at(int x, int y) const;
};
// Reads what X window `xid` (of any process) shows, raised first, and keeps it as
// <build>/ui-snapshots/<name>.png.
std::optional<WindowImage> captureWindow(unsigned long xid, const std::string& name);

// A connected area of pixels (4-neighbours) that share a look, with its bounding box.
struct Region {
  int x = 0, y = 0, width = 0, height = 0;
  int pixels = 0;
  int centreX() const { return x + width / 2; }
  int centreY() const { return y + height / 2; }
};
// The areas of `image` whose pixels `match` holds for, largest first; areas of fewer than
// `minPixels` are left out. For finding a button by its fill where the widget tree is out of
// reach (another process).
std::vector<Region> regions(const WindowImage& image,
                            const std::function<bool(const WindowImage::Pixel&)>& match,
                            int minPixels = 20);
// How many pixels in a box of `image` `match` holds for.
int countPixels(const WindowImage& image, int x, int y, int width, int height,
                const std::function<bool(const WindowImage::Pixel&)>& match);

}  // namespace quill::uitest
