#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dbus/TestBusService.h"

namespace quill::test {

// The test's own org.freedesktop.Notifications on a session bus: it records every notice and
// can press a notice's actions as a desktop would. Main thread; the main loop must run.
class FakeNotificationServer {
 public:
  struct Notice {
    std::uint32_t id = 0;
    std::uint32_t replaces = 0;
    std::string app;
    std::string summary;
    std::string body;
    // Pairs of action key and title, as sent.
    std::vector<std::pair<std::string, std::string>> actions;
    std::map<std::string, std::string> hints;  // string hints only
  };

  // Owns the name on a connection of its own to the session bus; `owned()` says when it has.
  FakeNotificationServer();
  ~FakeNotificationServer();
  FakeNotificationServer(const FakeNotificationServer&) = delete;
  FakeNotificationServer& operator=(const FakeNotificationServer&) = delete;

  bool owned() const { return service_->owned(); }
  const std::vector<Notice>& notices() const { return notices_; }
  // Emits ActionInvoked for notice `id` with `key` ("default" for the notice itself).
  void invoke(std::uint32_t id, const std::string& key);

 private:
  friend struct FakeNotificationServerAccess;
  std::uint32_t nextId_ = 1;
  std::vector<Notice> notices_;
  std::unique_ptr<quill::testing::TestBusService> service_;
};

}  // namespace quill::test
