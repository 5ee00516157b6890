/*
 * Serves org.freedesktop.portal.Settings under the portal's bus name through a TestBusService,
 * which passes each incoming Read to Callbacks::call with this object as data. Read answers only
 * the appearance color-scheme key, from colorScheme_ as it is at the moment of the call, and
 * counts every call in reads_. setColorScheme changes that value and emits SettingChanged so that
 * listening clients hear of it. The constructor asks for the name at once, so the portal can be
 * relied on once owned() turns true after the main loop has run.
 */
#include "dbus/TestSettingsPortal.h"

#include <gio/gio.h>

#include <string>

#include "dbus/TestBusService.h"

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
    // Counted before the key is checked, so reads() also includes calls for other keys that end in
    // NotFound.
    ++self->reads_;
    if (std::string(space) != "org.freedesktop.appearance" || std::string(key) != "color-scheme") {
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
  // One table serves every instance; the `this` passed as data tells the callback which portal
  // answers. service_ is declared after colorScheme_ and reads_, so it is destroyed before them.
  static const GDBusInterfaceVTable table = {&Callbacks::call, nullptr, nullptr, {}};
  service_ = std::make_unique<TestBusService>(portalXml, portalPath, table, this);
  service_->own(portalName);
}

TestSettingsPortal::~TestSettingsPortal() = default;

void TestSettingsPortal::setColorScheme(std::uint32_t colorScheme) {
  colorScheme_ = colorScheme;
  service_->emit(settings, "SettingChanged",
                 g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme",
                               g_variant_new_uint32(colorScheme)));
}

}  // namespace quill::testing
