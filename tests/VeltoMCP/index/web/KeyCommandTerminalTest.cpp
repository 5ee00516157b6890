// The key commands as a person runs them: the velto-mcp binary on a
// pseudo-terminal, the key typed at the hidden prompt.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "WebServiceFake.h"

namespace velto::testing {
namespace {
namespace fs = std::filesystem;

// The exact prompt of the connect command; the loops below wait for it before typing or
// interrupting.
const std::string kPrompt = "Paste the connection key from 連接 AI (input stays hidden): ";

struct CommandRun {
  // Stays -1 when the child cannot be waited for or does not exit normally.
  int status = -1;
  std::string output;  // line ends as "\n"
};

// A minimal fixed environment. HOME and QUILLSTEAD_HOME both point at the test folder so the key
// and cache files land there, VELTO_API_BASE points at the given service, and a UTF-8 locale suits
// the non-ASCII text in the messages.
std::vector<std::string> environmentFor(const fs::path& home, const std::string& base) {
  return {"PATH=/usr/bin:/bin", "HOME=" + home.string(), "QUILLSTEAD_HOME=" + home.string(),
          "VELTO_API_BASE=" + base, "LANG=C.UTF-8"};
}

// Replaces the child with VELTO_MCP_BINARY, with action as its only argument and env as its whole
// environment. Exit status 127 signals that exec failed.
[[noreturn]] void execServer(const std::string& action, const std::vector<std::string>& env) {
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  ::execle(VELTO_MCP_BINARY, VELTO_MCP_BINARY, action.c_str(), static_cast<char*>(nullptr),
           envp.data());
  ::_exit(127);
}

int waitExit(pid_t pid) {
  int raw = 0;
  if (::waitpid(pid, &raw, 0) != pid) return -1;
  // A child ended by a signal also counts as -1.
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// Runs the command on a new pseudo-terminal; types `typed` once the prompt shows.
CommandRun onTerminal(const std::string& action, const std::vector<std::string>& env,
                      std::optional<std::string> typed = std::nullopt) {
  int master = -1;
  // forkpty gives the child a new pseudo-terminal as its controlling terminal, and gives the
  // parent the master side to read output and type into.
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) execServer(action, env);
  CommandRun run;
  if (pid < 0) return run;
  std::string raw;
  int idleMs = 0;
  for (;;) {
    // The key goes in once the prompt shows and echo is off: typed earlier,
    // the terminal would echo it and the switch to no-echo would flush it.
    const bool waitingToType = typed && raw.find(kPrompt) != std::string::npos;
    if (waitingToType) {
      termios mode{};
      // ECHO cleared in the master's termios shows the child has switched the terminal to hidden
      // input.
      if (::tcgetattr(master, &mode) == 0 && (mode.c_lflag & ECHO) == 0) {
        // A carriage return is what Enter sends on a terminal.
        const std::string line = *typed + "\r";
        (void)!::write(master, line.data(), line.size());
        // Reset so the key is typed only once.
        typed.reset();
      }
    }
    pollfd fd{master, POLLIN, 0};
    // While the prompt is up but echo is still on, poll every 10 ms to catch the switch quickly;
    // otherwise wait up to a second for output.
    const int timeoutMs = waitingToType && typed ? 10 : 1000;
    const int ready = ::poll(&fd, 1, timeoutMs);
    if (ready == 0) {
      // Bounds a hung child; the test never relies on the time.
      if ((idleMs += timeoutMs) < 30000) continue;
      ::kill(pid, SIGKILL);
      break;
    }
    if (ready < 0) break;
    char buffer[512];
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the child has closed the terminal
    raw.append(buffer, static_cast<size_t>(n));
    // Any output restarts the 30000 ms allowance, so only a long silence ends the run.
    idleMs = 0;
  }
  ::close(master);
  run.status = waitExit(pid);
  // The terminal turns each \n into \r\n, so dropping every \r gives the plain line ends
  // CommandRun promises.
  for (char c : raw)
    if (c != '\r') run.output.push_back(c);
  return run;
}

// Runs the command without any controlling terminal, standard input from `input`.
CommandRun withoutTerminal(const std::string& action, const std::vector<std::string>& env,
                           const std::string& input) {
  int in[2], out[2];
  // in feeds the child's standard input and out carries its standard output; standard error is not
  // captured.
  if (::pipe(in) != 0 || ::pipe(out) != 0) return {};
  const pid_t pid = ::fork();
  // setsid detaches the child from the test's controlling terminal, so the command finds no
  // terminal and must read the key from standard input.
  if (pid == 0) {
    ::setsid();
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::close(in[1]);
    ::close(out[0]);
    execServer(action, env);
  }
  ::close(in[0]);
  ::close(out[1]);
  (void)!::write(in[1], input.data(), input.size());
  ::close(in[1]);
  // The input and its write end are closed before reading, so the child sees end of input after
  // the text. Reading then runs until the child closes its output.
  CommandRun run;
  char buffer[512];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
    run.output.append(buffer, static_cast<size_t>(n));
  ::close(out[0]);
  run.status = waitExit(pid);
  return run;
}

using KeyCommandsOnATerminal = WebTest;

TEST_F(KeyCommandsOnATerminal, ConnectStatusDisconnectAsAPersonRunsThem) {
  // Three web meetings, one still processing; the connect and status texts count all three.
  web.put(webId(1), "r1");
  web.put(webId(2), "r2");
  web.put(webId(3), "r3", "processing");
  const auto env = environmentFor(home_, web.base());
  const std::string path = keyFile().string();

  // The spaces around the typed key show that connect trims it before checking and saving.
  const CommandRun connect = onTerminal("connect", env, "  " + kValidKey + "  ");
  EXPECT_EQ(connect.status, 0);
  EXPECT_EQ(connect.output,
            kPrompt + "\nSaved to " + path +
                " (only you can read it). Web meetings found: 3. Restart your AI app so the MCP "
                "picks it up\nCLOUD_CONNECTED meetings=3\n");
  EXPECT_EQ(connect.output.find(kValidKey), std::string::npos) << "the typed key is not echoed";
  EXPECT_EQ(read(keyFile()), kValidKey + "\n");
  EXPECT_EQ(mode(keyFile()), 0600u);
  // The last listing request must carry the saved key as a bearer token.
  const auto sent = web.listings();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().header("Authorization"), "Bearer " + kValidKey);

