#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quill {

// The app's key-value settings. Values are kept as text; the typed reads interpret them.
// Main thread only.
class UserDefaults {
 public:
  virtual ~UserDefaults() = default;
  virtual std::optional<std::string> string(std::string_view key) const = 0;
  virtual void setString(std::string_view key, std::string_view value) = 0;
  virtual void remove(std::string_view key) = 0;

  bool has(std::string_view key) const { return string(key).has_value(); }
  // Boolean reading: "true"/"yes" (any case) or a non-zero number is true, any other
  // stored text is false; none when the key is absent.
  std::optional<bool> boolean(std::string_view key) const;
  void setBool(std::string_view key, bool value) { setString(key, value ? "true" : "false"); }
  std::optional<std::int64_t> integer(std::string_view key) const;
  void setInteger(std::string_view key, std::int64_t value) {
    setString(key, std::to_string(value));
  }
};

// In-memory store for tests and for runs that must not touch the user's settings.
class MemoryDefaults final : public UserDefaults {
 public:
  std::optional<std::string> string(std::string_view key) const override;
  void setString(std::string_view key, std::string_view value) override;
  void remove(std::string_view key) override;
  const std::map<std::string, std::string, std::less<>>& values() const { return values_; }

 private:
  std::map<std::string, std::string, std::less<>> values_;
};

// GKeyFile-backed store, one group "defaults"; every change is saved at once, atomically.
// A missing or unreadable file starts empty; a failed save is logged and keeps the value in memory.
class KeyFileDefaults final : public UserDefaults {
 public:
  explicit KeyFileDefaults(std::filesystem::path file);
  ~KeyFileDefaults() override;
  std::optional<std::string> string(std::string_view key) const override;
  void setString(std::string_view key, std::string_view value) override;
  void remove(std::string_view key) override;
  const std::filesystem::path& file() const { return file_; }

 private:
  void save();
  std::filesystem::path file_;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The standard store: paths::configHome() / "defaults.ini", opened on first use.
UserDefaults& standardDefaults();

}  // namespace quill
