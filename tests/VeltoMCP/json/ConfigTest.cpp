/*
 * Tests how Config picks its data folder and agents file from an Environment map, how it loads
 * mcp-config.json and merges it with the defaults, how client visibilities are read from a config
 * object, and how time stamps are formatted in UTC and local zones. Each test builds its own
 * Environment instead of reading the process environment. The exception is the date test, which
 * changes the TZ variable and puts it back at the end.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>

#include "../TempHome.h"
#include "json/Config.h"

namespace velto {
namespace {

using testing::TempHome;
namespace fs = std::filesystem;

// The cases follow the order of precedence. An explicit home variable wins, and a leading tilde in
// it expands against HOME. An empty value falls through to an absolute XDG_DATA_HOME. With no
// usable XDG value, the result is the sandboxed folder under .var, because that folder exists and
// the .local/share one does not.
TEST(DataHome, ChoiceOrder) {
  TempHome user;
  const std::string home = user.path().string();
  // Both folders are made first: the XDG one for the "empty is ignored" case and the .var one so
  // the sandboxed branch is taken.
  fs::create_directories(user.path() / "xdg/Quillstead");
  fs::create_directories(user.path() / ".var/app/ai.kelmorand.velto/data/Quillstead");
  struct Case {
    const char* name;
    Environment env;
    std::string expected;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"explicit", {{"HOME", home}, {"QUILLSTEAD_HOME", "/srv/q"}}, "/srv/q"},
           {"tilde", {{"HOME", home}, {"QUILLSTEAD_HOME", "~/notes"}}, home + "/notes"},
           {"empty is ignored",
            {{"HOME", home}, {"QUILLSTEAD_HOME", ""}, {"XDG_DATA_HOME", home + "/xdg"}},
            home + "/xdg/Quillstead"},
           {"sandboxed when the primary is absent",
            {{"HOME", home}},
            home + "/.var/app/ai.kelmorand.velto/data/Quillstead"},
           {"relative XDG is ignored",
            {{"HOME", home}, {"XDG_DATA_HOME", "rel"}},
            home + "/.var/app/ai.kelmorand.velto/data/Quillstead"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(defaultHome(c.env).string(), c.expected);
  }
  // With the sandboxed folder gone, neither candidate exists, so the choice falls back to the
  // .local/share path.
  fs::remove_all(user.path() / ".var");
  EXPECT_EQ(defaultHome({{"HOME", home}}).string(), home + "/.local/share/Quillstead");
}

TEST(DataHome, AgentsFileLocation) {
  // The tilde expands against the HOME entry of this Config's own env, not the process HOME, and
  // an empty MEETING_MCP_AGENTS counts as unset.
  Config c{"/data", {{"HOME", "/home/u"}}};
  EXPECT_EQ(c.agentsFile(), "/data/agents.json");
  c.env["MEETING_MCP_AGENTS"] = "~/x/agents.json";
  EXPECT_EQ(c.agentsFile(), "/home/u/x/agents.json");
  c.env["MEETING_MCP_AGENTS"] = "";
  EXPECT_EQ(c.agentsFile(), "/data/agents.json");
}

// loadConfig(false) returns the defaults and creates nothing. loadConfig(true) creates the missing
// nested folders and writes the defaults with a two-space indent. The defaults depend on the
// Config home, since the sources glob embeds home/recordings. Their keys come in the fixed order
// checked at the end, which is also the written order.
TEST(ConfigFile, DefaultsAreWrittenOnlyWhenMissing) {
  TempHome h;
  fs::path home = h.path() / "deeper/home";
  Config c{home, {}};
  EXPECT_EQ(c.loadConfig(false), c.defaultConfig());
  EXPECT_FALSE(fs::exists(home / "mcp-config.json"));
  JSONObject loaded = c.loadConfig(true);
  std::string written = h.read("deeper/home/mcp-config.json");
  EXPECT_EQ(written, writeJSON(c.defaultConfig(), 2));
  EXPECT_EQ(written.rfind("{\n  \"_note\": \"Quillstead MCP config.", 0), 0u);
  EXPECT_NE(written.find("\"glob\": \"" + (home / "recordings").string() + "/*/notes.json\""),
            std::string::npos);
  EXPECT_EQ(writeJSON(*c.defaultConfig().get("cloud")),
            R"({"enabled":true,"visibility":"private","refresh_seconds":120})");
  EXPECT_EQ(c.defaultConfig().keys(),
            (std::vector<std::string>{"_note", "sources", "clients", "default_client_visibilities",
                                      "visibility_overrides", "tag_overrides", "stale_after_hours",
                                      "cloud"}));
}

