/*
 * Sends each Logger line either to the sink set by setLogSinkForTesting or, when that sink is
 * empty, to GLib structured logging with domain, message, category and a syslog priority as
 * fields. One mutex guards the sink, so tests may swap it while other threads log.
 */
#include "core/Log.h"

#include <glib.h>

#include <mutex>

namespace quill {

namespace {
std::mutex sinkMutex;
LogSink& sink() {
  // A function-local static, built on first use, so the first logger call never finds it
  // unconstructed.
  static LogSink current;
  return current;
}

GLogLevelFlags glibLevel(LogLevel level) {
  switch (level) {
    case LogLevel::debug:
      return G_LOG_LEVEL_DEBUG;
    case LogLevel::info:
      return G_LOG_LEVEL_INFO;
    case LogLevel::notice:
      return G_LOG_LEVEL_MESSAGE;
    case LogLevel::error:
      // Not G_LOG_LEVEL_ERROR or CRITICAL: those abort or can be made fatal, and an error
      // the app recovers from must not end it.
      return G_LOG_LEVEL_WARNING;
  }
  return G_LOG_LEVEL_MESSAGE;
}
}  // namespace

void setLogSinkForTesting(LogSink newSink) {
  std::lock_guard lock(sinkMutex);
  sink() = std::move(newSink);
}

void Logger::write(LogLevel level, std::string_view message) const {
  {
    std::lock_guard lock(sinkMutex);
    if (sink()) {
      // The sink runs with the mutex still held, so a sink must not log through a Logger itself.
      sink()(level, category_, message);
      return;
    }
  }
  // Copied because GLogField values with length -1 must end in a NUL, which a string_view need not
  // have.
  const std::string text(message);
  const GLogField fields[] = {
      {"GLIB_DOMAIN", kLogDomain, -1},
      {"MESSAGE", text.c_str(), -1},
      {"CATEGORY", category_.c_str(), -1},
      {"PRIORITY",
       level == LogLevel::debug    ? "7"
       : level == LogLevel::info   ? "6"
       : level == LogLevel::notice ? "5"
                                   : "4",
       -1},
  };
  g_log_structured_array(glibLevel(level), fields, G_N_ELEMENTS(fields));
}

}  // namespace quill
