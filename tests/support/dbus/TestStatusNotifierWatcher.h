#pragma once

// The test's own org.kde.StatusNotifierWatcher on the (private) session bus: it records every
// item that registers, says whether a host is present, and can go away and come back, as a
// desktop's watcher does when its shell restarts. Main thread only; replies need the main loop.

#include <memory>
#include <string>
#include <vector>

#include "dbus/TestBusService.h"

namespace quill::testing {

class TestStatusNotifierWatcher {
 public:
  // `hostPresent` is what IsStatusNotifierHostRegistered answers.
  explicit TestStatusNotifierWatcher(bool hostPresent = true);
  ~TestStatusNotifierWatcher();
  TestStatusNotifierWatcher(const TestStatusNotifierWatcher&) = delete;
  TestStatusNotifierWatcher& operator=(const TestStatusNotifierWatcher&) = delete;

  // Takes the watcher's name; serve the main loop until owned() before relying on it.
  void start();
  // Gives the name up and forgets every item, as a watcher that exits.
  void stop();
  bool owned() const { return service_->owned(); }

  // The service names items registered, in order, across restarts.
  const std::vector<std::string>& registrations() const { return registrations_; }
  // The bus names that sent those registrations.
  const std::vector<std::string>& senders() const { return senders_; }

  // Activates a registered item (a left click on its icon at `x`, `y` on the screen), as the
  // desktop's tray host would; serves the main loop until the item answers.
  bool activate(const std::string& item, int x = 0, int y = 0);

 private:
  struct Callbacks;
  bool hostPresent_;
  std::unique_ptr<TestBusService> service_;
  std::vector<std::string> items_;
  std::vector<std::string> registrations_;
  std::vector<std::string> senders_;
};

}  // namespace quill::testing
