// CPU time of processes and process trees, read from /proc, for the benchmarks that set a
// program's whole cost beside a reference process's.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace bench {

struct ProcStat {
  pid_t ppid = 0;
  double cpu = 0;  // user + system, seconds
  std::string name;
};

inline std::optional<ProcStat> procStat(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string text;
  if (!std::getline(in, text)) return std::nullopt;
  // The name is in parentheses and may hold spaces; the fields after it are plain.
  const auto open = text.find('('), close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  ProcStat s;
  s.name = text.substr(open + 1, close - open - 1);
  std::istringstream rest(text.substr(close + 2));
  std::vector<std::string> f;
  for (std::string w; rest >> w;) f.push_back(w);
  // After the name: state(0) ppid(1) ... utime(11) stime(12).
  if (f.size() < 13) return std::nullopt;
  s.ppid = std::stoi(f[1]);
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  s.cpu = (std::stod(f[11]) + std::stod(f[12])) / tick;
  return s;
}

// The CPU seconds of a process and of every descendant alive now, by process.
inline std::map<pid_t, ProcStat> treeCPU(pid_t root) {
  std::map<pid_t, ProcStat> all;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string n = entry.path().filename();
    if (n.empty() || n.find_first_not_of("0123456789") != std::string::npos) continue;
    if (auto s = procStat(entry.path() / "stat")) all[std::stoi(n)] = *s;
  }
  std::map<pid_t, ProcStat> tree;
  if (!all.contains(root)) return tree;
  tree[root] = all[root];
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, s] : all) {
      if (!tree.contains(pid) && tree.contains(s.ppid)) {
        tree[pid] = s;
        grew = true;
      }
    }
  }
  return tree;
}

// The CPU seconds of one process; 0 once it is gone.
inline double cpuOf(pid_t pid) {
  auto s = procStat("/proc/" + std::to_string(pid) + "/stat");
  return s ? s->cpu : 0;
}

}  // namespace bench
