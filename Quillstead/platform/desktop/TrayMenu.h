#pragma once

#include <gio/gio.h>

#include <string>

namespace quill::desktop::trayMenu {

// The tray item's com.canonical.dbusmenu: one entry, "Velto", under the root. Main thread only.

inline constexpr const char* path = "/MenuBar";
inline constexpr const char* interface = "com.canonical.dbusmenu";

// A property of the menu object; none for a name it does not have.
GVariant* property(const char* name);

// Answers one method call; true when the user chose the entry, which shows the panel.
bool answer(const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation);

}  // namespace quill::desktop::trayMenu
