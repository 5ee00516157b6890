/*
 * Builds a PresenceProbe that reads the desktop session's state over D-Bus. It makes one
 * asynchronous call at a time, each awaited through CallAwaiter, so the calling coroutine resumes
 * on the main context when the reply lands. session() runs readLogind on the system bus first, and
 * asks the screensavers and Mutter's display config on the session bus only when logind did not
 * report the session locked. Every reader writes into one SessionState passed by pointer and fills
 * only the fields its service answered, so a missing service leaves fields unknown instead of
 * failing the probe.
 */
#include "platform/desktop/DesktopPresenceProbe.h"

#include <gio/gio.h>
#include <unistd.h>

#include <coroutine>
#include <cstdlib>
#include <string>

#include "core/CallDeleter.h"
#include "core/Log.h"
#include "platform/desktop/ClickJudge.h"

namespace quill::desktop {

namespace {

using VariantPtr = std::unique_ptr<GVariant, Call<g_variant_unref>>;
using ConnectionPtr = std::unique_ptr<GDBusConnection, Call<g_object_unref>>;

// Each call waits at most one second. A timeout counts as an answer without a value, not as a
// missing service.
constexpr int kCallTimeoutMs = 1000;

const Logger& logger() {
  static const Logger log("Upload");
  return log;
}

// The outcome of one method call: the reply, or whether the service was simply not there.
struct Reply {
  VariantPtr value;
  bool serviceMissing = false;
};

// Awaits g_dbus_connection_call; the reply arrives on the main context.
class CallAwaiter {
 public:
  // Only the pointers are kept, so the name, path, interface and method strings must stay alive
  // until the awaiting coroutine resumes. Here each awaiter is awaited in the scope that owns its
  // strings.
  CallAwaiter(GDBusConnection* bus, const char* name, const char* path, const char* iface,
              const char* method, GVariant* parameters)
      : shared_(std::make_shared<Shared>()) {
    shared_->bus = bus;
    shared_->name = name;
    shared_->path = path;
    shared_->iface = iface;
    shared_->method = method;
    shared_->parameters = parameters;
  }
  // A null bus sends nothing: the coroutine goes straight on, and await_resume reports the service
  // as missing.
  bool await_ready() const noexcept { return shared_->bus == nullptr; }
  // The callback gets its own heap copy of the shared pointer, which keeps the state alive until
  // the reply is handled. NO_AUTO_START keeps D-Bus from starting a service that is not already
  // running; such a service then shows up as an unowned name.
  void await_suspend(std::coroutine_handle<> awaiting) {
    shared_->awaiting = awaiting;
    g_dbus_connection_call(shared_->bus, shared_->name, shared_->path, shared_->iface,
                           shared_->method, shared_->parameters, nullptr,
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &finished,
                           new std::shared_ptr<Shared>(shared_));
  }
  Reply await_resume() {
    if (!shared_->bus) return {nullptr, true};
    return std::move(shared_->reply);
  }

 private:
  struct Shared {
    GDBusConnection* bus = nullptr;
    const char* name = nullptr;
    const char* path = nullptr;
    const char* iface = nullptr;
    const char* method = nullptr;
    GVariant* parameters = nullptr;
    std::coroutine_handle<> awaiting;
    Reply reply;
  };
  // Runs on the main context when the call completes. It takes back the heap shared pointer,
  // stores the reply (null on any error) and resumes the awaiting coroutine from inside the
  // callback.
  static void finished(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::shared_ptr<Shared>> holder(static_cast<std::shared_ptr<Shared>*>(data));
    Shared& shared = **holder;
    GError* error = nullptr;
    shared.reply.value.reset(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error));
    // Only errors saying that nobody serves this name, object, interface or method mark the
    // service missing. A timeout, a refusal or a failure inside the service leaves serviceMissing
    // false with no value.
    if (error) {
      shared.reply.serviceMissing =
          g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
          g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
          g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
          g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
          g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE);
      logger().debug("presence: ", shared.name, " ", shared.method, ": ", error->message);
      g_error_free(error);
    }
    shared.awaiting.resume();
  }
  std::shared_ptr<Shared> shared_;
};

