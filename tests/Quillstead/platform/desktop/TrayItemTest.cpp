/*
 * These tests drive the tray item from both ends over a private D-Bus that is started once per
 * suite, before anything connects to a session bus. `App` builds the menu-bar extra, with its
 * fakes, on that bus, while `Host` is a second connection that plays the tray host. `Host` calls
 * the item's methods, reads its IconPixmap and ToolTip properties and counts its NewIcon signals.
 * Both sides share the main loop, so each test starts its fake watcher or settings portal first,
 * then waits in `pumpUntil` for names, registrations and icon changes before checking them.
 */
#include "platform/desktop/TrayItem.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../../shell/MenuFakes.h"
#include "dbus/TestBusService.h"
#include "dbus/TestSettingsPortal.h"
#include "dbus/TestStatusNotifierWatcher.h"
#include "platform/desktop/MenuBarExtra.h"
#include "ui/UiTest.h"

namespace quill::desktop {
namespace {

using namespace uitest;
using namespace quill::testing;

// Created in SetUpTestSuite and destroyed in TearDownTestSuite, so all tests in the suite share
// one bus.
GTestDBus* privateBus = nullptr;

// A tray host's side: its own connection to the private bus, calls answered through the main
// loop (the item lives on it too).
class Host {
 public:
  // A connection of its own, so the item sees these calls as coming from another bus client.
  Host() : connection_(connectToSessionBus()) {}
  ~Host() {
    // The signal subscription is dropped before the connection that carries it is closed.
    if (subscription_) g_dbus_connection_signal_unsubscribe(connection_, subscription_);
    closeConnection(connection_);
  }

  // The reply (owned by the caller), or null on an error or time-out.
  GVariant* call(const std::string& name, const char* path, const char* interface,
                 const char* method, GVariant* parameters) {
    // Shared by this frame and the callback, so the result has somewhere to land even if
    // `pumpUntil` gives up first. In that case `reply` is still null when returned.
    struct Out {
      GVariant* reply = nullptr;
      bool done = false;
    };
    auto out = std::make_shared<Out>();
    // The call is asynchronous because the item answers from this same main loop; the pump below
    // serves both sides. With NO_AUTO_START a missing name fails at once, and 5000 ms bounds the
    // wait.
    g_dbus_connection_call(
        connection_, name.c_str(), path, interface, method, parameters, nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          // The callback owns a heap copy of the shared pointer and deletes it once the result is
          // stored.
          auto* keep = static_cast<std::shared_ptr<Out>*>(data);
          (*keep)->reply =
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          (*keep)->done = true;
          delete keep;
        },
        new std::shared_ptr<Out>(out));
    pumpUntil([&] { return out->done; });
    return out->reply;
  }

  GVariant* property(const std::string& name, const char* path, const char* interface,
                     const char* property) {
    // Properties.Get replies with a `(v)` tuple. The boxed value is unwrapped and handed to the
    // caller, or null when the call failed.
    GVariant* reply = call(name, path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", interface, property));
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }

  // Decodes the first pixmap of the item's IconPixmap.
  MarkPixmap icon(const std::string& name) {
    // Stays empty, with no size or bytes, when the property can't be read or holds no pixmaps.
    MarkPixmap out;
    GVariant* value =
        property(name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "IconPixmap");
    if (!value) return out;
    if (g_variant_n_children(value) > 0) {
      GVariant* first = g_variant_get_child_value(value, 0);
      GVariant* bytes = nullptr;
      // Each entry is width, height and a byte array. The bytes are read with an element size of 1
      // and copied, so `out` outlives the variants.
      g_variant_get(first, "(ii@ay)", &out.width, &out.height, &bytes);
      gsize n = 0;
      const auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &n, 1));
      out.argb.assign(data, data + n);
      g_variant_unref(bytes);
      g_variant_unref(first);
    }
    g_variant_unref(value);
    return out;
  }

  std::string tooltip(const std::string& name) {
    GVariant* value =
        property(name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "ToolTip");
    if (!value) return {};
    const char* title = nullptr;
    // Field 2 of the ToolTip value is read as the title. `&s` borrows the string, so it is copied
    // before the value is released.
    g_variant_get_child(value, 2, "&s", &title);
    std::string out = title;
    g_variant_unref(value);
    return out;
  }

