/*
 * Posts completion notices through GApplication and routes clicks on them back to a single respond
 * callback. The constructor registers three app actions that take a string, each tagged with the
 * meaning it reports. post gives the default action and both buttons the folder as their string
 * target, so the callback learns which folder and which choice. Before sending, post asks the bus
 * whether a notification server is running or can be started, and reports added or notAllowed to
 * `done` from that answer.
 */
#include "platform/desktop/GioNotifications.h"

#include <gio/gio.h>

#include <utility>

#include "core/CallDeleter.h"

namespace quill::desktop {

namespace {

constexpr const char* kOpenAction = "velto-full-open";
constexpr const char* kViewAction = "velto-full-view";
constexpr const char* kDismissAction = "velto-full-dismiss";

using Respond =
    std::function<void(const std::optional<std::string>& folder, const std::string& action)>;

class GioNotifications final : public NotificationService {
 public:
  GioNotifications(GApplication* app, const std::filesystem::path& icon, Respond respond)
      : app_(app), respond_(std::make_shared<Respond>(std::move(respond))) {
    // A file rather than a themed icon: GIO hands only a file on to
    // org.freedesktop.Notifications, whose servers draw a default of their own for a notice
    // without one (a warning sign, on some), and a file needs no icon theme to find it.
    if (!icon.empty()) {
      std::unique_ptr<GFile, Call<g_object_unref>> file(g_file_new_for_path(icon.c_str()));
      icon_.reset(g_file_icon_new(file.get()));
    }
    // Each action goes into the application's action map, which is why post names them with the
    // app. prefix.
    addAction(kOpenAction, CompletionNotifier::kDefaultAction);
    addAction(kViewAction, CompletionNotifier::kViewAction);
    addAction(kDismissAction, CompletionNotifier::kDismissAction);
  }

  // The labels apply only to notices posted after this call; until then the buttons read View and
  // Dismiss.
  void setActions(const std::string& view, const std::string& dismiss) override {
    view_ = view;
    dismiss_ = dismiss;
  }

  void post(const Notice& notice, std::function<void(Outcome)> done) override {
    GDBusConnection* bus = g_application_get_dbus_connection(app_);
    // Without a session bus connection no notice can reach a server, so `done` is called at once,
    // before post returns.
    if (!bus) {
      done({Outcome::Kind::notAllowed, "not on the session bus"});
      return;
    }
    // GIO shows notices through org.gtk.Notifications where a desktop offers it, else through
    // org.freedesktop.Notifications; with neither on the bus nothing would ever appear.
    std::unique_ptr<GNotification, Call<g_object_unref>> n(g_notification_new(notice.title.c_str()));
    // Subtitle and body share the one body text, on two lines.
    std::string body = notice.subtitle + "\n" + notice.body;
    g_notification_set_body(n.get(), body.c_str());
    if (icon_) g_notification_set_icon(n.get(), icon_.get());
    GVariant* target = g_variant_new_string(notice.folder.c_str());
    g_notification_set_default_action_and_target_value(
        n.get(), (std::string("app.") + kOpenAction).c_str(), target);
    g_notification_add_button_with_target_value(
        n.get(), view_.c_str(), (std::string("app.") + kViewAction).c_str(),
        g_variant_new_string(notice.folder.c_str()));
    g_notification_add_button_with_target_value(
        n.get(), dismiss_.c_str(), (std::string("app.") + kDismissAction).c_str(),
        g_variant_new_string(notice.folder.c_str()));

    // The notice id and `done` are kept in one shared pair for the callback. The notification is
    // released to a raw pointer and owned again inside the callback, so it lives until the server
    // check answers.
    auto shared = std::make_shared<std::pair<std::string, std::function<void(Outcome)>>>(
        notice.id, std::move(done));
    GNotification* raw = n.release();
    hasServer(bus, [app = app_, raw, shared](bool found) {
      std::unique_ptr<GNotification, Call<g_object_unref>> owned(raw);
      if (!found) {
        shared->second({Outcome::Kind::notAllowed, "no notification server"});
        return;
      }
      // The notice id is the GApplication notification id, so posting again with the same id
      // replaces the earlier notice.
      g_application_send_notification(app, shared->first.c_str(), owned.get());
      shared->second({Outcome::Kind::added, {}});
    });
  }

