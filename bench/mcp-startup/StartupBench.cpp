// Start-up of velto-mcp as an AI client sees it: time from spawn to the initialize reply,
// and the tools/list round trip after it; medians of many runs, beside a minimal Python
// stdio JSON-RPC server measured in the same run.
//
// Usage: [PYTHON=/usr/bin/python3] velto_mcp_startup_bench <velto-mcp> <minimal_server.py> [runs]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Ms = std::chrono::duration<double, std::milli>;
using SteadyClock = std::chrono::steady_clock;

struct Sample {
  double initialize;
  double list;
};

bool readLine(int fd, std::string& buf) {
  for (;;) {
    size_t nl = buf.find('\n');
    if (nl != std::string::npos) {
      buf.erase(0, nl + 1);
      return true;
    }
    char chunk[65536];
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return false;
    buf.append(chunk, static_cast<size_t>(n));
  }
}

void writeAll(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

Sample once(const std::vector<std::string>& argv) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC)) std::exit(1);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  auto start = SteadyClock::now();
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) std::exit(1);
  posix_spawn_file_actions_destroy(&fa);
  close(in[0]);
  close(out[1]);
  std::string buf;
  writeAll(
      in[1],
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})"
      "\n");
  if (!readLine(out[0], buf)) std::exit(1);
  auto initialized = SteadyClock::now();
  writeAll(in[1], R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"
                  "\n");
  if (!readLine(out[0], buf)) std::exit(1);
  auto listed = SteadyClock::now();
  close(in[1]);
  close(out[0]);
  waitpid(pid, nullptr, 0);
  return {Ms(initialized - start).count(), Ms(listed - initialized).count()};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void measure(const char* label, const std::vector<std::string>& argv, int runs) {
  once(argv);  // warm the page cache
  std::vector<double> init, list;
  for (int i = 0; i < runs; ++i) {
    Sample s = once(argv);
    init.push_back(s.initialize);
    list.push_back(s.list);
  }
  std::printf(
      "%-22s spawn->initialize median %8.3f ms   tools/list round trip median %8.3f ms   (%d "
      "runs)\n",
      label, median(init), median(list), runs);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <velto-mcp> <minimal_server.py> [runs]\n", argv[0]);
    return 2;
  }
  int runs = argc > 3 ? std::atoi(argv[3]) : 50;
  // A private data home, so the measurement neither reads nor writes the user's notes.
  std::string home =
      (std::filesystem::temp_directory_path() / ("velto-bench-" + std::to_string(getpid())))
          .string();
  setenv("QUILLSTEAD_HOME", home.c_str(), 1);
  measure("velto-mcp", {argv[1], "--client", "bench", "--no-reindex"}, runs);
  // $PYTHON picks the interpreter; a version-manager shim would add its own start-up.
  const char* python = getenv("PYTHON");
  measure("python minimal server", {python && *python ? python : "python3", argv[2]}, runs);
  std::filesystem::remove_all(home);
  return 0;
}
