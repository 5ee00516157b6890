#pragma once

#include <functional>
#include <memory>
#include <string>

#include "shell/TrayLabel.h"

typedef struct _GDBusConnection GDBusConnection;

namespace quill::desktop {

// The app's item in the desktop's tray: a StatusNotifierItem with a one-entry
// com.canonical.dbusmenu, over GDBus. It registers with the StatusNotifierWatcher whenever one
// appears (again after a watcher restarts) and says whether a host shows it. Main thread only.
class TrayItem {
 public:
  struct Options {
    // The bus to serve on; the session bus when none.
    GDBusConnection* connection = nullptr;
    std::string id = "ai.kelmorand.velto";
    // Follow the settings portal's colour scheme for the icon's ink.
    bool followColorScheme = true;
  };

  // `activate` runs for a click on the item, `showPanel` for its menu's "Velto" entry.
  TrayItem(std::function<void()> activate, std::function<void()> showPanel, Options options);
  ~TrayItem();
  TrayItem(const TrayItem&) = delete;
  TrayItem& operator=(const TrayItem&) = delete;

  // Changes the icon and tooltip, signalling hosts only when they changed.
  void setLabel(bool recording, bool systemSilent);
  const TrayLabel& label() const;

  // Whether a watcher took our registration and reports a host that shows items.
  bool hasHost() const;
  // Whether the first answer about a watcher has come (present or not).
  bool hostKnown() const;
  // Called whenever hasHost or hostKnown changes.
  void onHostChanged(std::function<void()> changed);

  // The well-known name the item is served under.
  const std::string& busName() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace quill::desktop
