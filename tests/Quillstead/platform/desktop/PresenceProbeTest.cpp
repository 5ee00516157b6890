// The presence probe against services on the private session bus (scripts/test-services.sh).
#include "platform/desktop/DesktopPresenceProbe.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "../../RunTask.h"
#include "TestServices.h"
#include "core/Clock.h"

namespace quill::desktop {
namespace {

// Introspection data for the fake's only method; the registration below takes `interfaces[0]`, so
// this must stay the single interface.
constexpr const char* kSaverXml = R"(<node>
  <interface name="org.freedesktop.ScreenSaver">
    <method name="GetActive"><arg type="b" direction="out"/></method>
  </interface>
</node>)";

// A screensaver of our own on the session bus that answers GetActive with `active`.
class FakeScreenSaver {
 public:
  FakeScreenSaver(GDBusConnection* bus, bool active) : bus_(bus), active_(active) {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kSaverXml, nullptr);
    // The lambda captures nothing, so it converts to the plain function pointer the table needs.
    // Each instance's `active_` reaches it through the user-data pointer, which is `this`.
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
           GDBusMethodInvocation* invocation, gpointer self) {
          // The handler ignores which method was called. The introspection data offers only
          // GetActive, and the reply is a one-boolean tuple.
          g_dbus_method_invocation_return_value(
              invocation, g_variant_new("(b)", static_cast<FakeScreenSaver*>(self)->active_));
        },
        nullptr, nullptr, {}};
    // The object is registered before the name is requested. So once the bus reports an owner, a
    // call to this path is already answered.
    object_ = g_dbus_connection_register_object(bus_, "/org/freedesktop/ScreenSaver",
                                                node->interfaces[0], &vtable, this, nullptr, nullptr);
    // The registration keeps its own reference to the interface info, so the parsed node can be
    // released here.
    g_dbus_node_info_unref(node);
    // The name request is asynchronous and passes no callbacks, so the constructor polls the bus
    // below to learn when it took effect.
    owner_ = g_bus_own_name_on_connection(bus_, "org.freedesktop.ScreenSaver",
                                          G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr,
                                          nullptr);
    // `owned_` stays false if the bus reports no owner within five seconds. Tests assert `owned()`
    // before building a probe.
    owned_ = runUntil([this] {
      // A failed or timed-out NameHasOwner call gives a null reply, which counts as not owned yet
      // and lets the poll try again.
      GVariant* reply = g_dbus_connection_call_sync(
          bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "NameHasOwner", g_variant_new("(s)", "org.freedesktop.ScreenSaver"), nullptr,
          G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
      gboolean has = FALSE;
      if (reply) {
        g_variant_get(reply, "(b)", &has);
        g_variant_unref(reply);
      }
      return has != FALSE;
    }, std::chrono::seconds(5));
  }
  // Releasing the name and the object lets a later fake, or the no-screensaver case, start from an
  // empty bus.
  ~FakeScreenSaver() {
    g_bus_unown_name(owner_);
    g_dbus_connection_unregister_object(bus_, object_);
  }
  bool owned() const { return owned_; }

 private:
  GDBusConnection* bus_;
  bool active_;
  guint object_ = 0;
  guint owner_ = 0;
  bool owned_ = false;
};

class PresenceProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // Without a session bus the test is skipped instead of failing.
    QUILL_SKIP_WITHOUT(bus_ != nullptr, "no session bus");
  }
  void TearDown() override {
    if (bus_) g_object_unref(bus_);
  }
  GDBusConnection* bus_ = nullptr;
};

TEST_F(PresenceProbeTest, AnActiveScreensaverLocksTheScreen) {
  FakeScreenSaver saver(bus_, true);
  ASSERT_TRUE(saver.owned());
  int activations = 0;
  // The counter checks that reading the session and the presence never invokes the callback.
  auto probe = makeDesktopPresenceProbe([&] { ++activations; });
  const SessionState state = testing::runTask(probe->session());
  EXPECT_EQ(state.locked, true);
  TestClock clock;
  // With the session reported locked, `currentPresence` gives `screenLocked`.
  EXPECT_EQ(testing::runTask(currentPresence(*probe, clock)), Presence::screenLocked);
  EXPECT_EQ(activations, 0);
}

TEST_F(PresenceProbeTest, AnIdleScreensaverOrNoneAtAllPasses) {
  {
    FakeScreenSaver saver(bus_, false);
    ASSERT_TRUE(saver.owned());
    auto probe = makeDesktopPresenceProbe({});
    // `locked` may be empty, and `value_or(false)` treats that as unlocked.
    EXPECT_EQ(testing::runTask(probe->session()).locked.value_or(false), false);
  }
  // The fake's scope has ended, so this probe finds no screensaver on the bus at all.
  auto probe = makeDesktopPresenceProbe({});
  const SessionState state = testing::runTask(probe->session());
  EXPECT_FALSE(state.locked.value_or(false));
}

}  // namespace
}  // namespace quill::desktop
