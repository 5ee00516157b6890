/*
 * Runs the velto-mcp command line. It parses the arguments, then either prints help or the
 * version, or rejects unknown arguments. Otherwise it builds the Config and either runs a cloud
 * key command or starts the stdio server. Services are built through a lambda: a cloud command
 * wires them at once, while the server receives the lambda to call later. readHiddenKey prompts on
 * /dev/tty with echo off. While it waits, signal handlers can put the terminal's settings back. It
 * reads from standard input when no usable terminal is found.
 */
#include "rpc/CLI.h"
#include "base/Manuals.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>

#include "base/Descriptors.h"
#include "rpc/Server.h"

namespace velto::CLI {

namespace {

// When the link cannot be read, the bare program name stands in the registration line of the help
// text.
std::string executablePath() {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("velto-mcp") : self.string();
}

// One line from `fd`, at most `limit` bytes kept; none when nothing could be read.
std::optional<std::string> readLineFrom(int fd, size_t limit) {
  std::string line;
  bool any = false;
  char c;
  for (;;) {
    // Reads byte by byte, so nothing past the line feed is consumed from the descriptor. A later
    // reader of stdin still gets it.
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    any = true;
    if (c == '\n') return line;
    // Bytes past `limit` are read and dropped up to the line feed. The input is used up either
    // way.
    if (line.size() < limit) line.push_back(c);
  }
  // Only when no byte came at all is there no line. A last line without a line feed is still
  // returned.
  if (!any) return std::nullopt;
  return line;
}

}  // namespace

Options parseOptions(const std::vector<std::string>& args) {
  Options o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--client") {
      if (i + 1 < args.size()) {
        o.client = args[++i];
      } else {
        // A trailing "--client" with no value clears any client given earlier.
        o.client.reset();
      }
    } else if (a.rfind("--client=", 0) == 0) {
      // Nine is the length of "--client=", so "--client=cursor" gives "cursor". A later client
      // option replaces an earlier one.
      o.client = a.substr(9);
    } else if (a == "--admin-stats") {
      o.adminStats = true;
    } else if (a == "--no-reindex") {
      o.reindex = false;
    } else if (a == "--http") {
      o.http = true;
    } else if (a == "--port" || a == "--allow-host") {
      ++i;  // the value is accepted and ignored
    } else if (a == "--version" || a == "-V") {
      o.version = true;
    } else if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "connect" || a == "status" || a == "disconnect") {
      // Of several actions, the last one wins.
      o.action = a;
    } else {
      o.unknown.push_back(a);
    }
  }
  return o;
}

const std::string& usageText() {
  // Built once, on first use, with the executable path as resolved then.
  static const std::string text =
      "velto-mcp 0.2.0: Velto's meeting notes as MCP tools over stdio\n"
      "\n"
      "  velto-mcp [--client NAME] [--admin-stats] [--no-reindex]   serve (an AI client "
      "launches this)\n"
      "  velto-mcp connect | status | disconnect                     connection key for web "
      "meetings\n"
      "  velto-mcp --version\n"
      "\n"
      "Register in Claude Code:   claude mcp add -s user velto -- " +
      executablePath() +
      " --client claude-code\n"
      "Data home: ~/.local/share/Quillstead (QUILLSTEAD_HOME overrides). Details: " +
      manualPath(kServerManual) + ", section velto-mcp (native MCP server)";
  return text;
}

// The terminal's settings while the hidden prompt is up, so that an interrupt can give
// the person their echo back before the process ends.
static int gPromptTty = -1;
static termios gPromptSaved{};

