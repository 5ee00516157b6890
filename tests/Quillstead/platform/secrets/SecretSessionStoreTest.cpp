// The session store over libsecret, against a gnome-keyring started by the test on the test's
// private D-Bus session with its keyrings in a temporary folder.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "TestServices.h"
#include "../../LogLines.h"
#include "../../RunTask.h"
#include "../../TempFolder.h"
#include "dbus/PrivateKeyring.h"
#include "platform/secrets/SecretSessionStore.h"

namespace quill {
namespace {

using test::PrivateKeyring;
using testing::runTask;
using testing::TempFolder;

TEST(SecretSessionStore, KeepsTheSessionAcrossARestartOfTheKeyringAndRemovesIt) {
  QUILL_SKIP_WITHOUT(testing::haveSessionBus(), "needs the test D-Bus session");
  testing::LogLines logs;
  TempFolder home;
  PrivateKeyring keyring(home.path());
  std::string why;
  ASSERT_TRUE(keyring.start(&why)) << why;

  const std::string secret = R"({"access_token":"tok-abc","refresh_token":"ref-def"})";
  {
    auto store = makeSecretSessionStore();
    EXPECT_EQ(runTask(store->load()), std::nullopt);
    EXPECT_TRUE(runTask(store->save(secret)));
  }

  keyring.stop();
  disconnectSecretService();
  ASSERT_TRUE(keyring.start(&why)) << why;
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
