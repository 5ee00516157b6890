/*
 * Exports one D-Bus interface on a connection of its own, owns a well-known name on it, emits
 * signals and makes blocking calls to other peers. Without a session bus the constructor leaves
 * connection_ null and every later call quietly does nothing. own's callbacks and call's reply
 * both arrive through the main loop, so a test must iterate it to see owned() change.
 */
#include "dbus/TestBusService.h"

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
    std::fprintf(stderr, "test bus service: no session bus: %s\n", error ? error->message : "");
    g_clear_error(&error);
  }
  return connection;
}

void closeConnection(GDBusConnection* connection) {
  if (!connection) return;
  g_dbus_connection_close_sync(connection, nullptr, nullptr);
  g_object_unref(connection);
}

TestBusService::TestBusService(const char* xml, std::string path, const GDBusInterfaceVTable& table,
                               void* data)
    : connection_(connectToSessionBus()), path_(std::move(path)) {
  // Nothing is registered without a connection; own, emit and call check connection_ for this.
  if (!connection_) return;
  info_ = g_dbus_node_info_new_for_xml(xml, nullptr);
  // Only the first interface in the XML is registered; data goes to every method call.
  registration_ = g_dbus_connection_register_object(
      connection_, path_.c_str(), info_->interfaces[0], &table, data, nullptr, nullptr);
}

// Gives up the name and unregisters before closing the connection.
TestBusService::~TestBusService() {
  disown();
  if (registration_) g_dbus_connection_unregister_object(connection_, registration_);
  if (info_) g_dbus_node_info_unref(info_);
  closeConnection(connection_);
}

void TestBusService::own(const std::string& name) {
  // A second call while a request is active is ignored.
  if (!connection_ || ownId_) return;
  ownId_ = g_bus_own_name_on_connection(
      connection_, name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const char*, gpointer self) {
        static_cast<TestBusService*>(self)->owned_ = true;
      },
      [](GDBusConnection*, const char*, gpointer self) {
        static_cast<TestBusService*>(self)->owned_ = false;
      },
      this, nullptr);
}

void TestBusService::disown() {
  if (ownId_) g_bus_unown_name(ownId_);
  ownId_ = 0;
  owned_ = false;
}

void TestBusService::emit(const char* interface, const char* signal, GVariant* args) {
  if (!connection_) {
    // The args would otherwise leak, since a floating variant from g_variant_new is consumed only
    // by the emit.
    g_variant_unref(g_variant_ref_sink(args));
    return;
  }
  g_dbus_connection_emit_signal(connection_, nullptr, path_.c_str(), interface, signal, args,
                                nullptr);
}

bool TestBusService::call(const std::string& name, const char* path, const char* interface,
                          const char* method, GVariant* args, int timeoutMs) {
  if (!connection_) {
    g_variant_unref(g_variant_ref_sink(args));
    return false;
  }
  // Heap-allocated and filled by the callback; the loop below waits until done is set.
  struct Outcome {
    bool done = false;
    bool ok = false;
  };
  auto* outcome = new Outcome;
  g_dbus_connection_call(
      connection_, name.c_str(), path, interface, method, args, nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, timeoutMs, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Outcome*>(data);
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        out->ok = reply != nullptr;
        if (reply) g_variant_unref(reply);
        out->done = true;
      },
      outcome);
  // The reply comes through this thread's main loop; the call's own time-out bounds the wait.
  while (!outcome->done) g_main_context_iteration(nullptr, TRUE);
  const bool ok = outcome->ok;
  delete outcome;
  return ok;
}

}  // namespace quill::testing
