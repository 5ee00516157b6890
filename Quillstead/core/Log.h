#pragma once

#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

namespace quill {

enum class LogLevel { debug, info, notice, error };

// Logs through GLib structured logging with domain "ai.kelmorand.velto" and the field
// CATEGORY, so the journal or stderr shows each component's lines. Messages are public text:
// never pass tokens, keys, passwords or URLs whose query carries them. Any thread.
class Logger {
 public:
  explicit Logger(std::string category) : category_(std::move(category)) {}
  const std::string& category() const { return category_; }

  // Parts are joined with operator<< and no separator: log.info("saved ", path, " (", n, " B)").
  template <class... Parts>
  void debug(const Parts&... parts) const {
    write(LogLevel::debug, join(parts...));
  }
  template <class... Parts>
  void info(const Parts&... parts) const {
    write(LogLevel::info, join(parts...));
  }
  template <class... Parts>
  void notice(const Parts&... parts) const {
    write(LogLevel::notice, join(parts...));
  }
  template <class... Parts>
  void error(const Parts&... parts) const {
    write(LogLevel::error, join(parts...));
  }

  void write(LogLevel level, std::string_view message) const;

 private:
  template <class... Parts>
  static std::string join(const Parts&... parts) {
    std::ostringstream out;
    (out << ... << parts);
    return out.str();
  }
  std::string category_;
};

inline constexpr const char* kLogDomain = "ai.kelmorand.velto";

// Tests route every logger's lines here instead of GLib; an empty function restores GLib.
using LogSink = std::function<void(LogLevel, std::string_view category, std::string_view message)>;
void setLogSinkForTesting(LogSink sink);

}  // namespace quill
