#pragma once

#include <gio/gio.h>

#include "platform/GObjectRef.h"

namespace quill::desktop {

// One object served on a D-Bus connection: the connection, the interface read from its
// introspection XML, and the registration, which ends when the holder goes. Main thread only.
class BusObject {
 public:
  BusObject() = default;
  // Serves the first interface of `introspection` at `path`; `data` goes to `table`'s handlers and
  // `freeData` frees it once the registration ends (or at once, when it fails).
  BusObject(GDBusConnection* connection, const char* path, const char* introspection,
            const GDBusInterfaceVTable* table, gpointer data, GDestroyNotify freeData);
  ~BusObject();
  BusObject(BusObject&& other) noexcept;
  BusObject& operator=(BusObject&& other) noexcept;
  BusObject(const BusObject&) = delete;
  BusObject& operator=(const BusObject&) = delete;

  bool registered() const { return id_ != 0; }

 private:
  void unregister();

  GRef<GDBusConnection> connection_;
  GDBusNodeInfo* info_ = nullptr;
  guint id_ = 0;
};

}  // namespace quill::desktop
