#pragma once

// The test's own desktop settings portal on the (private) session bus: answers the colour
// scheme and announces its changes, as org.freedesktop.portal.Settings does. Main thread only.

#include <cstdint>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GDBusNodeInfo GDBusNodeInfo;

namespace quill::testing {

class TestSettingsPortal {
 public:
  // 0 no preference, 1 prefer dark, 2 prefer light.
  explicit TestSettingsPortal(std::uint32_t colorScheme);
  ~TestSettingsPortal();
  TestSettingsPortal(const TestSettingsPortal&) = delete;
  TestSettingsPortal& operator=(const TestSettingsPortal&) = delete;

  // Serve the main loop until owned() before relying on it.
  bool owned() const { return owned_; }
  void setColorScheme(std::uint32_t colorScheme);
  int reads() const { return reads_; }

 private:
  struct Callbacks;
  GDBusConnection* connection_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  unsigned registration_ = 0;
  unsigned ownId_ = 0;
  bool owned_ = false;
  std::uint32_t colorScheme_;
  int reads_ = 0;
};

}  // namespace quill::testing