  const CommandRun status = onTerminal("status", env);
  EXPECT_EQ(status.status, 0);
  EXPECT_EQ(status.output, "Connected (key from " + path + "). Web meetings: 3\n");

  // A cache file is created so that disconnect can be seen removing it along with the key.
  std::ofstream(cacheFile()) << "{}";
  const CommandRun disconnect = onTerminal("disconnect", env);
  EXPECT_EQ(disconnect.status, 0);
  EXPECT_EQ(
      disconnect.output,
      "Deleted " + path + ". Also press 撤銷 on 連接 AI so the key stops working everywhere\n");
  EXPECT_FALSE(fs::exists(keyFile()));
  EXPECT_FALSE(fs::exists(cacheFile()));

  // A second disconnect finds nothing but still exits 0.
  const CommandRun again = onTerminal("disconnect", env);
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.output, "No saved key on this computer\n");

  const CommandRun gone = onTerminal("status", env);
  // status exits 1 when no key is found.
  EXPECT_EQ(gone.status, 1);
  EXPECT_EQ(gone.output, "Not connected: not connected\n");
}

TEST_F(KeyCommandsOnATerminal, ConnectRefusesWhatIsNotAKey) {
  web.put(webId(1), "r1");
  const auto env = environmentFor(home_, web.base());
  const std::string notAKey =
      "That is not a Velto connection key (it starts with velto_mcp_). Nothing saved. Copy it "
      "again from 連接 AI\n";

  // A malformed key is refused with exit 1, and nothing is saved.
  const CommandRun typedWrong = onTerminal("connect", env, "velto_mcp_tooshort");
  EXPECT_EQ(typedWrong.status, 1);
  EXPECT_EQ(typedWrong.output, kPrompt + "\n" + notAKey);

  // Every request is answered with 401, so a well-formed key the service rejects is not saved
  // either. failWith(std::nullopt) restores normal answers for the piped cases.
  web.failWith(ScriptedReply::json("{}", 401));
  const CommandRun refused = onTerminal("connect", env, kValidKey);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.output.rfind(
                kPrompt + "\nNot saved: web meetings: the connection key was refused", 0),
            0u)
      << refused.output;
  EXPECT_FALSE(fs::exists(keyFile()));
  web.failWith(std::nullopt);

  // From a script without a terminal the key comes from standard input.
  const CommandRun piped = withoutTerminal("connect", env, kValidKey + "\n");
  EXPECT_EQ(piped.status, 0) << piped.output;
  EXPECT_TRUE(fs::exists(keyFile()));
  fs::remove(keyFile());
  // Empty input gets the same refusal as a malformed key, with no prompt in the output since there
  // is no terminal.
  const CommandRun empty = withoutTerminal("connect", env, "");
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.output, notAKey);
  EXPECT_FALSE(fs::exists(keyFile()));
}


