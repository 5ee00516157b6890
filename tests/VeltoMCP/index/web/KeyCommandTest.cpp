/*
 * Drives the connect, status and disconnect cloud commands through one helper that records the
 * exit status, the printed text and how often the key prompt was read. Each test sets the fake web
 * service's meetings and failure reply, prepares or removes the key file under the test home, runs
 * one command and checks status, output (exact, or by prefix where a system detail follows) and
 * the key file afterwards. Connect must read the key exactly once and write the file only after
 * the service accepts the key. Status and disconnect never prompt, and disconnect sends no web
 * request.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "WebServiceFake.h"
#include "base/Manuals.h"

namespace velto::testing {
namespace {
namespace fs = std::filesystem;

// Expected both for end of input and for text without the key prefix, so the two cases print the
// same reply and save nothing.
const std::string kNotAKey =
    "That is not a Velto connection key (it starts with velto_mcp_). Nothing saved. Copy it again "
    "from 連接 AI\n";

class KeyCommands : public WebTest {
 protected:
  // keyReads counts calls to the prompt callback, which is how the tests tell that connect asked
  // once and the other commands never asked.
  struct Outcome {
    int status;
    std::string printed;
    int keyReads;
  };
  // Builds a new cloud from env on each call, so one case's environment variables do not carry
  // into the next; the callback hands back the same typed value every time it is called.
  Outcome run(const std::string& action, std::optional<std::string> typed = std::nullopt,
              Environment env = {}) {
    std::ostringstream out;
    int reads = 0;
    const int status = cloud(std::move(env))
                           .runCloudCommand(
                               action,
                               [&] {
                                 // Counted before returning, so a nullopt reply (end of input)
                                 // still counts as one read.
                                 ++reads;
                                 return typed;
                               },
                               out);
    return {status, out.str(), reads};
  }
};

TEST_F(KeyCommands, ConnectVerifiesBeforeItSaves) {
  const std::string path = keyFile().string();
  web.put(webId(1), "r1");
  web.put(webId(2), "r2", "processing");
  struct Case {
    const char* name;
    std::optional<std::string> typed;
    std::optional<ScriptedReply> failure;
    int status;
    std::string printed;
  };
  for (const Case& c : {
           // An empty expected text marks the unreachable case, whose message ends in a transport
           // detail and so is matched by prefix only.
           Case{"end of input", std::nullopt, std::nullopt, 1, kNotAKey},
           Case{"not a key", "hello", std::nullopt, 1, kNotAKey},
           Case{"refused key", kValidKey, ScriptedReply::json("{}", 401), 1,
                "Not saved: web meetings: the connection key was refused: it was revoked on the "
                "web or never existed. "
                "Next step: create a key on the web page 連接 AI and run `velto-mcp connect` (installed "
                "with Quillstead beside `quillstead`, see " + manualPath(kServerManual) + ")\n"},
           Case{"service unreachable", kValidKey, ScriptedReply::dropped(), 1, ""},
           Case{
               "saved, spaces and line break trimmed", "  " + kValidKey + " \r\n", std::nullopt, 0,
               "Saved to " + path +
                   " (only you can read it). Web meetings found: 2. Restart your AI app so the MCP "
                   "picks it up\nCLOUD_CONNECTED meetings=2\n"},
       }) {
    SCOPED_TRACE(c.name);
    // Each case starts without a key file, so a file found afterwards can only come from this
    // case.
    fs::remove(keyFile());
    web.failWith(c.failure);
    const Outcome outcome = run("connect", c.typed);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.keyReads, 1);
    if (c.printed.empty())
      EXPECT_EQ(outcome.printed.rfind("Not saved: web meetings: could not reach ", 0), 0u)
          << outcome.printed;
    else
      EXPECT_EQ(outcome.printed, c.printed);
    // The file exists only after the successful case; every failed case must leave none behind.
    EXPECT_EQ(fs::exists(keyFile()), c.status == 0);
  }
  // The last case succeeded, so its key remains, stored without the leading spaces and trailing
  // space and CR, with one newline, and readable by the owner only.
  EXPECT_EQ(read(keyFile()), kValidKey + "\n");
  EXPECT_EQ(mode(keyFile()), 0600u);

  // A refused key leaves the earlier key untouched.
  web.failWith(ScriptedReply::json("{}", 401));
  // The prefix plus 43 'z' has the shape of a valid key, so it gets past the local check and is
  // refused by the service instead.
  EXPECT_EQ(run("connect", "velto_mcp_" + std::string(43, 'z')).status, 1);
  EXPECT_EQ(read(keyFile()), kValidKey + "\n");
}

TEST_F(KeyCommands, ConnectReportsAKeyFileItCannotWrite) {
  web.put(webId(1), "r1");
  // A non-empty folder at the key path makes writing the key file fail.
  fs::create_directories(keyFile() / "blocker");
  const Outcome outcome = run("connect", kValidKey);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.printed.rfind("Not saved: could not write " + keyFile().string() + " (", 0), 0u)
      << outcome.printed;
  EXPECT_EQ(outcome.printed.back(), '\n');
  // No file whose name starts with .cloud-token. may be left in the home after the failed write.
  for (const auto& entry : fs::directory_iterator(home_))
    EXPECT_EQ(entry.path().filename().string().rfind(".cloud-token.", 0), std::string::npos);
}

TEST_F(KeyCommands, StatusNamesTheKeySourceAndTheCount) {
  const std::string path = keyFile().string();
  web.put(webId(1), "r1");
  web.put(webId(2), "r2");
  struct Case {
    const char* name;
    std::optional<std::string> file;
    mode_t mode;
    Environment env;
    std::optional<ScriptedReply> failure;
    int status;
    std::string printed;
  };
  for (const Case& c : {
           Case{
               "no key", std::nullopt, 0600, {}, std::nullopt, 1, "Not connected: not connected\n"},
           Case{"loose key file",
                kValidKey + "\n",
                0644,
                {},
                std::nullopt,
                1,
                "Not connected: " + path +
                    " can be read by other users of this computer, so it is not used. Next step: run "
                    "`chmod 600 '" +
                    path + "'`, or run `velto-mcp connect` again\n"},
           Case{"key file",
                kValidKey + "\n",
                0600,
                {},
                std::nullopt,
                0,
                "Connected (key from " + path + "). Web meetings: 2\n"},
           Case{"environment key",
                std::nullopt,
                0600,
                {{"VELTO_TOKEN", kValidKey}},
                std::nullopt,
                0,
                "Connected (key from env VELTO_TOKEN). Web meetings: 2\n"},
           Case{"listing refused",
                kValidKey + "\n",
                0600,
                {},
                ScriptedReply::json("{}", 429),
                1,
                "Key from " + path +
                    ", but: web meetings: too many calls in a minute. Next step: wait a minute; "
                    "local "
                    "meetings still answer\n"},
       }) {
    SCOPED_TRACE(c.name);
    fs::remove(keyFile());
    // Mode 0644 gives the loose case: status refuses a key file that other users can read, even
    // though its key is valid.
    if (c.file) writeKeyFile(*c.file, c.mode);
    web.failWith(c.failure);
    const Outcome outcome = run("status", std::nullopt, c.env);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.printed, c.printed);
    // Status never prompts, whichever source the key comes from.
    EXPECT_EQ(outcome.keyReads, 0);
  }
}

TEST_F(KeyCommands, DisconnectRemovesKeyAndCacheAndReportsWhatItCouldNot) {
  const std::string path = keyFile().string();
  const std::string deleted =
      "Deleted " + path + ". Also press 撤銷 on 連接 AI so the key stops working everywhere\n";
  struct Case {
    const char* name;
    bool keyFile;
    bool keyBlocked;  // the key file's path is a folder that cannot be removed
    Environment env;
    int status;
    std::string printed;
    // Whether the cache file should still exist after disconnect.
    bool cacheLeft;
  };
  for (const Case& c : {
           Case{"no key file keeps the cache",
                false,
                false,
                {},
                0,
                "No saved key on this computer\n",
                true},
           Case{"key file and cache go", true, false, {}, 0, deleted, false},
           Case{"environment key: its cache goes too",
                false,
                false,
                {{"VELTO_TOKEN", kValidKey}},
                0,
                "No saved key on this computer\n",
                false},
           Case{"removal fails", true, true, {}, 1, "", false},
       }) {
    SCOPED_TRACE(c.name);
    // remove_all because the blocked case leaves a folder at the key path for the next iteration.
    fs::remove_all(keyFile());
    // Every case starts with a cache file present, so cacheLeft shows whether disconnect removed
    // it.
    std::ofstream(cacheFile()) << "{}";
    if (c.keyFile) writeKeyFile(kValidKey + "\n");
    if (c.keyBlocked) {
      // Replaces the key file just written with a non-empty folder, which disconnect cannot
      // remove.
      fs::remove(keyFile());
      fs::create_directories(keyFile() / "blocker");
    }
    const Outcome outcome = run("disconnect", std::nullopt, c.env);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.keyReads, 0);
    // The failure text ends in a system detail, so only its prefix is checked, and it must not
    // also say Deleted.
    if (c.keyBlocked) {
      EXPECT_EQ(outcome.printed.rfind("Not deleted: could not remove " + path + " (", 0), 0u)
          << outcome.printed;
      EXPECT_EQ(outcome.printed.find("Deleted "), std::string::npos)
          << "no claim that the key is gone";
    } else {
      EXPECT_EQ(outcome.printed, c.printed);
      EXPECT_FALSE(fs::exists(keyFile()));
    }
    EXPECT_EQ(fs::exists(cacheFile()), c.cacheLeft);
  }
  // Checked once after all cases, covering every disconnect run above.
  EXPECT_TRUE(web.server.requests().empty()) << "disconnect asks the web nothing";
}

}  // namespace
}  // namespace velto::testing
