// The session store on a D-Bus session that has no secret service and cannot start one: the
// session lasts this process only, with one warning, and nothing is written to a file.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "../../LogLines.h"
#include "../../RunTask.h"
#include "../../TempFolder.h"
#include "platform/secrets/SecretSessionStore.h"

namespace quill {
namespace {

using testing::runTask;
using testing::TempFolder;
using testing::writeText;

// A bus of this test's own, with no service folders, so nothing is started on demand. Made
// before anything in the process connects to a session bus.
class BareBus {
 public:
  explicit BareBus(const std::filesystem::path& dir) {
    const auto config = dir / "bus.conf";
    writeText(config,
              R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" +
                  dir.string() + R"(</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
    const std::string option = "--config-file=" + config.string();
    const char* argv[] = {"dbus-daemon", option.c_str(), "--nofork", "--print-address=1", nullptr};
    int output = -1;
    GError* error = nullptr;
    if (!g_spawn_async_with_pipes(nullptr, const_cast<gchar**>(argv), nullptr,
                                  GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                                  nullptr, nullptr, &pid_, nullptr, &output, nullptr, &error)) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      return;
    }
    std::string line;
    char c;
    while (::read(output, &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(output);
    address_ = line;
  }
  ~BareBus() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    g_spawn_close_pid(pid_);
  }
  const std::string& address() const { return address_; }

 private:
  GPid pid_ = 0;
  std::string address_;
};

TEST(NoSecretService, KeepsTheSessionForThisProcessOnlyWithOneWarning) {
  TempFolder dir;
  BareBus bus(dir.path());
  ASSERT_FALSE(bus.address().empty());
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  testing::LogLines logs;

  auto store = makeSecretSessionStore();
  EXPECT_EQ(runTask(store->load()), std::nullopt);
  EXPECT_FALSE(runTask(store->save("{\"access_token\":\"tok-abc\"}")));
  EXPECT_EQ(runTask(store->load()), "{\"access_token\":\"tok-abc\"}");
  EXPECT_FALSE(runTask(store->save("{\"access_token\":\"tok-def\"}")));
  EXPECT_EQ(runTask(store->load()), "{\"access_token\":\"tok-def\"}");
  runTask(store->remove());
  EXPECT_EQ(runTask(store->load()), std::nullopt);

  const auto lines = logs.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("the sign-in lasts until the app quits"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find("tok-"), std::string::npos);
}

}  // namespace
}  // namespace quill
