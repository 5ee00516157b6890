/*
 * Opens a private, authenticated connection to the session bus's address instead of GIO's shared
 * one, and closes it again.
 */
#include "dbus/TestBusConnection.h"

#include <gio/gio.h>

#include <cstdio>

namespace quill::testing {

GDBusConnection* connectToSessionBus() {
  GError* error = nullptr;
  GDBusConnection* connection = nullptr;
  char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (address) {
    connection = g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
  }
  if (!connection) {
    // An error may be unset when no address was found, hence the empty fallback.
    std::fprintf(stderr, "test bus service: no session bus: %s\n", error ? error->message : "");
    g_clear_error(&error);
  }
  return connection;
}

void closeConnection(GDBusConnection* connection) {
  if (!connection) return;
  // Closed explicitly before the last reference goes, so the peer drops off the bus at once.
  g_dbus_connection_close_sync(connection, nullptr, nullptr);
  g_object_unref(connection);
}

}  // namespace quill::testing
