#pragma once

#include <glib.h>

#include <filesystem>

namespace quill::testing {

// A fresh folder under the system temporary folder, removed with its contents.
class TestDir {
 public:
  TestDir() {
    gchar* made = g_dir_make_tmp("quill-core-XXXXXX", nullptr);
    path_ = std::filesystem::canonical(made);
    g_free(made);
  }
  ~TestDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TestDir(const TestDir&) = delete;
  TestDir& operator=(const TestDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace quill::testing