  // Counts the item's NewIcon signals.
  void watchIcons(const std::string& name) {
    // Matches only NewIcon from the item's bus name at its object path, and each match adds one to
    // `newIcons`.
    subscription_ = g_dbus_connection_signal_subscribe(
        connection_, name.c_str(), "org.kde.StatusNotifierItem", "NewIcon", "/StatusNotifierItem",
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
           gpointer data) { ++*static_cast<int*>(data); },
        &newIcons, nullptr);
  }
  int newIcons = 0;

 private:
  GDBusConnection* connection_ = nullptr;
  guint subscription_ = 0;
};

// The app's side: a session with fake recorders, the menu with fake neighbours, and the extra.
struct App : MenuRig {
  // Because the suite brought the private bus up first, this session connection reaches it. It is
  // handed to the tray item below.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  std::unique_ptr<MenuBarExtra> extra;

  // `testRun` goes to the extra. In the tests, `true` keeps the panel from showing on its own and
  // `false` is a normal launch.
  explicit App(bool testRun) {
    TrayItem::Options options;
    options.connection = bus;
    extra = std::make_unique<MenuBarExtra>(menu, session, testRun, options);
  }
  ~App() {
    // The extra goes first because its tray item uses `bus`. Releasing the connection first would
    // leave the item on a dropped connection.
    extra.reset();
    g_object_unref(bus);
  }
  TrayItem& tray() { return extra->tray(); }
  MenuPanelWindow& window() { return extra->window(); }
};

class TrayItemTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The private bus must be up before anything connects to a session bus.
    // Bringing the bus up clears DISPLAY (against X11 bus autolaunch); the panel needs it.
    const char* display = g_getenv("DISPLAY");
    // Copied before bringing the bus up, which changes the environment and so may invalidate the
    // pointer `g_getenv` returned.
    const std::string keep = display ? display : "";
    privateBus = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(privateBus);
    if (!keep.empty()) g_setenv("DISPLAY", keep.c_str(), true);
    // Turns off GTK's accessibility support for the test process.
    g_setenv("GTK_A11Y", "none", true);
  }
  static void TearDownTestSuite() {
    g_test_dbus_down(privateBus);
    g_object_unref(privateBus);
  }
  void SetUp() override {
    if (!initGtk()) GTEST_SKIP() << "no display";
  }
};

// The ink expected when no settings portal answers.
const Rgba white{1, 1, 1, 1};

TEST_F(TrayItemTest, RegistersAndShowsTheMarkThenTheDot) {
  TestStatusNotifierWatcher watcher;
  watcher.start();
  ASSERT_TRUE(pumpUntil([&] { return watcher.owned(); }));
  App app(true);
  ASSERT_TRUE(pumpUntil([&] { return app.tray().hasHost(); }));
  // Exactly one registration, under the item's own bus name.
  ASSERT_EQ(watcher.registrations(), std::vector<std::string>{app.tray().busName()});

  Host host;
  host.watchIcons(app.tray().busName());
  MarkPixmap icon = host.icon(app.tray().busName());
  ASSERT_EQ(icon.width, 18);
  // Without a settings portal the ink is white.
  EXPECT_EQ(icon.argb, VeltoMark::pixmap(VeltoMark::image(18, false, false), 18, white).argb);
  // Pixel (14, 14) is where the tests look for the dot; zero alpha there means none is drawn.
  EXPECT_EQ(icon.at(14, 14).alpha, 0);  // no dot
  EXPECT_EQ(host.tooltip(app.tray().busName()), "Velto");

  app.session.systemSilent = true;  // silent alone: still the plain mark
  pumpFor(100ms);
  // Turning silent on without recording sends no NewIcon during the 100 ms wait.
  EXPECT_EQ(host.newIcons, 0);

  // Entering recording changes the icon once: the mark with both flags set and the dot in orange.
  app.session.state = RecordingSession::Recording{app.home / "m", app.clock.wallNow()};
  ASSERT_TRUE(pumpUntil([&] { return host.newIcons == 1; }));
  icon = host.icon(app.tray().busName());
  EXPECT_EQ(icon.argb, VeltoMark::pixmap(VeltoMark::image(18, true, true), 18, white).argb);
  const Rgba dot = icon.at(14, 14);
  EXPECT_EQ(dot.alpha, 1);
  EXPECT_NEAR(dot.red, Design::orange.red, 0.01);
  EXPECT_NEAR(dot.green, Design::orange.green, 0.01);
  EXPECT_EQ(host.tooltip(app.tray().busName()), "Velto recording, system audio is silent");

  app.session.systemSilent = false;
  // Clearing silent while recording sends a second NewIcon, and the dot is now drawn in white ink.
  ASSERT_TRUE(pumpUntil([&] { return host.newIcons == 2; }));
  icon = host.icon(app.tray().busName());
  EXPECT_EQ(icon.at(14, 14), white);  // the recording dot, in ink
  EXPECT_EQ(host.tooltip(app.tray().busName()), "Velto recording");
}

