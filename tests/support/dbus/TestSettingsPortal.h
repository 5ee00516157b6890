#pragma once

// The test's own desktop settings portal on the (private) session bus: answers the colour
// scheme and announces its changes, as org.freedesktop.portal.Settings does. Main thread only.

#include <cstdint>
#include <memory>

#include "dbus/TestBusService.h"

namespace quill::testing {

class TestSettingsPortal {
 public:
  // 0 no preference, 1 prefer dark, 2 prefer light.
  explicit TestSettingsPortal(std::uint32_t colorScheme);
  ~TestSettingsPortal();
  TestSettingsPortal(const TestSettingsPortal&) = delete;
  TestSettingsPortal& operator=(const TestSettingsPortal&) = delete;

  // Serve the main loop until owned() before relying on it.
  bool owned() const { return service_->owned(); }
  void setColorScheme(std::uint32_t colorScheme);
  int reads() const { return reads_; }

 private:
  struct Callbacks;
  std::uint32_t colorScheme_;
  int reads_ = 0;
  std::unique_ptr<TestBusService> service_;
};

}  // namespace quill::testing
