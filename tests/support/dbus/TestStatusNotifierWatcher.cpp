#include "dbus/TestStatusNotifierWatcher.h"

#include <gio/gio.h>

#include <cstdio>

namespace quill::testing {
namespace {

constexpr const char* watcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* watcherPath = "/StatusNotifierWatcher";

constexpr const char* watcherXml = R"xml(<node>
 <interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
  <signal name="StatusNotifierHostUnregistered"/>
 </interface>
</node>)xml";

}  // namespace

struct TestStatusNotifierWatcher::Callbacks {
  static void call(GDBusConnection* connection, const char* sender, const char*, const char*,
                   const char* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                   gpointer data) {
    auto* self = static_cast<TestStatusNotifierWatcher*>(data);
    const char* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    if (std::string(method) == "RegisterStatusNotifierItem") {
      self->items_.push_back(service);
      self->registrations_.push_back(service);
      self->senders_.push_back(sender ? sender : "");
      g_dbus_connection_emit_signal(connection, nullptr, watcherPath, watcherName,
                                    "StatusNotifierItemRegistered",
                                    g_variant_new("(s)", service), nullptr);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* property(GDBusConnection*, const char*, const char*, const char*,
                            const char* name, GError**, gpointer data) {
    auto* self = static_cast<TestStatusNotifierWatcher*>(data);
    const std::string p = name;
    if (p == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(self->hostPresent_);
    if (p == "ProtocolVersion") return g_variant_new_int32(0);
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    for (const auto& item : self->items_) g_variant_builder_add(&items, "s", item.c_str());
    return g_variant_builder_end(&items);
  }
};

TestStatusNotifierWatcher::TestStatusNotifierWatcher(bool hostPresent)
    : hostPresent_(hostPresent) {
  // A connection of its own, so the watcher is a peer apart from the code under test.
  GError* error = nullptr;
  char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (address) {
    connection_ = g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
  }
  if (!connection_) {
    std::fprintf(stderr, "test watcher: no session bus: %s\n", error ? error->message : "");
    g_clear_error(&error);
    return;
  }
  info_ = g_dbus_node_info_new_for_xml(watcherXml, nullptr);
}

TestStatusNotifierWatcher::~TestStatusNotifierWatcher() {
  stop();
  if (info_) g_dbus_node_info_unref(info_);
  if (connection_) {
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
}

void TestStatusNotifierWatcher::start() {
  if (!connection_ || ownId_) return;
  static const GDBusInterfaceVTable table = {&Callbacks::call, &Callbacks::property, nullptr, {}};
  registration_ = g_dbus_connection_register_object(connection_, watcherPath,
                                                    info_->interfaces[0], &table, this, nullptr,
                                                    nullptr);
  ownId_ = g_bus_own_name_on_connection(
      connection_, watcherName, G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const char*, gpointer data) {
        static_cast<TestStatusNotifierWatcher*>(data)->owned_ = true;
      },
      [](GDBusConnection*, const char*, gpointer data) {
        static_cast<TestStatusNotifierWatcher*>(data)->owned_ = false;
      },
      this, nullptr);
}

void TestStatusNotifierWatcher::stop() {
  if (ownId_) g_bus_unown_name(ownId_);
  if (registration_) g_dbus_connection_unregister_object(connection_, registration_);
  ownId_ = 0;
  registration_ = 0;
  owned_ = false;
  items_.clear();
}

}  // namespace quill::testing