 private:
  void addAction(const char* name, const char* meaning) {
    GSimpleAction* action = g_simple_action_new(name, G_VARIANT_TYPE_STRING);
    struct Bound {
      std::shared_ptr<Respond> respond;
      std::string meaning;
    };
    // The bound state lives as long as the signal connection: the closure's destroy notify deletes
    // it. Sharing respond_ lets all three actions reach the one callback.
    auto* bound = new Bound{respond_, meaning};
    g_signal_connect_data(
        action, "activate",
        G_CALLBACK(+[](GSimpleAction*, GVariant* parameter, gpointer data) {
          auto* b = static_cast<Bound*>(data);
          std::optional<std::string> folder;
          // A missing or non-string parameter gives no folder rather than failing, and an empty
          // callback ignores the click.
          if (parameter && g_variant_is_of_type(parameter, G_VARIANT_TYPE_STRING))
            folder = g_variant_get_string(parameter, nullptr);
          if (*b->respond) (*b->respond)(folder, b->meaning);
        }),
        bound, [](gpointer data, GClosure*) { delete static_cast<Bound*>(data); },
        GConnectFlags(0));
    g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(action));
    // The action map holds its own reference, so ours is dropped.
    g_object_unref(action);
  }

  // Whether a notification server owns its name on the bus or can be started for it.
  static void hasServer(GDBusConnection* bus, std::function<void(bool)> answer) {
    // The callback moves to the heap, and whichever reply handler runs last owns it and deletes it
    // after answering.
    auto state = new std::function<void(bool)>(std::move(answer));
    g_dbus_connection_call(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "ListNames", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::function<void(bool)>> answer(
              static_cast<std::function<void(bool)>*>(data));
          // Errors are not read: a failed call, or one that times out after five seconds, counts
          // as no server found.
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result,
                                                          nullptr);
          bool found = false;
          if (reply) {
            GVariantIter* names = nullptr;
            g_variant_get(reply, "(as)", &names);
            const char* name = nullptr;
            // Either interface counts as a running server.
            while (g_variant_iter_loop(names, "&s", &name)) {
              std::string n = name;
              if (n == "org.freedesktop.Notifications" || n == "org.gtk.Notifications")
                found = true;
            }
            g_variant_iter_free(names);
            g_variant_unref(reply);
          }
          if (found) {
            (*answer)(true);
            return;
          }
          // Not running: maybe activatable.
          auto again = answer.release();
          // Nothing is running, so ownership of the callback passes to a second call that asks
          // which services D-Bus could start.
          g_dbus_connection_call(
              G_DBUS_CONNECTION(source), "org.freedesktop.DBus", "/org/freedesktop/DBus",
              "org.freedesktop.DBus", "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"),
              G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
              [](GObject* src, GAsyncResult* res, gpointer d) {
                std::unique_ptr<std::function<void(bool)>> answer2(
                    static_cast<std::function<void(bool)>*>(d));
                GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, nullptr);
                bool ok = false;
                if (r) {
                  GVariantIter* names = nullptr;
                  g_variant_get(r, "(as)", &names);
                  const char* name = nullptr;
                  // Only org.freedesktop.Notifications counts as activatable.
                  while (g_variant_iter_loop(names, "&s", &name))
                    if (std::string(name) == "org.freedesktop.Notifications") ok = true;
                  g_variant_iter_free(names);
                  g_variant_unref(r);
                }
                (*answer2)(ok);
              },
              again);
        },
        state);
  }

  GApplication* app_;
  std::unique_ptr<GIcon, Call<g_object_unref>> icon_;
  std::shared_ptr<Respond> respond_;
  std::string view_ = "View";
  std::string dismiss_ = "Dismiss";
};

}  // namespace

std::unique_ptr<NotificationService> makeGioNotifications(GApplication* app,
                                                          const std::filesystem::path& icon,
                                                          Respond respond) {
  return std::make_unique<GioNotifications>(app, icon, std::move(respond));
}

}  // namespace quill::desktop
