// The session store over libsecret, against a gnome-keyring started by the test on the test's
// private D-Bus session with its keyrings in a temporary folder.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "../../LogLines.h"
#include "../../RunTask.h"
#include "../../TempFolder.h"
#include "platform/secrets/SecretSessionStore.h"

namespace quill {
namespace {

using testing::runTask;
using testing::TempFolder;

class PrivateKeyring {
 public:
  explicit PrivateKeyring(const std::filesystem::path& home) : home_(home) {}
  ~PrivateKeyring() { stop(); }

  bool start() {
    std::filesystem::create_directories(home_ / "data");
    std::filesystem::create_directories(home_ / "run");
    std::filesystem::permissions(home_ / "run", std::filesystem::perms::owner_all);
    gchar** env = g_get_environ();
    env = g_environ_setenv(env, "HOME", home_.c_str(), TRUE);
    env = g_environ_setenv(env, "XDG_DATA_HOME", (home_ / "data").c_str(), TRUE);
    env = g_environ_setenv(env, "XDG_RUNTIME_DIR", (home_ / "run").c_str(), TRUE);
    const char* argv[] = {"gnome-keyring-daemon", "--foreground", "--components=secrets",
                          "--unlock", nullptr};
    int input = -1;
    GError* error = nullptr;
    const bool spawned = g_spawn_async_with_pipes(
        home_.c_str(), const_cast<gchar**>(argv), env,
        GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL),
        nullptr, nullptr, &pid_, &input, nullptr, nullptr, &error);
    g_strfreev(env);
    if (!spawned) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      return false;
    }
    const std::string password = "keyring-test-password";
    EXPECT_EQ(::write(input, password.data(), password.size()), ssize_t(password.size()));
    ::close(input);
    return waitForName(true);
  }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    g_spawn_close_pid(pid_);
    pid_ = 0;
    waitForName(false);
  }

 private:
  static bool waitForName(bool owned) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    bool reached = false;
    for (int i = 0; i < 200 && !reached; ++i) {
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
          G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
      gboolean has = FALSE;
      if (reply) {
        g_variant_get(reply, "(b)", &has);
        g_variant_unref(reply);
      }
      reached = bool(has) == owned;
      if (!reached) g_usleep(50000);
    }
    g_object_unref(bus);
    return reached;
  }

  std::filesystem::path home_;
  GPid pid_ = 0;
};

TEST(SecretSessionStore, KeepsTheSessionAcrossARestartOfTheKeyringAndRemovesIt) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs the test D-Bus session";
  testing::LogLines logs;
  TempFolder home;
  PrivateKeyring keyring(home.path());
  ASSERT_TRUE(keyring.start());

  const std::string secret = R"({"access_token":"tok-abc","refresh_token":"ref-def"})";
  {
    auto store = makeSecretSessionStore();
    EXPECT_EQ(runTask(store->load()), std::nullopt);
    EXPECT_TRUE(runTask(store->save(secret)));
  }

  keyring.stop();
  disconnectSecretService();
  ASSERT_TRUE(keyring.start());
  {
    auto store = makeSecretSessionStore();
    EXPECT_EQ(runTask(store->load()), secret);
    runTask(store->remove());
    EXPECT_EQ(runTask(store->load()), std::nullopt);
  }
  EXPECT_TRUE(logs.lines().empty());
  // The keyring file holds the session encrypted, never in the clear.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path() / "data")) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find("tok-abc"), std::string::npos) << entry.path();
  }
  keyring.stop();
  disconnectSecretService();
}

}  // namespace
}  // namespace quill