TEST_F(KeyCommandsOnATerminal, PromptHidesInputFromItsFirstCharacterAndAnInterruptRestoresEcho) {
  // The command is interrupted at the prompt, so the local base only has to pass the https rule.
  const auto env = environmentFor(home_, "http://127.0.0.1:9");
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) execServer("connect", env);
  ASSERT_GT(pid, 0);
  std::string raw;
  bool echoOffAtPrompt = false;
  bool interrupted = false;
  // Reads until the child closes the terminal or idle polls add up to 30 s; idleMs is never reset
  // here.
  for (int idleMs = 0; idleMs < 30000;) {
    pollfd fd{master, POLLIN, 0};
    const int ready = ::poll(&fd, 1, 100);
    if (ready == 0) {
      idleMs += 100;  // bounds a hung child; nothing relies on the time
      continue;
    }
    char buffer[512];
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    raw.append(buffer, static_cast<size_t>(n));
    if (!interrupted && raw.find(kPrompt) != std::string::npos) {
      termios mode{};
      ASSERT_EQ(::tcgetattr(master, &mode), 0);
      echoOffAtPrompt = (mode.c_lflag & ECHO) == 0;
      // The terminal's own interrupt character is sent, so the line discipline delivers SIGINT to
      // the child just as a real Ctrl-C would.
      const char ctrlC = static_cast<char>(mode.c_cc[VINTR]);
      (void)!::write(master, &ctrlC, 1);
      interrupted = true;
    }
  }
  int raw_status = 0;
  ASSERT_EQ(::waitpid(pid, &raw_status, 0), pid);
  // Read after the child is gone, the master's termios shows the mode the child left the terminal
  // in.
  termios after{};
  ASSERT_EQ(::tcgetattr(master, &after), 0);
  ::close(master);

  EXPECT_TRUE(echoOffAtPrompt) << "a key pasted as the prompt appears must not be echoed";
  ASSERT_TRUE(interrupted) << raw;
  // The command must end by SIGINT itself rather than by exiting, and the echo check below still
  // expects echo back on.
  EXPECT_TRUE(WIFSIGNALED(raw_status) && WTERMSIG(raw_status) == SIGINT);
  EXPECT_NE(after.c_lflag & ECHO, 0u) << "the person gets their echo back";
  EXPECT_FALSE(std::filesystem::exists(keyFile()));
}

}  // namespace
}  // namespace velto::testing