ConnectionPtr bus(GBusType type) {
  GError* error = nullptr;
  GDBusConnection* connection = g_bus_get_sync(type, nullptr, &error);
  if (error) {
    logger().debug("presence: no ", type == G_BUS_TYPE_SYSTEM ? "system" : "session", " bus: ",
                   error->message);
    g_error_free(error);
  }
  return ConnectionPtr(connection);
}

// Empty when there are no properties, the name is absent, or its value is not a boolean, so the
// caller can leave that field unknown.
std::optional<bool> boolProperty(GVariant* properties, const char* name) {
  gboolean value = FALSE;
  if (!properties || !g_variant_lookup(properties, name, "b", &value)) return std::nullopt;
  return value != FALSE;
}

// Empty unless the reply is exactly one object path. The path is borrowed from the reply, so it is
// copied before the reply is freed.
std::string objectPath(const Reply& reply) {
  if (!reply.value || !g_variant_is_of_type(reply.value.get(), G_VARIANT_TYPE("(o)"))) return {};
  const char* path = nullptr;
  g_variant_get(reply.value.get(), "(&o)", &path);
  return path ? path : "";
}

constexpr const char* kLogin = "org.freedesktop.login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";

// Our session as logind knows it: the session the environment names, the session of this
// process, or the user's graphical session (apps started by the user's service manager sit
// outside any session scope). Fills what logind says; leaves all unknown when logind is absent.
Task<void> readLogind(SessionState* state) {
  ConnectionPtr system = bus(G_BUS_TYPE_SYSTEM);
  if (!system) co_return;
  std::string session;
  bool logindAnswered = false;
  // First choice is the session named by XDG_SESSION_ID. A logind absent from the bus ends the
  // read with everything unknown; any other failure leaves `session` empty and falls through to
  // the lookup by process.
  if (const char* id = std::getenv("XDG_SESSION_ID"); id && *id) {
    CallAwaiter call(system.get(), kLogin, "/org/freedesktop/login1", kManager, "GetSession",
                     g_variant_new("(s)", id));
    Reply reply = co_await call;
    if (reply.serviceMissing) co_return;
    logindAnswered = true;
    session = objectPath(reply);
  }
  if (session.empty()) {
    CallAwaiter call(system.get(), kLogin, "/org/freedesktop/login1", kManager, "GetSessionByPID",
                     g_variant_new("(u)", guint32(::getpid())));
    Reply reply = co_await call;
    if (reply.serviceMissing) co_return;
    logindAnswered = true;
    session = objectPath(reply);
  }
  // Last choice is the user's Display property, a (session id, object path) pair. A path of "/"
  // means no graphical session, and any failure here just leaves `session` empty.
  if (session.empty()) {
    CallAwaiter userCall(system.get(), kLogin, "/org/freedesktop/login1", kManager, "GetUser",
                         g_variant_new("(u)", guint32(::getuid())));
    Reply user = co_await userCall;
    const std::string userPath = objectPath(user);
    if (!userPath.empty()) {
      CallAwaiter display(system.get(), kLogin, userPath.c_str(), "org.freedesktop.DBus.Properties",
                          "Get", g_variant_new("(ss)", "org.freedesktop.login1.User", "Display"));
      Reply reply = co_await display;
      if (reply.value) {
        GVariant* boxed = nullptr;
        g_variant_get(reply.value.get(), "(v)", &boxed);
        VariantPtr value(boxed);
        const char* path = nullptr;
        if (value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE("(so)")))
          g_variant_get(value.get(), "(&s&o)", nullptr, &path);
        if (path && std::string(path) != "/") session = path;
      }
    }
  }
  // Logind answered but named no session for us, which counts as no session; the lock and console
  // fields stay unknown.
  if (session.empty()) {
    if (logindAnswered) state->hasSession = false;
    co_return;
  }
  CallAwaiter all(system.get(), kLogin, session.c_str(), "org.freedesktop.DBus.Properties", "GetAll",
                  g_variant_new("(s)", "org.freedesktop.login1.Session"));
  Reply reply = co_await all;
  // A session whose properties logind would not give leaves locked and onConsole unknown.
  if (!reply.value) co_return;
  GVariant* properties = nullptr;
  g_variant_get(reply.value.get(), "(@a{sv})", &properties);
  VariantPtr owned(properties);
  state->locked = boolProperty(properties, "LockedHint");
  const auto remote = boolProperty(properties, "Remote");
  const auto active = boolProperty(properties, "Active");
  // On console means local and active. An absent Remote counts as local and an absent Active as
  // active, and with both absent the field stays unknown. For example, Remote false with no Active
  // gives true, and Remote true gives false.
  if (remote || active) state->onConsole = !remote.value_or(false) && active.value_or(true);
}