// Puts back the saved settings, then raises the signal again with its default action, so the
// process still ends as the signal demands.
static void restoreTerminalAndReraise(int sig) {
  if (gPromptTty >= 0) ::tcsetattr(gPromptTty, TCSANOW, &gPromptSaved);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

std::optional<std::string> readHiddenKey() {
  static const char prompt[] = "Paste the connection key from 連接 AI (input stays hidden): ";
  int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty >= 0) {
    termios saved{};
    if (::tcgetattr(tty, &saved) == 0) {
      termios quiet = saved;
      // Echo is off, even for the line feed, and canonical mode is on, so the key arrives as one
      // edited line.
      quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL));
      quiet.c_lflag |= ICANON;
      gPromptTty = tty;
      gPromptSaved = saved;
      struct sigaction onSignal {};
      onSignal.sa_handler = restoreTerminalAndReraise;
      sigemptyset(&onSignal.sa_mask);
      struct sigaction oldInt {
      }, oldTerm{}, oldHup{};
      ::sigaction(SIGINT, &onSignal, &oldInt);
      ::sigaction(SIGTERM, &onSignal, &oldTerm);
      ::sigaction(SIGHUP, &onSignal, &oldHup);
      // Echo goes off before the prompt shows, so a key pasted at once is never echoed.
      ::tcsetattr(tty, TCSAFLUSH, &quiet);
      writeAll(tty, prompt);
      // Keys are capped at 255 kept bytes.
      std::optional<std::string> key = readLineFrom(tty, 255);
      ::tcsetattr(tty, TCSAFLUSH, &saved);
      ::sigaction(SIGINT, &oldInt, nullptr);
      ::sigaction(SIGTERM, &oldTerm, nullptr);
      ::sigaction(SIGHUP, &oldHup, nullptr);
      // The handlers are restored before this, so a late signal no longer touches the saved
      // settings.
      gPromptTty = -1;
      writeAll(tty, "\n");
      ::close(tty);
      if (key) return key;
      // An unread key on a terminal gives an empty key rather than none, so standard input is used
      // only when no terminal could be set up.
      return std::string();
    }
    ::close(tty);
  }
  std::optional<std::string> line = readLineFrom(STDIN_FILENO, std::string::npos);
  // Standard input keeps every byte and drops a carriage return left by a line ending of "\r\n".
  if (line && !line->empty() && line->back() == '\r') line->pop_back();
  return line;
}

int runMain(const std::vector<std::string>& args, Environment env, const ServiceWiring& wire) {
  Options o = parseOptions(args);
  // Help is checked before the version, and both before unknown arguments, so "--help --bogus"
  // still prints help.
  if (o.help) {
    writeAll(STDOUT_FILENO, usageText() + "\n");
    return 0;
  }
  if (o.version) {
    writeAll(STDOUT_FILENO, "velto-mcp 0.2.0\n");
    return 0;
  }
  if (!o.unknown.empty()) {
    std::string joined;
    for (size_t i = 0; i < o.unknown.size(); ++i) joined += (i ? " " : "") + o.unknown[i];
    writeAll(STDERR_FILENO,
             "velto-mcp: unknown argument " + joined + ". Next step: see velto-mcp --help\n");
    return 2;
  }
  Config config = Config::fromEnvironment(std::move(env));
  auto wired = [&] {
    // With no wiring function, every service comes from fillUnavailable.
    ServerServices services = wire ? wire(config) : ServerServices();
    fillUnavailable(services);
    return services;
  };
  // An action is handled before the --http check, so "connect --http" still runs the command.
  if (o.action) return wired().runCloudCommand(*o.action, config, readHiddenKey);
  if (o.http) {
    writeAll(STDERR_FILENO,
             "velto-mcp: --http (Streamable HTTP for Dify) is not part of the native server; use "
             "stdio, or the Python server in mcp/ for HTTP. Next step: drop --http\n");
    return 2;
  }
  // Wired once `initialize` is answered: a client waits for that answer before anything else.
  Server server(config, o.client, o.adminStats, std::function<ServerServices()>(wired));
  // The reindex choice goes to the server before run starts serving.
  server.startAfterInitialize(o.reindex);
  server.run();
  return 0;
}

}  // namespace velto::CLI
