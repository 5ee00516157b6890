#include "platform/desktop/GioNotifications.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <memory>

#include "../../LogLines.h"
#include "dbus/FakeNotificationServer.h"
#include "core/Runtime.h"

namespace quill::desktop {
namespace {

using test::FakeNotificationServer;

// The app learns a notice's id from the server's reply to Notify. A ping answered by the same
// server after that reply reaches the app behind it, so once the ping is answered the app knows
// the id and a second notice can replace the first.
void roundTripToTheServer(GApplication* app) {
  bool answered = false;
  g_dbus_connection_call(
      g_application_get_dbus_connection(app), "org.freedesktop.Notifications",
      "/org/freedesktop/Notifications", "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr,
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        if (GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result,
                                                            nullptr))
          g_variant_unref(reply);
        *static_cast<bool*>(data) = true;
      },
      &answered);
  ASSERT_TRUE(runUntil([&] { return answered; }, std::chrono::seconds(10)));
}

// A private session bus for one test, with a registered application on it.
class NoticeBus : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
    app_ = g_application_new("ai.kelmorand.velto", G_APPLICATION_NON_UNIQUE);
    ASSERT_TRUE(g_application_register(app_, nullptr, nullptr));
    service_ = makeGioNotifications(
        app_, icon_, [this](const std::optional<std::string>& folder, const std::string& action) {
          notifier_->respond(folder, action);
        });
    notifier_ = std::make_unique<CompletionNotifier>(service_.get(), true,
                                                     std::vector<std::string>{"en-US"});
    notifier_->onOpen = [this](const std::string& folder) { opened_.push_back(folder); };
  }
  void TearDown() override {
    notifier_.reset();
    service_.reset();
    if (app_) g_object_unref(app_);
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }

  const std::string icon_ = "/opt/velto/share/icons/hicolor/128x128/apps/ai.kelmorand.velto.png";
  GTestDBus* bus_ = nullptr;
  GApplication* app_ = nullptr;
  std::unique_ptr<NotificationService> service_;
  std::unique_ptr<CompletionNotifier> notifier_;
  std::vector<std::string> opened_;
};

TEST_F(NoticeBus, WithoutANotificationServerItSaysSo) {
  testing::LogLines log;
  notifier_->post(CompletionNotice::make("2026-12-10-205150", "Sync", {600, 10, 20}, "en"));
  ASSERT_TRUE(runUntil([&] { return log.countStartingWith("Notify: notifications not") > 0; },
                       std::chrono::seconds(10)));
  EXPECT_TRUE(log.contains("Notify: notifications not allowed (no notification server); the main "
                           "window still shows the card"));
}

TEST_F(NoticeBus, PostsReplacesAndOpensFromTheNoticeOrView) {
  FakeNotificationServer server;
  ASSERT_TRUE(runUntil([&] { return server.owned(); }, std::chrono::seconds(10)));

  notifier_->pageLocale = "ja";
  notifier_->post(CompletionNotice::make("2026-12-10-205150", "週次", {720, 1234, 5678}, "ja"));
  ASSERT_TRUE(runUntil([&] { return server.notices().size() == 1; }, std::chrono::seconds(10)));
  auto first = server.notices()[0];
  EXPECT_EQ(first.summary, "完全版ができました");
  EXPECT_EQ(first.body, "週次\n録音 12 分 \u00B7 議事録 1,234 字 \u00B7 文字起こし 5,678 字");
  std::vector<std::string> titles;
  std::string viewKey, defaultKey;
  for (auto& [key, title] : first.actions) {
    titles.push_back(title);
    if (title == "表示") viewKey = key;
    if (key == "default") defaultKey = key;
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"", "表示", "閉じる"}));
  // The app's own icon, not a sign the server picks for a notice without one.
  EXPECT_EQ(first.hints["image-path"], icon_);
  ASSERT_FALSE(viewKey.empty());
  roundTripToTheServer(app_);

  // The same meeting again replaces the first notice.
  notifier_->post(CompletionNotice::make("2026-12-10-205150", "週次", {720, 1234, 5678}, "ja"));
  ASSERT_TRUE(runUntil([&] { return server.notices().size() == 2; }, std::chrono::seconds(10)));
  EXPECT_EQ(server.notices()[1].replaces, first.id);

  server.invoke(first.id, viewKey);
  ASSERT_TRUE(runUntil([&] { return opened_.size() == 1; }, std::chrono::seconds(10)));
  EXPECT_EQ(opened_[0], "2026-12-10-205150");
  // A pressed notice is gone; a new one opens from a click on the notice itself.
  notifier_->post(CompletionNotice::make("2026-12-10-205150", "週次", {720, 1234, 5678}, "ja"));
  ASSERT_TRUE(runUntil([&] { return server.notices().size() == 3; }, std::chrono::seconds(10)));
  server.invoke(server.notices()[2].id, "default");
  ASSERT_TRUE(runUntil([&] { return opened_.size() == 2; }, std::chrono::seconds(10)));

  // Dismiss, and actions fired by another peer with bad names, open nothing.
  notifier_->post(CompletionNotice::make("2026-12-10-205150", "週次", {720, 1234, 5678}, "ja"));
  ASSERT_TRUE(runUntil([&] { return server.notices().size() == 4; }, std::chrono::seconds(10)));
  for (auto& [key, title] : server.notices()[3].actions)
    if (title == "閉じる") server.invoke(server.notices()[3].id, key);
  g_action_group_activate_action(G_ACTION_GROUP(app_), "velto-full-view",
                                 g_variant_new_string("../../etc"));
  g_action_group_activate_action(G_ACTION_GROUP(app_), "velto-full-open",
                                 g_variant_new_string(std::string(81, 'x').c_str()));
  runUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(opened_.size(), 2u);
}

}  // namespace
}  // namespace quill::desktop
