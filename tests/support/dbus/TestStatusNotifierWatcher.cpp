/*
 * Serves org.kde.StatusNotifierWatcher through a TestBusService whose callbacks get this object as
 * data. A RegisterStatusNotifierItem call appends the given service name to items_, registrations_
 * and senders_, and emits StatusNotifierItemRegistered; property reads answer from items_ and
 * hostPresent_. The constructor only registers the object, while start() and stop() take and give
 * up the bus name. stop() clears items_ but leaves registrations_ and senders_ growing, so a test
 * can see an item register again after the watcher comes back. activate() calls the other way,
 * into an item, from the watcher's own connection.
 */
#include "dbus/TestStatusNotifierWatcher.h"

#include <gio/gio.h>

#include <string>

#include "dbus/TestBusService.h"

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
  static void call(GDBusConnection*, const char* sender, const char*, const char*,
                   const char* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                   gpointer data) {
    auto* self = static_cast<TestStatusNotifierWatcher*>(data);
    const char* service = nullptr;
    // Both declared methods take one string, so every call is parsed as (s);
    // RegisterStatusNotifierHost is answered but not recorded.
    g_variant_get(parameters, "(&s)", &service);
    if (std::string(method) == "RegisterStatusNotifierItem") {
      // Nothing removes duplicates: an item that registers twice is listed twice.
      self->items_.push_back(service);
      self->registrations_.push_back(service);
      // The sender can be null on a connection without a bus daemon; an empty string keeps
      // senders_ aligned index for index with registrations_.
      self->senders_.push_back(sender ? sender : "");
      self->service_->emit(watcherName, "StatusNotifierItemRegistered",
                           g_variant_new("(s)", service));
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* property(GDBusConnection*, const char*, const char*, const char*,
                            const char* name, GError**, gpointer data) {
    auto* self = static_cast<TestStatusNotifierWatcher*>(data);
    const std::string p = name;
    if (p == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(self->hostPresent_);
    // Any name other than these two gets the item list, which is how RegisteredStatusNotifierItems
    // is answered.
    if (p == "ProtocolVersion") return g_variant_new_int32(0);
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    for (const auto& item : self->items_) g_variant_builder_add(&items, "s", item.c_str());
    return g_variant_builder_end(&items);
  }
};

TestStatusNotifierWatcher::TestStatusNotifierWatcher(bool hostPresent) : hostPresent_(hostPresent) {
  static const GDBusInterfaceVTable table = {&Callbacks::call, &Callbacks::property, nullptr, {}};
  service_ = std::make_unique<TestBusService>(watcherXml, watcherPath, table, this);
}

TestStatusNotifierWatcher::~TestStatusNotifierWatcher() = default;

void TestStatusNotifierWatcher::start() { service_->own(watcherName); }

bool TestStatusNotifierWatcher::activate(const std::string& item, int x, int y) {
  return service_->call(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                        g_variant_new("(ii)", x, y));
}

void TestStatusNotifierWatcher::stop() {
  service_->disown();
  // Example: item A registers, then stop(), start(), and A registers again; items_ now holds A
  // once and registrations_ holds it twice.
  items_.clear();
}

}  // namespace quill::testing
