/*
 * Publishes a StatusNotifierItem and its menu on the session bus for one tray icon. The
 * constructor exports both objects, owns a per-process bus name and watches for the tray watcher.
 * Once the name is owned and the watcher is present, the item registers, then asks the watcher
 * whether a host is registered and reports every change through `hostChanged`. The icon is sent as
 * pixmaps rendered from the current label and may follow the portal's colour scheme. Every bus
 * callback holds only a weak reference to the shared state, so replies and signals that arrive
 * after the item is destroyed do nothing.
 */
#include "platform/desktop/TrayItem.h"

#include <gio/gio.h>
#include <unistd.h>

#include <utility>

#include "core/Log.h"
#include "core/ResourceText.h"
#include "platform/desktop/BusObject.h"
#include "platform/desktop/TrayMenu.h"

// The tray's interfaces, compiled in from dbus/tray.gresource.xml.
extern "C" GResource* quill_tray_interfaces_get_resource(void);

namespace quill::desktop {
namespace {

// These are the names and paths the item is exported at and talks to; the watcher's name doubles
// as its interface.
constexpr const char* itemPath = "/StatusNotifierItem";
constexpr const char* itemInterface = "org.kde.StatusNotifierItem";
constexpr const char* watcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* watcherPath = "/StatusNotifierWatcher";
constexpr const char* portalName = "org.freedesktop.portal.Desktop";
constexpr const char* portalPath = "/org/freedesktop/portal/desktop";
constexpr const char* portalSettings = "org.freedesktop.portal.Settings";

// Builds one (width, height, ARGB bytes) entry per size in `label.pixelSizes`, so no sizes give an
// empty array.
GVariant* pixmaps(const TrayLabel& label) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  for (int size : label.pixelSizes) {
    const MarkPixmap pixmap = VeltoMark::pixmap(label.image, size, label.ink);
    GVariant* bytes =
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixmap.argb.data(), pixmap.argb.size(), 1);
    g_variant_builder_add(&builder, "(ii@ay)", pixmap.width, pixmap.height, bytes);
  }
  return g_variant_builder_end(&builder);
}

// Calls with a weak hold on the item, so a reply after it is gone does nothing.
template <class State>
struct Pending {
  // `done` runs only while `state` can still be locked.
  std::weak_ptr<State> state;
  std::function<void(State&, GVariant*, GError*)> done;
};

}  // namespace

// All of the item's state lives here. `TrayItem` owns it through a shared pointer, so every bus
// registration and pending call can hold a weak reference to it.
struct TrayItem::State : std::enable_shared_from_this<TrayItem::State> {
  std::function<void()> activate;
  std::function<void()> showPanel;
  std::function<void()> hostChanged;
  Options options;
  GRef<GDBusConnection> connection;
  BusObject item;
  BusObject menu;
  // Cancelled on destruction, so calls still in flight finish at once with a cancellation error.
  GRef<GCancellable> cancellable{g_cancellable_new()};
  // These hold the ids of the name ownership, the name watch and the signal subscriptions; 0 means
  // not set up.
  guint ownId = 0;
  guint watchId = 0;
  guint hostSignal = 0;
  guint portalSignal = 0;
  std::string busName;
  TrayLabel label = TrayLabel::make(false, false, ColorScheme::noPreference);
  bool recording = false;
  bool systemSilent = false;
  ColorScheme scheme = ColorScheme::noPreference;
  // `nameOwned` and `watcherPresent` together gate registration. `registered` follows the
  // watcher's answer and `host` follows its host property. `known` turns true once the host state
  // has been decided, or when there is no bus.
  bool nameOwned = false;
  bool watcherPresent = false;
  bool registered = false;
  bool host = false;
  bool known = false;
  Logger logger{"Tray"};

  ~State() {
    // Cancelling first makes pending calls complete. Each reply callback then frees its `Pending`
    // and, finding the state gone, skips `done`.
    g_cancellable_cancel(cancellable.get());
    if (portalSignal) g_dbus_connection_signal_unsubscribe(connection.get(), portalSignal);
    if (hostSignal) g_dbus_connection_signal_unsubscribe(connection.get(), hostSignal);
    if (watchId) g_bus_unwatch_name(watchId);
    if (ownId) g_bus_unown_name(ownId);
  }

