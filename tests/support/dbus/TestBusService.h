#pragma once

// What the test's own bus services share: a connection of their own to the session bus (so a
// service is a peer apart from the code under test) and one object served under a well-known
// name. Main thread only.

#include <string>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GDBusInterfaceVTable GDBusInterfaceVTable;
typedef struct _GDBusNodeInfo GDBusNodeInfo;
typedef struct _GVariant GVariant;

namespace quill::testing {

// A new connection, or null (with a line on stderr) when there is no session bus.
GDBusConnection* connectToSessionBus();
// Closes and releases a connection made by connectToSessionBus; null is fine.
void closeConnection(GDBusConnection* connection);

class TestBusService {
 public:
  // Serves the first interface of `xml` at `path`, answered by `table` with `data`.
  TestBusService(const char* xml, std::string path, const GDBusInterfaceVTable& table, void* data);
  ~TestBusService();
  TestBusService(const TestBusService&) = delete;
  TestBusService& operator=(const TestBusService&) = delete;

  // Takes `name`; serve the main loop until owned() before relying on it.
  void own(const std::string& name);
  void disown();
  bool owned() const { return owned_; }
  // Emits a signal of the served object; `args` is consumed.
  void emit(const char* interface, const char* signal, GVariant* args);
  // Calls `method` on another peer from this service's connection, serving the main loop
  // until it answers; false on an error or after `timeoutMs`. `args` is consumed.
  bool call(const std::string& name, const char* path, const char* interface, const char* method,
            GVariant* args, int timeoutMs = 5000);

 private:
  GDBusConnection* connection_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  std::string path_;
  unsigned registration_ = 0;
  unsigned ownId_ = 0;
  bool owned_ = false;
};

}  // namespace quill::testing
