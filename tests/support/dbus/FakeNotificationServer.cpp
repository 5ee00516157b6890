/*
 * Serves org.freedesktop.Notifications from a TestBusService: method calls arrive at
 * FakeNotificationServerAccess::call with the server as user data, which answers the informational
 * methods with fixed values and turns each Notify into a Notice appended to notices_. invoke emits
 * ActionInvoked from the same object, as a desktop does when a notice's button is pressed. Calls
 * are handled only while the main loop runs.
 */
#include "dbus/FakeNotificationServer.h"

#include <gio/gio.h>

namespace quill::test {

namespace {

// Only the first interface here is registered; its argument types must match the formats unpacked
// in call.
const char* kIntrospection = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";

}  // namespace

// A friend struct so the plain C callback can reach the private nextId_ and notices_.
struct FakeNotificationServerAccess {
  static void call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                   const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                   gpointer data) {
    auto* self = static_cast<FakeNotificationServer*>(data);
    std::string name = method;
    if (name == "GetCapabilities") {
      // Advertises actions and body, so clients send action buttons and body text.
      const char* caps[] = {"actions", "body", nullptr};
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(^as)", const_cast<char**>(caps)));
    } else if (name == "GetServerInformation") {
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(ssss)", "fake", "quill-tests", "1", "1.2"));
    } else if (name == "CloseNotification") {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (name == "Notify") {
      const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
      guint32 replaces = 0;
      gint32 timeout = 0;
      GVariantIter* actions = nullptr;
      GVariantIter* hints = nullptr;
      // The &s strings borrow from parameters and are copied into the Notice before the reply is
      // sent.
      g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app, &replaces, &icon, &summary, &body,
                    &actions, &hints, &timeout);
      FakeNotificationServer::Notice notice;
      notice.replaces = replaces;
      // A nonzero replaces keeps that id; otherwise ids count up from 1, so the first two fresh
      // notices get 1 and 2.
      notice.id = replaces ? replaces : self->nextId_++;
      notice.app = app;
      notice.summary = summary;
      notice.body = body;
      const char *key = nullptr, *title = nullptr;
      // Actions come as a flat list of key, title, key, title; a trailing unpaired key is dropped.
      while (g_variant_iter_next(actions, "&s", &key) && g_variant_iter_next(actions, "&s", &title))
        notice.actions.emplace_back(key, title);
      g_variant_iter_free(actions);
      const char* hint = nullptr;
      GVariant* value = nullptr;
      while (g_variant_iter_next(hints, "{&sv}", &hint, &value)) {
        // Hints of any other type, such as a byte urgency, are discarded.
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
          notice.hints[hint] = g_variant_get_string(value, nullptr);
        g_variant_unref(value);
      }
      g_variant_iter_free(hints);
      self->notices_.push_back(notice);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", notice.id));
    } else {
      // Any method not in the interface gets the standard UnknownMethod error naming it.
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                 method);
    }
  }
};

FakeNotificationServer::FakeNotificationServer() {
  // The server passes itself as user data, so it must not move; copying is deleted.
  static const GDBusInterfaceVTable vtable = {&FakeNotificationServerAccess::call, nullptr,
                                              nullptr, {}};
  service_ = std::make_unique<quill::testing::TestBusService>(
      kIntrospection, "/org/freedesktop/Notifications", vtable, this);
  // Ownership is granted asynchronously; owned() turns true only once the main loop has processed
  // the reply.
  service_->own("org.freedesktop.Notifications");
}

FakeNotificationServer::~FakeNotificationServer() = default;

void FakeNotificationServer::invoke(std::uint32_t id, const std::string& key) {
  // Emitted with no destination, so any listener on the bus receives it.
  service_->emit("org.freedesktop.Notifications", "ActionInvoked",
                 g_variant_new("(us)", id, key.c_str()));
}

}  // namespace quill::test