  template <class F>
  void call(const char* name, const char* path, const char* interface, const char* method,
            GVariant* parameters, const char* replyType, F done) {
    // The reply callback takes ownership of this allocation and frees it on every outcome,
    // cancellation included.
    auto* pending = new Pending<State>{weak_from_this(), std::move(done)};
    g_dbus_connection_call(
        connection.get(), name, path, interface, method, parameters,
        replyType ? G_VARIANT_TYPE(replyType) : nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
        cancellable.get(),
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Pending<State>> pending(static_cast<Pending<State>*>(data));
          GError* error = nullptr;
          GVariant* reply =
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          if (auto state = pending->state.lock()) pending->done(*state, reply, error);
          // `done` only borrows the reply and the error, and both are freed here once it returns.
          if (reply) g_variant_unref(reply);
          if (error) g_error_free(error);
        },
        pending);
  }

  void emit(const char* path, const char* interface, const char* signal, GVariant* args) {
    // A null destination broadcasts the signal.
    g_dbus_connection_emit_signal(connection.get(), nullptr, path, interface, signal, args,
                                  nullptr);
  }

  void setHost(bool registeredNow, bool hostNow) {
    // The first report always counts as a change: `setHost(false, false)` on a fresh state fires
    // `hostChanged` although the values stay false.
    const bool changed = registered != registeredNow || host != hostNow || !known;
    registered = registeredNow;
    host = hostNow;
    known = true;
    if (changed && hostChanged) hostChanged();
  }

  void tryRegister() {
    // Both the name callback and the watcher callback call this, and it goes on only once both
    // conditions hold, whichever arrived last.
    if (!nameOwned || !watcherPresent) return;
    call(watcherName, watcherPath, watcherName, "RegisterStatusNotifierItem",
         g_variant_new("(s)", busName.c_str()), nullptr, [](State& s, GVariant*, GError* error) {
           if (error) {
             s.logger.error("the tray watcher refused the item: ", error->message);
             // A refusal counts as no host.
             s.setHost(false, false);
             return;
           }
           s.logger.info("registered with the tray watcher");
           s.registered = true;
           s.askHost();
         });
  }

  void askHost() {
    // Reads the watcher's `IsStatusNotifierHostRegistered` property. A failed call, or a value
    // that is not boolean, counts as no host.
    call(watcherName, watcherPath, "org.freedesktop.DBus.Properties", "Get",
         g_variant_new("(ss)", watcherName, "IsStatusNotifierHostRegistered"), "(v)",
         [](State& s, GVariant* reply, GError*) {
           bool hostNow = false;
           if (reply) {
             GVariant* value = nullptr;
             g_variant_get(reply, "(v)", &value);
             if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
               hostNow = g_variant_get_boolean(value);
             }
             g_variant_unref(value);
           }
           s.setHost(s.registered, hostNow);
         });
  }

  void setScheme(GVariant* value) {
    // The portal nests the value in one or two variants.
    GVariant* inner = g_variant_ref(value);
    while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
      GVariant* next = g_variant_get_variant(inner);
      g_variant_unref(inner);
      inner = next;
    }
    if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) {
      const guint32 v = g_variant_get_uint32(inner);
      // 1 gives dark, 2 gives light and any other number gives no preference. A value that is not
      // uint32 leaves the scheme unchanged.
      scheme = v == 1   ? ColorScheme::preferDark
               : v == 2 ? ColorScheme::preferLight
                        : ColorScheme::noPreference;
      relabel();
    }
    g_variant_unref(inner);
  }

  void relabel() {
    TrayLabel next = TrayLabel::make(recording, systemSilent, scheme);
    // An equal label sends nothing. Otherwise `NewIcon` always goes out, and `NewToolTip` goes out
    // only when the tooltip text differs.
    if (next == label) return;
    const bool tooltipChanged = next.tooltip() != label.tooltip();
    label = std::move(next);
    emit(itemPath, itemInterface, "NewIcon", nullptr);
    if (tooltipChanged) emit(itemPath, itemInterface, "NewToolTip", nullptr);
  }

  // Answers the item's property reads from the current state; an unknown name gives null.
  GVariant* itemProperty(const char* name) {
    const std::string p = name;
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string(options.id.c_str());
    if (p == "Title") return g_variant_new_string("Velto");
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "WindowId") return g_variant_new_int32(0);
    // The icon is given as pixmaps alone, and the icon name is left empty.
    if (p == "IconName") return g_variant_new_string("");
    if (p == "IconPixmap") return pixmaps(label);
    if (p == "ToolTip") {
      // The tooltip is (icon name, pixmaps, title, text). Only the title carries the label's
      // tooltip, and there is no icon.
      return g_variant_new("(s@a(iiay)ss)", "",
                           g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                           label.tooltip().c_str(), "");
    }
    if (p == "ItemIsMenu") return g_variant_new_boolean(false);
    if (p == "Menu") return g_variant_new_object_path(trayMenu::path);
    return nullptr;
  }

  void itemCall(const std::string& method, GDBusMethodInvocation* invocation) {
    // The call is answered before the callbacks run, so the caller never waits on them.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (method == "Activate" && activate) activate();
    // A secondary click or a context-menu request opens the panel too: it is the only menu.
    if ((method == "SecondaryActivate" || method == "ContextMenu") && showPanel) showPanel();
  }
};

