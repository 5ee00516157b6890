// Where the notes server keeps its state, and the configuration file that tunes it.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/HomeFolder.h"
#include "json/Json.h"

namespace velto {

using Clock = std::chrono::system_clock;

// The data home: QUILLSTEAD_HOME, else an existing $XDG_DATA_HOME/Quillstead (default
// ~/.local/share/Quillstead), else an existing sandboxed app's data folder, else the first.
std::filesystem::path defaultHome(const Environment& env);

struct Config {
  std::filesystem::path home;
  Environment env;

  static Config fromEnvironment(Environment env);

  std::filesystem::path agentsFile() const;
  std::filesystem::path configFile() const { return home / "mcp-config.json"; }

  JSONObject defaultConfig() const;
  // The default source as it stands in mcp-config.json, for messages that tell how to add it.
  std::string recordingsSourceText() const;
  // With write-back, a missing file is created with the defaults; a present file is
  // never rewritten, even when it cannot be read or parsed.
  JSONObject loadConfig(bool writeBack) const;
};

inline const std::vector<std::string> kVisibilityWords = {"private", "work", "shared"};

std::vector<std::string> clientVisibilities(const std::optional<std::string>& client,
                                            const JSONObject& config);

// Date texts in the en_US_POSIX locale.
std::string utcStamp(Clock::time_point t);    // 2026-03-04T05:06:07+00:00
std::string localDay(Clock::time_point t);    // 2026-03-04
std::string localStamp(Clock::time_point t);  // 2026-03-04T13:06:07+0800
// `pattern` is a Unicode date pattern ("yyyy-MM-dd HH:mm"), formatted in the local zone.
std::string formatLocal(Clock::time_point t, const std::string& pattern);

}  // namespace velto
