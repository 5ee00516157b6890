#pragma once

#include <glib.h>

#include <filesystem>
#include <string>

namespace quill::test {

// A gnome-keyring secret service on the test's D-Bus session, its keyrings under `home`, with
// an unlocked login keyring as a desktop session has after logging in.
class PrivateKeyring {
 public:
  explicit PrivateKeyring(std::filesystem::path home);
  ~PrivateKeyring();
  PrivateKeyring(const PrivateKeyring&) = delete;
  PrivateKeyring& operator=(const PrivateKeyring&) = delete;

  // Starts the daemon and waits until it owns its bus name; false with `why` set when not.
  bool start(std::string* why = nullptr);
  void stop();

 private:
  std::filesystem::path home_;
  GPid pid_ = 0;
};

}  // namespace quill::test
