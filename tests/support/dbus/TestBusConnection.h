#pragma once

// A connection of a test service's own to the session bus, so the service is a peer apart from
// the code under test.

typedef struct _GDBusConnection GDBusConnection;

namespace quill::testing {

// A new connection, or null (with a line on stderr) when there is no session bus.
GDBusConnection* connectToSessionBus();
// Closes and releases a connection made by connectToSessionBus; null is fine.
void closeConnection(GDBusConnection* connection);

}  // namespace quill::testing