// Any screensaver on the session bus that says it is active locks the screen.
Task<void> readScreensavers(GDBusConnection* session, SessionState* state) {
  struct Saver {
    const char* name;
    const char* path;
    const char* iface;
  };
  // The places are asked in order. A saver that is missing, fails, or replies with anything but
  // one boolean is skipped.
  for (const Saver& saver : {Saver{"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                   "org.freedesktop.ScreenSaver"},
                             Saver{"org.freedesktop.ScreenSaver", "/ScreenSaver",
                                   "org.freedesktop.ScreenSaver"},
                             Saver{"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver",
                                   "org.gnome.ScreenSaver"}}) {
    CallAwaiter call(session, saver.name, saver.path, saver.iface, "GetActive", nullptr);
    Reply reply = co_await call;
    if (!reply.value || !g_variant_is_of_type(reply.value.get(), G_VARIANT_TYPE("(b)"))) continue;
    gboolean active = FALSE;
    g_variant_get(reply.value.get(), "(b)", &active);
    if (active) {
      state->locked = true;
      co_return;
    }
    // A saver that answered inactive turns an unknown lock into not locked, but never overrides an
    // answer already there.
    if (!state->locked) state->locked = false;
  }
}

// Mutter's PowerSaveMode: 0 on, 1 standby, 2 suspend, 3 off, -1 unknown.
Task<void> readDisplay(GDBusConnection* session, SessionState* state) {
  CallAwaiter call(session, "org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig",
                   "org.freedesktop.DBus.Properties", "Get",
                   g_variant_new("(ss)", "org.gnome.Mutter.DisplayConfig", "PowerSaveMode"));
  Reply reply = co_await call;
  if (!reply.value) co_return;
  GVariant* boxed = nullptr;
  g_variant_get(reply.value.get(), "(v)", &boxed);
  VariantPtr value(boxed);
  if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_INT32)) co_return;
  const gint32 mode = g_variant_get_int32(value.get());
  // Mode -1 leaves the field unknown, 0 gives awake, and 1 to 3 give asleep, so standby counts as
  // asleep.
  if (mode >= 0) state->displayAsleep = mode > 0;
}

class DesktopPresenceProbe final : public PresenceProbe {
 public:
  explicit DesktopPresenceProbe(std::function<void()> activate) : activate_(std::move(activate)) {}

  Task<SessionState> session() override {
    SessionState state;
    // Logind finishes before the session bus is touched, because its lock hint decides whether the
    // screensavers and the display are asked at all. When it says locked, the display stays
    // unknown.
    auto logind = readLogind(&state);
    co_await logind;
    // The lock hint of logind wins when it says locked; the screensavers may still add a lock.
    if (!state.locked.value_or(false)) {
      if (ConnectionPtr session = bus(G_BUS_TYPE_SESSION)) {
        auto savers = readScreensavers(session.get(), &state);
        co_await savers;
        auto display = readDisplay(session.get(), &state);
        co_await display;
      }
    }
    logger().info("presence: session ", state.hasSession ? "found" : "none", ", locked ",
                  state.locked ? (*state.locked ? "yes" : "no") : "unknown", ", on console ",
                  state.onConsole ? (*state.onConsole ? "yes" : "no") : "unknown",
                  ", display asleep ",
                  state.displayAsleep ? (*state.displayAsleep ? "yes" : "no") : "unknown");
    co_return state;
  }
  void activate() override {
    if (activate_) activate_();
  }
  bool appActive() override { return ClickJudge::shared().appActive(); }

 private:
  std::function<void()> activate_;
};

}  // namespace

std::unique_ptr<PresenceProbe> makeDesktopPresenceProbe(std::function<void()> activate) {
  return std::make_unique<DesktopPresenceProbe>(std::move(activate));
}

}  // namespace quill::desktop
