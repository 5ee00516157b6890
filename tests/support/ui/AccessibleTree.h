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

  bool has(const std::string& state) const;
  // The first node at or under this one for which `match` holds, depth first.
  const AccessibleNode* find(const std::function<bool(const AccessibleNode&)>& match) const;
  // Every node at or under this one, depth first, with the path of names that leads to it.
  void walk(const std::function<void(const AccessibleNode&, const std::string& path)>& visit,
            const std::string& path = "") const;
};

// The application object of process `pid` with its windows as children. The D-Bus calls run
// on a thread of their own while the calling thread serves the default main context, so a
// process may read its own windows. None, with the reason in `error`, when the accessibility
// bus or the process cannot be reached.
std::optional<AccessibleNode> readAccessibleTree(pid_t pid, std::string& error);

}  // namespace quill::uitest
