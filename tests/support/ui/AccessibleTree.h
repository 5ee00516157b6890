#pragma once

// What a screen reader reads: the accessible objects a process exposes on the accessibility bus
// (AT-SPI), read over D-Bus as an assistive technology reads them.

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quill::uitest {

struct AccessibleNode {
  std::string role;  // the AT-SPI role name: "push button", "check box", "label", "frame"...
  std::string name;
  std::string description;
  std::vector<std::string> states;  // "checked", "checkable", "showing", "sensitive"...
  std::vector<AccessibleNode> children;
  // Where the object answers on the accessibility bus: the bus name and the object path.
  std::string bus, path;

  bool has(const std::string& state) const;
  // The first node at or under this one for which `match` holds, depth first.
  const AccessibleNode* find(const std::function<bool(const AccessibleNode&)>& match) const;
  // Every node at or under this one, depth first, with the path of names that leads to it.
  void walk(const std::function<void(const AccessibleNode&, const std::string& path)>& visit,
            const std::string& path = "") const;
  // As a failure's message names it: role "name" (states).
  std::string describe() const;
};

// The application object of process `pid` with its windows as children. The D-Bus calls run
// on a thread of their own while the calling thread serves the default main context, so a
// process may read its own windows. None, with the reason in `error`, when the accessibility
// bus or the process cannot be reached.
std::optional<AccessibleNode> readAccessibleTree(pid_t pid, std::string& error);

// A box in the coordinates of the window that holds the object.
struct Extents {
  int x = 0, y = 0, width = 0, height = 0;
};
// Where `node` lies in its window, as its Component interface tells a screen reader that points
// at it (window coordinates: GTK 4 gives no others). None, with the reason in `error`, when the
// object cannot be asked, as one that has gone cannot.
std::optional<Extents> windowExtents(const AccessibleNode& node, std::string& error);
// The states `node` has now, as a screen reader asks for them again. None, with the reason in
// `error`, when the object cannot be asked.
std::optional<std::vector<std::string>> statesNow(const AccessibleNode& node, std::string& error);
// The object path of the deepest object of `window` at its point `x`, `y` (window coordinates),
// as a screen reader asks what lies under the pointer; "" where nothing does. None, with the
// reason in `error`, when the window cannot be asked.
std::optional<std::string> objectAt(const AccessibleNode& window, int x, int y, std::string& error);

}  // namespace quill::uitest