// A file that is present is never rewritten, even with writeBack true. An unparsable file, or one
// that is not an object, yields the plain defaults. A valid object keeps its own keys first and
// gains the missing default keys after them. The merge is only one level deep, so cloud stays
// exactly as in the file, without the default subkeys.
TEST(ConfigFile, MergesTopLevelKeysAndNeverRewritesAPresentFile) {
  struct Case {
    const char* name;
    std::string file;
    bool defaults;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"only cloud", R"({"cloud":{"enabled":false}})", false},
           {"array", "[1,2]", true},
           {"truncated", R"({"cloud":{)", true},
       }) {
    SCOPED_TRACE(c.name);
    for (bool writeBack : {false, true}) {
      TempHome h;
      h.write("mcp-config.json", c.file);
      Config config = h.config();
      JSONObject loaded = config.loadConfig(writeBack);
      EXPECT_EQ(h.read("mcp-config.json"), c.file);
      if (c.defaults) {
        EXPECT_EQ(loaded, config.defaultConfig());
      } else {
        EXPECT_EQ(loaded.keys(),
                  (std::vector<std::string>{"cloud", "_note", "sources", "clients",
                                            "default_client_visibilities", "visibility_overrides",
                                            "tag_overrides", "stale_after_hours"}));
        EXPECT_EQ(writeJSON(*loaded.get("cloud")), R"({"enabled":false})");
      }
    }
  }
}

TEST(ConfigFile, ClientVisibilities) {
  Config c{"/nowhere", {}};
  JSONObject defaults = c.defaultConfig();
  // Copies the defaults and replaces a single top-level key, so each case differs from the
  // defaults in one place only.
  auto with = [&](const std::string& key, const std::string& json) {
    JSONObject o = defaults;
    o.set(key, parseJSON(json).value());
    return o;
  };
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    std::optional<std::string> client;
    JSONObject config;
    V expected;
  };
  // A missing or empty client name takes default_client_visibilities. A named client, listed or
  // not, falls back to all three visibilities whenever its entry is absent, is not an array, or
  // clients is not an object. In a valid array, unknown names and non-strings are dropped and
  // duplicates are kept. A defaults value that is not an array yields just "shared".
  for (const Case& c : std::initializer_list<Case>{
           {"listed", "claude-desktop", defaults, {"private", "work", "shared"}},
           {"not listed", "other", defaults, {"private", "work", "shared"}},
           {"no client", std::nullopt, defaults, {"shared"}},
           {"empty client", "", defaults, {"shared"}},
           {"filtered",
            "claude-code",
            with("clients", R"({"claude-code":["shared","shared","team",3]})"),
            {"shared", "shared"}},
           {"not an array",
            "claude-code",
            with("clients", R"({"claude-code":"shared"})"),
            {"private", "work", "shared"}},
           {"clients not an object",
            "claude-code",
            with("clients", "[]"),
            {"private", "work", "shared"}},
           {"empty defaults", std::nullopt, with("default_client_visibilities", "[]"), {}},
           {"defaults not an array",
            std::nullopt,
            with("default_client_visibilities", "\"work\""),
            {"shared"}},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(clientVisibilities(c.client, c.config), c.expected);
  }
}

// utcStamp is the same under every zone and writes the offset as +00:00, while localStamp writes
// it as ±hhmm. tzset runs after each setenv so the C library rereads TZ. The saved TZ is restored
// at the end so later tests see the original zone.
TEST(DateTexts, StampsInUtcAndLocalZones) {
  auto t = Clock::from_time_t(1'772'600'767);  // 2026-03-04T05:06:07Z
  std::string savedTZ = getenv("TZ") ? getenv("TZ") : "";
  for (const char* zone : {"UTC", "Asia/Taipei", "America/New_York"}) {
    SCOPED_TRACE(zone);
    setenv("TZ", zone, 1);
    tzset();
    EXPECT_EQ(utcStamp(t), "2026-03-04T05:06:07+00:00");
  }
  setenv("TZ", "Asia/Taipei", 1);
  tzset();
  EXPECT_EQ(localStamp(t), "2026-03-04T13:06:07+0800");
  EXPECT_EQ(localDay(t), "2026-03-04");
  EXPECT_EQ(formatLocal(t, "yyyy-MM-dd HH:mm"), "2026-03-04 13:06");
  setenv("TZ", "America/New_York", 1);
  tzset();
  EXPECT_EQ(localStamp(t), "2026-03-04T00:06:07-0500");
  if (savedTZ.empty()) {
    unsetenv("TZ");
  } else {
    setenv("TZ", savedTZ.c_str(), 1);
  }
  tzset();
}

}  // namespace
}  // namespace velto