TEST_F(TrayItemTest, InkFollowsThePortalsColourScheme) {
  TestSettingsPortal portal(2);  // prefers light: black ink
  ASSERT_TRUE(pumpUntil([&] { return portal.owned(); }));
  App app(true);
  const Rgba black{0, 0, 0, 1};
  // Waits until the item has taken the portal's scheme, so the first icon read already uses black
  // ink.
  ASSERT_TRUE(pumpUntil([&] { return app.tray().label().ink == black; }));
  Host host;
  host.watchIcons(app.tray().busName());
  EXPECT_EQ(host.icon(app.tray().busName()).at(9, 7), black);

  portal.setColorScheme(1);  // prefers dark now
  // A scheme change from the portal redraws the icon and sends NewIcon.
  ASSERT_TRUE(pumpUntil([&] { return host.newIcons == 1; }));
  EXPECT_EQ(host.icon(app.tray().busName()).at(9, 7), white);
}

TEST_F(TrayItemTest, ActivateAndTheMenuEntryPresentThePanel) {
  TestStatusNotifierWatcher watcher;
  watcher.start();
  ASSERT_TRUE(pumpUntil([&] { return watcher.owned(); }));
  App app(true);
  ASSERT_TRUE(pumpUntil([&] { return app.tray().hasHost(); }));
  EXPECT_FALSE(app.window().get_visible());
  Host host;
  const std::string name = app.tray().busName();

  // Activate at (10, 10). A non-null reply means the item handled the call without a D-Bus error.
  GVariant* reply = host.call(name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                              g_variant_new("(ii)", 10, 10));
  ASSERT_NE(reply, nullptr);
  g_variant_unref(reply);
  ASSERT_TRUE(pumpUntil([&] { return app.window().get_mapped(); }));
  EXPECT_EQ(app.window().get_title(), "Velto");
  // Shown: the permissions and the list of apps are read afresh.
  EXPECT_EQ(app.calls, Calls{"permissions refresh"});
  EXPECT_EQ(app.appReads, 1);
  pumpFor(100ms);
  EXPECT_FALSE(saveSnapshot(app.window(), "TrayItem-panel").empty());
  // Activate again toggles it away.
  reply = host.call(name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                    g_variant_new("(ii)", 10, 10));
  g_variant_unref(reply);
  ASSERT_TRUE(pumpUntil([&] { return !app.window().get_visible(); }));

  // The menu: one entry, "Velto", that shows the panel.
  reply = host.call(name, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                    g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  ASSERT_NE(reply, nullptr);
  GVariant* layout = g_variant_get_child_value(reply, 1);
  GVariant* children = g_variant_get_child_value(layout, 2);
  ASSERT_EQ(g_variant_n_children(children), 1u);
  GVariant* boxed = g_variant_get_child_value(children, 0);
  GVariant* entry = g_variant_get_variant(boxed);
  gint32 id = 0;
  GVariant* props = nullptr;
  g_variant_get(entry, "(i@a{sv}@av)", &id, &props, nullptr);
  const char* label = nullptr;
  ASSERT_TRUE(g_variant_lookup(props, "label", "&s", &label));
  EXPECT_STREQ(label, "Velto");
  // Each value taken above holds a reference, so each is released once.
  for (GVariant* v : {props, entry, boxed, children, layout, reply}) g_variant_unref(v);

  // A "clicked" event on the one entry's id, with int32 0 as data and timestamp 0.
  reply = host.call(name, "/MenuBar", "com.canonical.dbusmenu", "Event",
                    g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
  ASSERT_NE(reply, nullptr);
  g_variant_unref(reply);
  ASSERT_TRUE(pumpUntil([&] { return app.window().get_mapped(); }));
}

TEST_F(TrayItemTest, OpenedFromTheTrayThePanelHidesOnFocusLoss) {
  App app(true);
  // Presented with `true`, the panel hides once another window takes focus.
  app.window().present(true);
  ASSERT_TRUE(showAndWait(app.window()));
  Gtk::Window other;
  other.set_title("Elsewhere");
  ASSERT_TRUE(showAndWait(other));
  EXPECT_TRUE(pumpUntil([&] { return !app.window().get_visible(); }));

  // Presented as the app's own way in, it stays.
  app.window().present(false);
  ASSERT_TRUE(showAndWait(app.window()));
  other.present();
  ASSERT_TRUE(showAndWait(other));
  pumpFor(200ms);
  EXPECT_TRUE(app.window().get_visible());
}

TEST_F(TrayItemTest, WithoutAWatcherThePanelWindowIsTheWayIn) {
  {
    App app(false);  // a normal launch
    // Waits until the item knows whether a host exists, here none, before checking the panel.
    ASSERT_TRUE(pumpUntil([&] { return app.tray().hostKnown(); }));
    EXPECT_FALSE(app.tray().hasHost());
    ASSERT_TRUE(pumpUntil([&] { return app.window().get_mapped(); }));
    app.window().hide();
    // With no tray host, a second launch brings the hidden panel back.
    app.extra->reopen();  // a second launch
    ASSERT_TRUE(pumpUntil([&] { return app.window().get_mapped(); }));
  }
  {
    App app(true);  // a test run never shows it by itself
    ASSERT_TRUE(pumpUntil([&] { return app.tray().hostKnown(); }));
    pumpFor(200ms);
    EXPECT_FALSE(app.window().get_visible());
    // In a test run, even a second launch leaves the panel hidden.
    app.extra->reopen();
    pumpFor(100ms);
    EXPECT_FALSE(app.window().get_visible());
  }
  {
    // A watcher without a host is no way in either.
    TestStatusNotifierWatcher watcher(false);
    watcher.start();
    ASSERT_TRUE(pumpUntil([&] { return watcher.owned(); }));
    App app(false);
    ASSERT_TRUE(pumpUntil([&] { return app.tray().hostKnown(); }));
    // The watcher still takes the registration, yet the item reports no host and so shows the
    // panel itself.
    EXPECT_EQ(watcher.registrations().size(), 1u);
    EXPECT_FALSE(app.tray().hasHost());
    ASSERT_TRUE(pumpUntil([&] { return app.window().get_mapped(); }));
  }
}

TEST_F(TrayItemTest, ARestartedWatcherGetsANewRegistration) {
  TestStatusNotifierWatcher watcher;
  watcher.start();
  ASSERT_TRUE(pumpUntil([&] { return watcher.owned(); }));
  App app(true);
  ASSERT_TRUE(pumpUntil([&] { return app.tray().hasHost(); }));
  watcher.stop();
  // Stopping the watcher makes the item drop its host.
  ASSERT_TRUE(pumpUntil([&] { return !app.tray().hasHost(); }));
  watcher.start();
  ASSERT_TRUE(pumpUntil([&] { return app.tray().hasHost(); }));
  // The restarted watcher gets a second registration under the same bus name.
  EXPECT_EQ(watcher.registrations(),
            (std::vector<std::string>{app.tray().busName(), app.tray().busName()}));
}

}  // namespace
}  // namespace quill::desktop