// The objects are exported before the name is requested, so they already exist when registration
// with the watcher can happen. Each registration below gets its own heap `WeakState`, which
// `freeWeak` frees when that registration is released.
TrayItem::TrayItem(std::function<void()> activate, std::function<void()> showPanel, Options options)
    : state_(std::make_shared<State>()) {
  // The object tables' and callbacks' user data: a weak hold on the item's state.
  using WeakState = std::weak_ptr<State>;
  State& s = *state_;
  s.activate = std::move(activate);
  s.showPanel = std::move(showPanel);
  s.options = std::move(options);
  if (s.options.connection) {
    // A connection given in the options is shared instead of opening the session bus.
    s.connection = shareRef(s.options.connection);
  } else {
    GError* error = nullptr;
    s.connection.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (!s.connection) {
      s.logger.error("no session bus, so no tray item: ", error ? error->message : "");
      if (error) g_error_free(error);
      // Without a bus the host state is final at once. `known` is true, `busName` stays empty, and
      // `setLabel` later skips relabelling.
      s.known = true;
      return;
    }
  }
  // There is one name per process: pid 4321 gives a name ending in "-4321-1".
  s.busName = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";

  // These static tables serve every item, and the state arrives through the user data. When the
  // state is gone, a method call is still answered, empty, so the caller is not left waiting.
  static const GDBusInterfaceVTable itemTable = {
      [](GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant*,
         GDBusMethodInvocation* invocation, gpointer data) {
        auto state = static_cast<WeakState*>(data)->lock();
        if (!state) return g_dbus_method_invocation_return_value(invocation, nullptr);
        state->itemCall(method, invocation);
      },
      [](GDBusConnection*, const char*, const char*, const char*, const char* property, GError**,
         gpointer data) -> GVariant* {
        auto state = static_cast<WeakState*>(data)->lock();
        return state ? state->itemProperty(property) : nullptr;
      },
      nullptr,
      {}};
  static const GDBusInterfaceVTable menuTable = {
      [](GDBusConnection*, const char*, const char*, const char*, const char* method,
         GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto state = static_cast<WeakState*>(data)->lock();
        if (!state) return g_dbus_method_invocation_return_value(invocation, nullptr);
        // When `trayMenu::answer` returns true, the panel is opened.
        if (trayMenu::answer(method, parameters, invocation) && state->showPanel)
          state->showPanel();
      },
      [](GDBusConnection*, const char*, const char*, const char*, const char* property, GError**,
         gpointer data) -> GVariant* {
        auto state = static_cast<WeakState*>(data)->lock();
        return state ? trayMenu::property(property) : nullptr;
      },
      nullptr,
      {}};
  const auto freeWeak = [](gpointer data) { delete static_cast<WeakState*>(data); };
  GResource* interfaces = quill_tray_interfaces_get_resource();
  s.item = BusObject(s.connection.get(), itemPath,
                     resourceText(interfaces, "/quillstead/tray/StatusNotifierItem.xml").c_str(),
                     &itemTable, new WeakState(state_), freeWeak);
  s.menu = BusObject(s.connection.get(), trayMenu::path,
                     resourceText(interfaces, "/quillstead/tray/dbusmenu.xml").c_str(), &menuTable,
                     new WeakState(state_), freeWeak);

  // DO_NOT_QUEUE makes a name that is already taken end in the lost callback instead of a wait in
  // the queue.
  s.ownId = g_bus_own_name_on_connection(
      s.connection.get(), s.busName.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
      [](GDBusConnection*, const char*, gpointer data) {
        if (auto state = static_cast<WeakState*>(data)->lock()) {
          state->nameOwned = true;
          state->tryRegister();
        }
      },
      [](GDBusConnection*, const char* name, gpointer data) {
        if (auto state = static_cast<WeakState*>(data)->lock()) {
          state->nameOwned = false;
          state->logger.error("could not own ", name, "; no tray item");
          state->setHost(false, false);
        }
      },
      new WeakState(state_), freeWeak);

  s.watchId = g_bus_watch_name_on_connection(
      s.connection.get(), watcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, gpointer data) {
        if (auto state = static_cast<WeakState*>(data)->lock()) {
          state->watcherPresent = true;
          state->tryRegister();
        }
      },
      [](GDBusConnection*, const char*, gpointer data) {
        if (auto state = static_cast<WeakState*>(data)->lock()) {
          state->watcherPresent = false;
          // The watcher going away clears registration and host together, and its return registers
          // again.
          state->setHost(false, false);
        }
      },
      new WeakState(state_), freeWeak);

  // Subscribes to every signal from the watcher at its path and keeps only the two host signals.
  // The host is asked again only while the item is registered.
  s.hostSignal = g_dbus_connection_signal_subscribe(
      s.connection.get(), watcherName, watcherName, nullptr, watcherPath, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, const char*, const char* signal, GVariant*,
         gpointer data) {
        const std::string name = signal;
        if (name != "StatusNotifierHostRegistered" && name != "StatusNotifierHostUnregistered") {
          return;
        }
        if (auto state = static_cast<WeakState*>(data)->lock()) {
          if (state->registered) state->askHost();
        }
      },
      new WeakState(state_), freeWeak);

  if (s.options.followColorScheme) {
    // Subscribing before reading the current value means no change made in between is lost.
    s.portalSignal = g_dbus_connection_signal_subscribe(
        s.connection.get(), portalName, portalSettings, "SettingChanged", portalPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char*,
           GVariant* parameters, gpointer data) {
          const char* space = nullptr;
          const char* key = nullptr;
          GVariant* value = nullptr;
          // The strings are borrowed from `parameters`; only the value needs releasing.
          g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
          if (std::string(space) == "org.freedesktop.appearance" &&
              std::string(key) == "color-scheme") {
            if (auto state = static_cast<WeakState*>(data)->lock()) state->setScheme(value);
          }
          g_variant_unref(value);
        },
        new WeakState(state_), freeWeak);
    s.call(portalName, portalPath, portalSettings, "Read",
           g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), "(v)",
           [](State& state, GVariant* reply, GError*) {
             // Without a portal the ink stays white, as on most panels.
             if (reply) {
               GVariant* value = nullptr;
               g_variant_get(reply, "(v)", &value);
               state.setScheme(value);
               g_variant_unref(value);
             }
           });
  }
}

TrayItem::~TrayItem() = default;

void TrayItem::setLabel(bool recording, bool systemSilent) {
  state_->recording = recording;
  state_->systemSilent = systemSilent;
  // The flags are kept even without a bus, but relabelling needs a connection to emit on.
  if (state_->connection) state_->relabel();
}

const TrayLabel& TrayItem::label() const { return state_->label; }

// A host counts only while the item is registered too.
bool TrayItem::hasHost() const { return state_->registered && state_->host; }

bool TrayItem::hostKnown() const { return state_->known; }

void TrayItem::onHostChanged(std::function<void()> changed) {
  // Replaces any earlier callback, and the new one is not called for a state already known, so
  // check `hostKnown` after setting it.
  state_->hostChanged = std::move(changed);
}

// Empty when there was no session bus.
const std::string& TrayItem::busName() const { return state_->busName; }

}  // namespace quill::desktop
