#pragma once

// Tools for UI tests under Xvfb: a GTK set up once per process, a main loop pumped until a
// condition holds, real input through XTest (xdotool), and PNG snapshots of what a window shows.

#include <gtkmm/widget.h>
#include <gtkmm/window.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace quill::uitest {

using namespace std::chrono_literals;

// Initialises GTK for this process; false when there is no display (the test should skip).
bool initGtk();

// Serves the default main context until `done()` holds or `timeout` passes; returns `done()`.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s);
void pumpFor(std::chrono::milliseconds duration);

// Presents `window` and waits until it is mapped, laid out and has the keyboard focus.
bool showAndWait(Gtk::Window& window);

// Runs xdotool with `args` while the main loop keeps serving; returns its exit status.
int xdotool(const std::vector<std::string>& args);

// A real left click (XTest) at the centre of `widget`, or at `x`, `y` in its coordinates.
bool click(Gtk::Widget& widget);
bool clickAt(Gtk::Widget& widget, double x, double y);
// A real key press and release (XTest) of an X keysym ("Return", "Escape", "1") into `window`,
// focused first.
bool pressKey(Gtk::Window& window, const std::string& keysym);
// Types `text` (XTest) into the focused widget of `window`.
bool typeText(Gtk::Window& window, const std::string& text);

// Saves what `window` shows as <build>/ui-snapshots/<name>.png and returns the path ("" on
// failure).
std::string saveSnapshot(Gtk::Window& window, const std::string& name);

}  // namespace quill::uitest
