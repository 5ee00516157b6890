#include "dbus/TestSettingsPortal.h"

#include <gio/gio.h>

#include <string>

#include "dbus/TestBusConnection.h"

namespace quill::testing {
namespace {

constexpr const char* portalName = "org.freedesktop.portal.Desktop";
constexpr const char* portalPath = "/org/freedesktop/portal/desktop";
constexpr const char* settings = "org.freedesktop.portal.Settings";

constexpr const char* portalXml = R"xml(<node>
 <interface name="org.freedesktop.portal.Settings">
  <method name="Read">
   <arg type="s" name="namespace" direction="in"/>
   <arg type="s" name="key" direction="in"/>
   <arg type="v" name="value" direction="out"/>
  </method>
  <signal name="SettingChanged">
   <arg type="s" name="namespace"/><arg type="s" name="key"/><arg type="v" name="value"/>
  </signal>
 </interface>
</node>)xml";

}  // namespace

struct TestSettingsPortal::Callbacks {
  static void call(GDBusConnection*, const char*, const char*, const char*, const char*,
                   GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<TestSettingsPortal*>(data);
    const char* space = nullptr;
    const char* key = nullptr;
    g_variant_get(parameters, "(&s&s)", &space, &key);
    ++self->reads_;
    if (std::string(space) != "org.freedesktop.appearance" ||
        std::string(key) != "color-scheme") {
      g_dbus_method_invocation_return_dbus_error(
          invocation, "org.freedesktop.portal.Error.NotFound", "Requested setting not found");
      return;
    }
    // The portal's Read wraps the value in a second variant.
    g_dbus_method_invocation_return_value(
        invocation,
        g_variant_new("(v)", g_variant_new_variant(g_variant_new_uint32(self->colorScheme_))));
  }
};

TestSettingsPortal::TestSettingsPortal(std::uint32_t colorScheme) : colorScheme_(colorScheme) {
  connection_ = connectToSessionBus();
  if (!connection_) return;
  info_ = g_dbus_node_info_new_for_xml(portalXml, nullptr);
  static const GDBusInterfaceVTable table = {&Callbacks::call, nullptr, nullptr, {}};
  registration_ = g_dbus_connection_register_object(connection_, portalPath,
                                                    info_->interfaces[0], &table, this, nullptr,
                                                    nullptr);
  ownId_ = g_bus_own_name_on_connection(
      connection_, portalName, G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const char*, gpointer data) {
        static_cast<TestSettingsPortal*>(data)->owned_ = true;
      },
      [](GDBusConnection*, const char*, gpointer data) {
        static_cast<TestSettingsPortal*>(data)->owned_ = false;
      },
      this, nullptr);
}

TestSettingsPortal::~TestSettingsPortal() {
  if (ownId_) g_bus_unown_name(ownId_);
  if (registration_) g_dbus_connection_unregister_object(connection_, registration_);
  if (info_) g_dbus_node_info_unref(info_);
  closeConnection(connection_);
}

void TestSettingsPortal::setColorScheme(std::uint32_t colorScheme) {
  colorScheme_ = colorScheme;
  g_dbus_connection_emit_signal(
      connection_, nullptr, portalPath, settings, "SettingChanged",
      g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme",
                    g_variant_new_uint32(colorScheme)),
      nullptr);
}

}  // namespace quill::testing
