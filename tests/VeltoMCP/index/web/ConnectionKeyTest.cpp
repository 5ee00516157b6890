/*
 * Tests the connection-key rules of Cloud: the exact form a key must have, where loadConnectionKey
 * looks for one and what text it reports, how saveConnectionKey writes the key file, and which API
 * bases apiBase accepts before a key is sent. The file tests use the WebTest fixture and its
 * keyFile, writeKeyFile, cloud, read and mode helpers. The loading cases remove the key file
 * before each case so that no case sees another's file.
 */
#include <gtest/gtest.h>

#include "WebServiceFake.h"
#include "base/Manuals.h"

namespace velto::testing {
namespace {
namespace fs = std::filesystem;

// Closing advice shared by several messages. It ends with manualPath(kServerManual), so the
// expected text follows wherever that manual lives.
const std::string kNextStep =
    "Next step: create a key on the web page 連接 AI and run `velto-mcp connect` (installed "
    "with Quillstead beside `quillstead`, see " +
    manualPath(kServerManual) + ")";

TEST(ConnectionKeyForm, IsThePrefixAnd43KeyCharactersExactly) {
  struct Case {
    const char* name;
    std::string text;
    bool key;
  };
  // kValidKey is the 10-character prefix plus 43 characters, 53 in all. substr(0, 52) + "=" keeps
  // the length and changes only the last character, and substr(10) drops the lowercase prefix. As
  // the last two cases show, whitespace around a key is not trimmed here.
  for (const Case& c :
       {Case{"valid", kValidKey, true}, Case{"one character short", kValidKey.substr(1), false},
        Case{"one character more", kValidKey + "A", false},
        Case{"upper-case prefix", "VELTO_MCP_" + kValidKey.substr(10), false},
        Case{"character outside the alphabet", kValidKey.substr(0, 52) + "=", false},
        Case{"line feed after", kValidKey + "\n", false},
        Case{"space before", " " + kValidKey, false}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isConnectionKey(c.text), c.key);
  }
}

using ConnectionKeyFile = WebTest;

TEST_F(ConnectionKeyFile, EnvironmentFirstThenAnOwnerOnlyKeyFile) {
  const std::string path = keyFile().string();
  // A second well-formed key, so the result shows which source was used.
  const std::string otherKey = "velto_mcp_" + std::string(43, 'z');
  // Absent env or file means unset. key is the expected key, and text the expected source or the
  // reason no key was used.
  struct Case {
    const char* name;
    std::optional<std::string> env;
    std::optional<std::string> file;
    mode_t mode;
    std::optional<std::string> key;
    std::string text;
  };
  for (const Case& c : {
           // From the cases: a non-blank VELTO_TOKEN decides alone, even when malformed, while a
           // blank one falls back to the file. Surrounding whitespace is trimmed in both sources.
           // The file is refused when any group or other permission bit is set, as 0640 and 0601
           // show, with the same read message even for a write bit.
           Case{"no key anywhere", std::nullopt, std::nullopt, 0600, std::nullopt, "not connected"},
           Case{"key file with spaces and line break", std::nullopt, "  " + kValidKey + "\n\n",
                0600, kValidKey, path},
           Case{"environment wins over the file", "\t" + otherKey + " ", kValidKey + "\n", 0600,
                otherKey, "env VELTO_TOKEN"},
           Case{"blank environment falls back to the file", "   \n", kValidKey + "\n", 0600,
                kValidKey, path},
           Case{"malformed environment hides a valid file", "velto_mcp_short", kValidKey + "\n",
                0600, std::nullopt,
                "env VELTO_TOKEN is not a Velto connection key (velto_mcp_ plus 43 characters). " +
                    kNextStep},
           Case{"file readable by others", std::nullopt, kValidKey + "\n", 0644, std::nullopt,
                path +
                    " can be read by other users of this computer, so it is not used. Next step: run "
                    "`chmod 600 '" +
                    path + "'`, or run `velto-mcp connect` again"},
           Case{"file readable by the group", std::nullopt, kValidKey + "\n", 0640, std::nullopt,
                path +
                    " can be read by other users of this computer, so it is not used. Next step: run "
                    "`chmod 600 '" +
                    path + "'`, or run `velto-mcp connect` again"},
           Case{"file writable by others", std::nullopt, kValidKey + "\n", 0601, std::nullopt,
                path +
                    " can be read by other users of this computer, so it is not used. Next step: run "
                    "`chmod 600 '" +
                    path + "'`, or run `velto-mcp connect` again"},
           Case{"file without a key", std::nullopt, "hello\n", 0600, std::nullopt,
                path + " does not hold a Velto connection key. " + kNextStep},
       }) {
    SCOPED_TRACE(c.name);
    fs::remove(keyFile());
    if (c.file) writeKeyFile(*c.file, c.mode);
    Environment env;
    if (c.env) env["VELTO_TOKEN"] = *c.env;
    // text names where the key came from, the file path or env VELTO_TOKEN, or why none was found.
    const ConnectionKey found = cloud(env).loadConnectionKey();
    EXPECT_EQ(found.key, c.key);
    EXPECT_EQ(found.text, c.text);
  }
}

TEST_F(ConnectionKeyFile, SavesOwnerOnlyThroughAnExclusiveTemporaryThatNeverStays) {
  Cloud client = cloud();
  // A stale file readable by others is put in place, so the save must replace it and tighten the
  // mode.
  writeKeyFile("old\n", 0644);
  // saveConnectionKey returns the path it wrote.
  EXPECT_EQ(client.saveConnectionKey(kValidKey), keyFile());
  EXPECT_EQ(read(keyFile()), kValidKey + "\n");
  EXPECT_EQ(mode(keyFile()), 0600u) << "replacing a loose file leaves an owner-only one";
  EXPECT_EQ(client.loadConnectionKey().key, kValidKey);

  // A destination that cannot be replaced: the save fails and leaves no
  // temporary copy of the key behind.
  fs::remove(keyFile());
  // A non-empty directory at the key path cannot be replaced by a file, so the save must throw.
  fs::create_directories(keyFile() / "blocker");
  EXPECT_THROW(client.saveConnectionKey(kValidKey), fs::filesystem_error);
  // Temporary copies start with .cloud-token. in home_, so no entry with that prefix may remain.
  for (const auto& entry : fs::directory_iterator(home_))
    EXPECT_EQ(entry.path().filename().string().rfind(".cloud-token.", 0), std::string::npos)
        << entry.path();

  // A folder that does not exist yet is made.
  Config nested = config();
  nested.home = home_ / "a" / "b";
  // The key file is cloud-token in the configured home, and that home is created when missing.
  EXPECT_EQ(Cloud(nested).saveConnectionKey(kValidKey), home_ / "a" / "b" / "cloud-token");
}

TEST_F(ConnectionKeyFile, SendsTheKeyOnlyOverHttpsOrToThisMachine) {
  const std::string refusal =
      ": use https. Next step: fix VELTO_API_BASE or cloud.base in mcp-config.json";
  struct Case {
    const char* name;
    std::optional<std::string> env;
    JSONObject mcpConfig;
    std::string base;  // empty: refused
    // The base as it appears in the refusal message, with trailing slashes already removed.
    std::string refusedBase;
  };
  for (const Case& c : {
           Case{"http localhost with port and slash",
                "http://localhost:8787/",
                {},
                "http://localhost:8787",
                ""},
           Case{"any scheme to 127.0.0.1", "ws://127.0.0.1:9/", {}, "ws://127.0.0.1:9", ""},
           Case{"https loses every trailing slash",
                "https://notes.example.org///",
                {},
                "https://notes.example.org",
                ""},
           Case{"http to another host",
                "http://notes.example.org/",
                {},
                "",
                "http://notes.example.org"},
           Case{"http to a LAN address", "http://192.168.0.2", {}, "", "http://192.168.0.2"},
           Case{"not a URL", "notes.example.org", {}, "", "notes.example.org"},
           Case{"config base when the environment is empty", "",
                makeObject({{"cloud", makeObject({{"base", "https://eu.example.org/"}})}}),
                "https://eu.example.org", ""},
           Case{"environment wins over config", "https://a.example.org",
                makeObject({{"cloud", makeObject({{"base", "https://b.example.org"}})}}),
                "https://a.example.org", ""},
           Case{"built-in default", std::nullopt,
                makeObject({{"cloud", makeObject({{"base", ""}})}}), std::string(kDefaultWebBase),
                ""},
       }) {
    SCOPED_TRACE(c.name);
    Config cfg;
    cfg.home = home_;
    if (c.env) cfg.env["VELTO_API_BASE"] = *c.env;
    Cloud client(cfg);
    // A non-empty expected base means the base must be accepted; otherwise apiBase must throw a
    // CloudError of kind setup.
    if (!c.base.empty()) {
      EXPECT_EQ(client.apiBase(c.mcpConfig), c.base);
      continue;
    }
    try {
      client.apiBase(c.mcpConfig);
      ADD_FAILURE() << "accepted";
    } catch (const CloudError& error) {
      EXPECT_EQ(error.kind(), "setup");
      EXPECT_EQ(error.message(),
                "refusing to send the connection key to " + c.refusedBase + refusal);
    }
  }
}

}  // namespace
}  // namespace velto::testing
