// A temporary data home for the notes server's tests, removed with its owner.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "TestFiles.h"
#include "json/Config.h"

namespace velto::testing {

// Each instance owns a fresh folder under gtest's temp dir, named by process id and a per-process
// counter. Parallel test processes and several homes in one test do not collide. The folder and
// everything in it is deleted with the instance.
class TempHome {
 public:
  TempHome() {
    path_ = std::filesystem::path(::testing::TempDir()) /
            ("velto-home-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
    // Clears any leftover folder from an earlier run that had the same pid and counter.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempHome() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }
  Config config(Environment env = {}) const {
    // Overrides any QUILLSTEAD_HOME in the caller's env, so the config always points at this
    // folder.
    env["QUILLSTEAD_HOME"] = path_.string();
    return Config{path_, env};
  }
  void write(const std::string& name, const std::string& text) const {
    writeFile(path_ / name, text);
  }
  std::string read(const std::string& name) const { return readFile(path_ / name); }

 private:
  static int& counter() {
    static int c = 0;
    return c;
  }
  std::filesystem::path path_;
};

}  // namespace velto::testing
