// Start-up of velto-mcp as an AI client sees it, each figure beside its reference measured
// in the same run, medians of alternating whole-process runs:
// - spawn -> initialize reply and the tools/list round trip, with an empty data home and with
//   a generated one, beside a minimal Python stdio JSON-RPC server;
// - spawn -> first search_transcripts answer with the generated home, beside a Python script
//   that only json.loads every notes.json of that home.
//
// Usage: [PYTHON=/usr/bin/python3] velto_mcp_startup_bench <velto-mcp> <bench/mcp-startup>
//          [runs=50] [meetings=2000] [lines=1000]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "../support/NotesCorpus.h"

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

const std::string kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})"
    "\n";

struct Child {
  pid_t pid = -1;
  int in = -1;
  int out = -1;
};

Child spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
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
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  envp.push_back(nullptr);
  Child child;
  if (posix_spawnp(&child.pid, args[0], &fa, nullptr, args.data(), envp.data()) != 0) std::exit(1);
  posix_spawn_file_actions_destroy(&fa);
  close(in[0]);
  close(out[1]);
  child.in = in[1];
  child.out = out[0];
  return child;
}

void finish(Child& child) {
  close(child.in);
  close(child.out);
  waitpid(child.pid, nullptr, 0);
}

// Milliseconds from spawn to the initialize reply and of the tools/list round trip.
Sample handshake(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  auto start = SteadyClock::now();
  Child child = spawn(argv, env);
  std::string buf;
  writeAll(child.in, kInitialize);
  if (!readLine(child.out, buf)) std::exit(1);
  auto initialized = SteadyClock::now();
  writeAll(child.in, R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"
                     "\n");
  if (!readLine(child.out, buf)) std::exit(1);
  auto listed = SteadyClock::now();
  finish(child);
  return {Ms(initialized - start).count(), Ms(listed - initialized).count()};
}

// The largest resident size of a server after its first search, in kB.
long searchedResidentKB = 0;

long residentKB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// Milliseconds from spawn to the answer of a first search, asked right after initialize.
double firstSearch(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  auto start = SteadyClock::now();
  Child child = spawn(argv, env);
  std::string buf;
  writeAll(
      child.in,
      kInitialize +
          R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"search_transcripts","arguments":{"query":")" +
          bench::kRare + "\"}}}\n");
  if (!readLine(child.out, buf) || !readLine(child.out, buf)) std::exit(1);
  auto answered = SteadyClock::now();
  searchedResidentKB = std::max(searchedResidentKB, residentKB(child.pid));
  finish(child);
  return Ms(answered - start).count();
}

// Milliseconds from spawn to exit.
double wholeRun(const std::vector<std::string>& argv) {
  auto start = SteadyClock::now();
  Child child = spawn(argv, {});
  finish(child);
  return Ms(SteadyClock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Runs `ours` and `reference` alternately, after one warming run of each, and prints both
// medians with their ratio.
void compare(const char* what, const char* reference, int runs, const std::function<double()>& ours,
             const std::function<double()>& ref) {
  ours();
  ref();
  std::vector<double> a, b;
  for (int i = 0; i < runs; ++i) {
    a.push_back(ours());
    b.push_back(ref());
  }
  std::printf("%-44s %9.2f ms   %-34s %9.2f ms   %5.2fx   (%d runs)\n", what, median(a), reference,
              median(b), median(a) / median(b), runs);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(
        stderr,
        "usage: %s <velto-mcp> <bench/mcp-startup> [runs=50] [meetings=2000] [lines=1000]\n",
        argv[0]);
    return 2;
  }
  const std::string server = argv[1];
  const std::filesystem::path scripts = argv[2];
  const int runs = argc > 3 ? std::atoi(argv[3]) : 50;
  const int meetings = argc > 4 ? std::atoi(argv[4]) : 2000;
  const int lines = argc > 5 ? std::atoi(argv[5]) : 1000;
  // $PYTHON picks the interpreter; a version-manager shim would add its own start-up.
  const char* chosen = getenv("PYTHON");
  const std::string python = chosen && *chosen ? chosen : "python3";
  const std::vector<std::string> minimal = {python, (scripts / "minimal_server.py").string()};

  // Private data homes, so the measurement neither reads nor writes the user's notes. The
  // client may read transcripts, so that the search runs over every line.
  const auto base =
      std::filesystem::temp_directory_path() / ("velto-bench-" + std::to_string(getpid()));
  const auto empty = base / "empty";
  const auto full = base / "full";
  for (const auto& home : {empty, full}) {
    std::filesystem::create_directories(home);
    std::ofstream(home / "agents.json")
        << R"({"agents":{"bench":{"tools":{"read_transcripts":true},"scope":"all","hide_private":false}}})";
  }
  std::printf("generating %d meetings x %d lines...\n", meetings, lines);
  const bench::Corpus corpus = bench::generate(full, meetings, lines);
  std::printf("notes.json %.1f MB\n\n", corpus.jsonBytes / 1e6);
  const std::vector<std::string> veltoArgs = {server, "--client", "bench"};
  auto homeEnv = [](const std::filesystem::path& home) {
    return std::vector<std::string>{"QUILLSTEAD_HOME=" + home.string()};
  };

  std::vector<double> lists;
  auto initialize = [&](const std::filesystem::path& home) {
    Sample s = handshake(veltoArgs, homeEnv(home));
    lists.push_back(s.list);
    return s.initialize;
  };
  auto minimalInitialize = [&] { return handshake(minimal, {}).initialize; };
  compare(
      "spawn -> initialize, empty home", "python minimal server", runs,
      [&] { return initialize(empty); }, minimalInitialize);
  const int fullRuns = std::max(3, runs / 5);
  compare(
      "spawn -> initialize, generated home", "python minimal server", fullRuns,
      [&] { return initialize(full); }, minimalInitialize);
  std::printf("tools/list round trip median %.3f ms\n", median(lists));
  compare(
      "spawn -> first search, generated home", "python json.load of every notes.json", fullRuns,
      [&] { return firstSearch(veltoArgs, homeEnv(full)); },
      [&] {
        return wholeRun({python, (scripts / "load_notes.py").string(), full.string()});
      });
  if (searchedResidentKB > 0) {
    std::printf(
        "velto-mcp resident memory, %d meetings indexed: %.1f MB; line text %.1f MB; "
        "%.2fx\n",
        meetings, searchedResidentKB * 1024.0 / 1e6, corpus.textBytes / 1e6,
        searchedResidentKB * 1024.0 / static_cast<double>(corpus.textBytes));
  }
  std::filesystem::remove_all(base);
  return 0;
}
