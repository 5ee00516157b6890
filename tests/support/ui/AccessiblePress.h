#pragma once

// Presses as a person does: a control found by what a screen reader calls it, in the window the
// test means, once it is on screen to be pressed, then a real click (XTest) on the place the
// accessibility bus gives for it. What a window has drawn does not choose where to click.

#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <string>

namespace quill::uitest {

// A control as a screen reader names it.
struct Control {
  std::string role;  // as AT-SPI names it: "button", "checkbox", "text box"
  std::string name;  // its accessible name, whole
};

// Waits until X window `xid` of process `pid` offers `control` to be pressed: the window shows
// (its accessible window is the one of the X window's size), the control and each container
// around it are visible, it is sensitive, and its middle lies inside the window. Then moves the
// pointer there and, once the accessibility bus says the control is what lies under the pointer,
// clicks (XTest) as a person does: the button stays down until the app has taken the press. The
// failure says what the window offered instead. The test has set up GTK (initGtk), whose display
// connection reads the pointer and the X windows' properties.
::testing::AssertionResult press(pid_t pid, unsigned long xid, const Control& control,
                                 std::chrono::milliseconds limit = std::chrono::seconds(30));

// As press(), at the point `x`, `y` of the control instead of its middle: for a control whose
// parts the accessibility bus does not reach (a web view), where its own content says where the
// part to press lies.
::testing::AssertionResult pressAt(pid_t pid, unsigned long xid, const Control& control, int x,
                                   int y,
                                   std::chrono::milliseconds limit = std::chrono::seconds(30));

// Waits as press() does, and presses nothing.
::testing::AssertionResult waitPressable(
    pid_t pid, unsigned long xid, const Control& control,
    std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace quill::uitest
