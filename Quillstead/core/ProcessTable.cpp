#include "core/ProcessTable.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <system_error>
#include <utility>

#include "core/AtomicFile.h"

namespace quill {

namespace fs = std::filesystem;

namespace {

// Empty when the file cannot be read. A process that ends between the open and the read gives
// ESRCH, which an ifstream would throw out of the caller's loop.
std::string readWhole(const fs::path& file) {
  Result<std::string> text = readFile(file);
  return text ? std::move(*text) : std::string();
}

// The state letter of /proc/<pid>/stat: after the command name in parentheses, which may itself
// hold blanks and parentheses, so the last ")" ends it.
char stateOf(const std::string& stat) {
  const auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return '?';
  return stat[close + 2];
}

// The path without a trailing slash or dot segments, so that its last name is the folder's own.
fs::path plain(const fs::path& path) {
  fs::path out = path.lexically_normal();
  if (out.filename().empty()) out = out.parent_path();
  return out;
}

bool sameFile(const fs::path& path, const struct stat& target) {
  struct stat seen {};
  return ::stat(path.c_str(), &seen) == 0 && seen.st_dev == target.st_dev &&
         seen.st_ino == target.st_ino;
}

}  // namespace

ProcessTable ProcessTable::read(const fs::path& proc) {
  ProcessTable table;
  const uid_t me = ::getuid();
  std::error_code ec;
  for (fs::directory_iterator it(proc, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string pid = it->path().filename().string();
    if (pid.empty() || !std::isdigit(static_cast<unsigned char>(pid.front()))) continue;
    struct stat owner {};
    if (::stat(it->path().c_str(), &owner) != 0 || owner.st_uid != me) continue;
    const char state = stateOf(readWhole(it->path() / "stat"));
    if (state == 'Z' || state == 'X' || state == '?') continue;
    const std::string cmdline = readWhole(it->path() / "cmdline");
    if (cmdline.empty()) continue;
    Process process;
    for (std::size_t at = 0; at < cmdline.size();) {
      const auto nul = cmdline.find('\0', at);
      const auto stop = nul == std::string::npos ? cmdline.size() : nul;
      if (stop > at) process.args.emplace_back(cmdline, at, stop - at);
      at = stop + 1;
    }
    std::error_code linkError;
    process.cwd = fs::read_symlink(it->path() / "cwd", linkError);
    table.processes_.push_back(std::move(process));
  }
  return table;
}

bool ProcessTable::names(const fs::path& folder) const {
  struct stat target {};
  if (::stat(folder.c_str(), &target) != 0) return false;
  const fs::path name = plain(folder).filename();
  for (const Process& process : processes_) {
    for (const std::string& arg : process.args) {
      // Only an argument that ends in the folder's own name can be the folder; the rest are
      // never looked up on disk.
      fs::path candidate = plain(arg);
      if (candidate.filename() != name) continue;
      if (candidate.is_relative()) {
        if (process.cwd.empty()) continue;
        candidate = process.cwd / candidate;
      }
      if (sameFile(candidate, target)) return true;
    }
  }
  return false;
}

}  // namespace quill
