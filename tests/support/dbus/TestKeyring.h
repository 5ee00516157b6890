#pragma once

#include <glib.h>

#include <filesystem>
#include <string>

namespace quill::testing {

// A gnome-keyring of the test's own on the private D-Bus session, its keyrings under `home`,
// unlocked with a password of its own. While it runs it owns org.freedesktop.secrets, so a
// process under test stores there and D-Bus never activates a keyring that would outlive the
// test (and hold the name against the next test that starts one).
class TestKeyring {
 public:
  explicit TestKeyring(std::filesystem::path home);
  ~TestKeyring();
  TestKeyring(const TestKeyring&) = delete;
  TestKeyring& operator=(const TestKeyring&) = delete;

  // Starts the daemon and waits until it owns the name; false with `error()` saying why.
  bool start();
  // Ends the daemon and waits until the name is gone.
  void stop();
  const std::string& error() const { return error_; }

 private:
  std::filesystem::path home_;
  GPid pid_ = 0;
  std::string error_;
};

}  // namespace quill::testing
