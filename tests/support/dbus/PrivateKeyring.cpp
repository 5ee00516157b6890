/*
 * Starts gnome-keyring-daemon with its home, data and runtime directories redirected under home_,
 * hands it a fixed password on stdin to create and unlock the login keyring, and waits until it
 * owns org.freedesktop.secrets. stop terminates and reaps the daemon and waits for the name to go.
 */
#include "dbus/PrivateKeyring.h"

#include "dbus/BusName.h"

#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quill::test {

PrivateKeyring::PrivateKeyring(std::filesystem::path home) : home_(std::move(home)) {}

PrivateKeyring::~PrivateKeyring() { stop(); }

bool PrivateKeyring::start(std::string* why) {
  std::filesystem::create_directories(home_ / "data");
  std::filesystem::create_directories(home_ / "run");
  // The runtime directory is made owner-only, as daemons expect of XDG_RUNTIME_DIR.
  std::filesystem::permissions(home_ / "run", std::filesystem::perms::owner_all);
  gchar** env = g_get_environ();
  // An edited copy of this process's environment, so the daemon never touches the user's real
  // keyrings.
  env = g_environ_setenv(env, "HOME", home_.c_str(), TRUE);
  env = g_environ_setenv(env, "XDG_DATA_HOME", (home_ / "data").c_str(), TRUE);
  env = g_environ_setenv(env, "XDG_RUNTIME_DIR", (home_ / "run").c_str(), TRUE);
  // "--unlock" reads the login keyring's password from stdin and creates that keyring.
  const char* argv[] = {"gnome-keyring-daemon", "--foreground", "--components=secrets",
                        "--unlock", nullptr};
  int input = -1;
  GError* error = nullptr;
  // DO_NOT_REAP_CHILD keeps the child for stop's waitpid; the stdin pipe carries the password.
  const bool spawned = g_spawn_async_with_pipes(
      home_.c_str(), const_cast<gchar**>(argv), env,
      GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL),
      nullptr, nullptr, &pid_, &input, nullptr, nullptr, &error);
  g_strfreev(env);
  if (!spawned) {
    if (why) *why = error->message;
    g_error_free(error);
    return false;
  }
  const std::string password = "keyring-test-password";
  const bool written = ::write(input, password.data(), password.size()) == ssize_t(password.size());
  ::close(input);
  // On this and the later failure pid_ is already set, so the destructor still kills the daemon.
  if (!written) {
    if (why) *why = "the keyring's password could not be handed over";
    return false;
  }
  if (!waitForBusName("org.freedesktop.secrets")) {
    if (why) *why = "gnome-keyring-daemon did not take org.freedesktop.secrets";
    return false;
  }
  return true;
}

void PrivateKeyring::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
  g_spawn_close_pid(pid_);
  pid_ = 0;
  // Waits up to 10 s for the name to go, so a following start does not see the old owner.
  waitForBusName("org.freedesktop.secrets", false, std::chrono::seconds(10));
}

}  // namespace quill::test
