/*
 * Resolves the data home from environment variables, locates the config and agents files, loads
 * the config merged with built-in defaults, maps a client name to the visibility words it may see,
 * and turns time points into text. Config::fromEnvironment computes the home through defaultHome
 * and keeps the environment, and the later methods read both. loadConfig falls back to
 * defaultConfig when the file cannot be read and can write those defaults out when no file exists
 * yet.
 */
#include "json/Config.h"

#include <ctime>
#include <memory>
#include <sstream>
#include <system_error>

#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include "json/DataObject.h"

namespace velto {

namespace fs = std::filesystem;

namespace {

// A dangling symlink counts as existing because symlink_status does not follow the link; any error
// while reading the status counts as absent.
bool pathExists(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

std::string strftimeText(Clock::time_point t, const char* format, bool utc) {
  std::time_t secs = Clock::to_time_t(t);
  std::tm parts{};
  if (utc) {
    gmtime_r(&secs, &parts);
  } else {
    localtime_r(&secs, &parts);
  }
  char buf[64];
  // strftime returns 0 when the text would not fit the 64-byte buffer, so an overlong result comes
  // back as an empty string.
  size_t n = std::strftime(buf, sizeof buf, format, &parts);
  return std::string(buf, n);
}

}  // namespace

// Tries the explicit home variable (tilde expanded) first, then the primary data directory, then
// the sandboxed one; when neither exists the primary path is returned anyway.
fs::path defaultHome(const Environment& env) {
  std::string explicitHome = environmentValue(env, "QUILLSTEAD_HOME");
  if (!explicitHome.empty()) return fs::path(expandTilde(explicitHome, env));
  std::string home = userHome(env);
  std::string xdg = environmentValue(env, "XDG_DATA_HOME");
  // Relative values are invalid by the XDG rules and are ignored.
  fs::path dataRoot =
      (!xdg.empty() && xdg[0] == '/') ? fs::path(xdg) : fs::path(home) / ".local/share";
  fs::path primary = dataRoot / "Quillstead";
  if (pathExists(primary)) return primary;
  fs::path sandboxed = fs::path(home) / ".var/app/ai.kelmorand.velto/data/Quillstead";
  if (pathExists(sandboxed)) return sandboxed;
  return primary;
}

Config Config::fromEnvironment(Environment env) {
  Config c;
  // The home is computed before env is moved into the config, because defaultHome reads the
  // still-valid local env.
  c.home = defaultHome(env);
  c.env = std::move(env);
  return c;
}

fs::path Config::agentsFile() const {
  std::string moved = environmentValue(env, "MEETING_MCP_AGENTS");
  if (!moved.empty()) return fs::path(expandTilde(moved, env));
  return home / "agents.json";
}

namespace {

JSONObject recordingsSource(const std::filesystem::path& home) {
  std::string glob = (home / "recordings").string();
  while (glob.size() > 1 && glob.back() == '/') glob.pop_back();
  glob += "/*/notes.json";
  return makeObject({{"type", "recordings"}, {"glob", glob}, {"visibility", "private"}});
}

}  // namespace

std::string Config::recordingsSourceText() const { return writeJSON(recordingsSource(home)); }

JSONObject Config::defaultConfig() const {
  JSONArray sources;
  sources.emplace_back(recordingsSource(home));
  JSON all = stringArray({"private", "work", "shared"});
  return makeObject(
      {{"_note",
        "Quillstead MCP config. Edit sources and clients here. clients: a listed --client name "
        "gets exactly that list; a name not listed sees everything; no --client gets "
        "default_client_visibilities. A source of type recordings or imported reads the "
        "notes.json files its glob matches; one of type legacy reads path/records."},
       {"sources", JSON(std::move(sources))},
       {"clients", JSON(makeObject({{"claude-code", all}, {"claude-desktop", all}}))},
       {"default_client_visibilities", stringArray({"shared"})},
       {"visibility_overrides", JSON(JSONObject())},
       {"tag_overrides", JSON(JSONObject())},
       {"stale_after_hours", 72},
       {"cloud", JSON(makeObject(
                     {{"enabled", true}, {"visibility", "private"}, {"refresh_seconds", 120}}))}});
}

JSONObject Config::loadConfig(bool writeBack) const {
  JSONObject defaults = defaultConfig();
  fs::path file = configFile();
  DataObjectRead read = readDataObject(file);
  if (read.ok()) {
    JSONObject merged = std::move(read.object);
    // The merge is shallow: a top-level key present in the file keeps the file's value whole, so a
    // file "cloud" object without "refresh_seconds" does not gain the default 120.
    for (const auto& [k, v] : defaults.orderedEntries()) {
      if (!merged.contains(k)) merged.set(k, v);
    }
    return merged;
  }
  // Writes only when the read reported the file missing and nothing, not even a dangling link,
  // sits at the path, so an existing unreadable file is left untouched.
  if (writeBack && read.outcome == DataFileOutcome::Missing && !pathExists(file)) {
    try {
      writeJSONFile(file, 2, std::nullopt, JSON(defaults));
    } catch (const std::exception&) {
      // An unwritable data home still serves with the defaults in memory.
    }
  }
  return defaults;
}

std::vector<std::string> clientVisibilities(const std::optional<std::string>& client,
                                            const JSONObject& config) {
  JSONArray taken;
  // A named client gets its listed array, or every visibility word when not listed; no name or an
  // empty name gets default_client_visibilities, or just "shared" when that key is absent.
  if (client && !client->empty()) {
    const JSONObject* clients = config.objectValue("clients");
    const JSONArray* listed = clients ? clients->arrayValue(*client) : nullptr;
    taken = listed ? *listed : *stringArray(kVisibilityWords).asArray();
  } else {
    const JSONArray* defaults = config.arrayValue("default_client_visibilities");
    taken = defaults ? *defaults : *stringArray({"shared"}).asArray();
  }
  std::vector<std::string> out;
  for (const JSON& item : taken) {
    const std::string* s = item.asString();
    // Non-strings and unknown words are dropped, so a client listed with an empty array sees
    // nothing.
    if (s && (*s == "private" || *s == "work" || *s == "shared")) out.push_back(*s);
  }
  return out;
}

std::string utcStamp(Clock::time_point t) {
  // The "+00:00" suffix is literal text; it is accurate only because the parts come from gmtime_r.
  return strftimeText(t, "%Y-%m-%dT%H:%M:%S+00:00", true);
}

std::string localDay(Clock::time_point t) { return strftimeText(t, "%Y-%m-%d", false); }

std::string localStamp(Clock::time_point t) {
  return strftimeText(t, "%Y-%m-%dT%H:%M:%S%z", false);
}

std::string formatLocal(Clock::time_point t, const std::string& pattern) {
  UErrorCode status = U_ZERO_ERROR;
  icu::SimpleDateFormat format(icu::UnicodeString::fromUTF8(pattern), icu::Locale("en_US_POSIX"),
                               status);
  if (U_FAILURE(status)) return "";
  // ICU takes milliseconds since the epoch as a double; any finer part of the time point is cut
  // off.
  double millis = static_cast<double>(
      std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count());
  icu::UnicodeString text;
  format.format(millis, text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace velto
