/*
 * Polls the session bus's NameHasOwner for a name until its ownership matches what the caller
 * waits for or the time runs out.
 */
#include "dbus/BusName.h"

#include <gio/gio.h>

namespace quill::test {

bool waitForBusName(const std::string& name, bool owned, std::chrono::milliseconds timeout) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool reached = false;
  for (;;) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    gboolean has = FALSE;
    // A failed call leaves has FALSE, so a bus error counts as no owner and ends a wait with owned
    // false.
    if (reply) {
      g_variant_get(reply, "(b)", &has);
      g_variant_unref(reply);
    }
    reached = bool(has) == owned;
    // Each call may take up to 1000 ms, so the last round can end that much past the deadline.
    if (reached || std::chrono::steady_clock::now() >= deadline) break;
    g_usleep(50000);
  }
  g_object_unref(bus);
  return reached;
}

}  // namespace quill::test
