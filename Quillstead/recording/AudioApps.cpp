/*
 * Lists the applications playing through the sound server. readProcesses turns each playback
 * stream with a positive pid into a Process and adds its executable path and parent pid from
 * /proc. owner picks each stream's key and display name. group merges streams by key, drops this
 * program and its direct children, and sorts playing apps first, then by natural name order.
 * current and processObjects chain these steps into one live query.
 */
#include "recording/AudioApps.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <sstream>

#include "core/AtomicFile.h"

namespace quill::AudioApps {

namespace {

std::optional<std::string> nonEmpty(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

// Compares a run of digits by value: fewer significant digits is smaller.
int compareNumbers(std::string_view a, std::string_view b) {
  // Strips leading zeros but keeps at least one digit: "007" becomes "7" and "000" becomes "0".
  auto strip = [](std::string_view s) {
    std::size_t i = 0;
    while (i + 1 < s.size() && s[i] == '0') ++i;
    return s.substr(i);
  };
  std::string_view x = strip(a), y = strip(b);
  // A longer stripped run is the larger number: "10" is above "9".
  if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
  // At equal length, character order is numeric order.
  int c = x.compare(y);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int compareNames(std::string_view a, std::string_view b) {
  auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
  auto fold = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    // Runs of digits are compared by value, so "track2" sorts before "track10". Equal values such
    // as "01" and "1" tie, and the comparison goes on.
    if (digit(a[i]) && digit(b[j])) {
      std::size_t i2 = i, j2 = j;
      while (i2 < a.size() && digit(a[i2])) ++i2;
      while (j2 < b.size() && digit(b[j2])) ++j2;
      if (int c = compareNumbers(a.substr(i, i2 - i), b.substr(j, j2 - j))) return c;
      i = i2;
      j = j2;
      continue;
    }
    // Letters compare case-insensitively: "Zoom" and "zoom" compare equal here.
    char x = fold(a[i]), y = fold(b[j]);
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? -1 : 1;
    ++i;
    ++j;
  }
  // When one name is a prefix of the other, the shorter comes first.
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

}  // namespace

bool nameBefore(std::string_view a, std::string_view b) { return compareNames(a, b) < 0; }

std::optional<std::string> executablePath(std::int32_t pid) {
  if (pid <= 0) return std::nullopt;
  std::error_code ec;
  // The error_code overload reports a missing or unreadable process instead of throwing.
  auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec || target.empty()) return std::nullopt;
  return target.string();
}

std::int32_t parentPID(std::int32_t pid) {
  if (pid <= 0) return 0;
  // A stream that ends while it is listed takes its process with it: the read then fails, and
  // the stream has no parent.
  Result<std::string> read = readFile("/proc/" + std::to_string(pid) + "/stat");
  if (!read) return 0;
  const std::string& stat = *read;
  // "pid (comm) state ppid ...": comm may hold spaces and parentheses.
  std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 1));
  std::string state;
  std::int32_t ppid = 0;
  rest >> state >> ppid;
  // When either field fails to parse, the parent is unknown and 0 is returned.
  return rest ? ppid : 0;
}

std::vector<Process> readProcesses(SoundServer& server) {
  std::vector<Process> out;
  auto streams = server.playbackStreams();
  if (!streams) return out;
  for (const PlaybackStream& s : *streams) {
    // Streams whose client gave no pid cannot be traced to a process and are skipped.
    if (s.pid <= 0) continue;
    Process p;
    p.objectID = s.index;
    p.pid = s.pid;
    p.bundleID = nonEmpty(s.appID);
    p.binary = nonEmpty(s.binary);
    p.appName = nonEmpty(s.appName);
    p.path = executablePath(s.pid);
    p.parentPID = parentPID(s.pid);
    p.playing = !s.corked;
    out.push_back(std::move(p));
  }
  return out;
}

std::optional<Owner> owner(const Process& process) {
  std::string key;
  if (process.bundleID) {
    key = *process.bundleID;
  } else if (process.binary) {
    key = *process.binary;
  } else if (process.path) {
    // With neither id nor binary, a stream of /usr/bin/foo is keyed and named "foo".
    key = std::filesystem::path(*process.path).filename().string();
  }
  if (key.empty()) return std::nullopt;
  return Owner{key, process.appName.value_or(process.binary.value_or(key))};
}

std::vector<AudioApp> group(const std::vector<Process>& processes, std::int32_t excludingPID) {
  std::vector<AudioApp> apps;
  std::map<std::string, std::size_t> position;
  for (const Process& p : processes) {
    // Only this process and its direct children are excluded; grandchildren are not.
    if (p.pid == excludingPID || (p.parentPID != 0 && p.parentPID == excludingPID)) continue;
    std::optional<Owner> o = owner(p);
    if (!o) continue;
    // The first stream of a key records the index of its new entry; later streams of that key join
    // the same entry.
    auto [it, fresh] = position.try_emplace(o->bundleID, apps.size());
    if (fresh) apps.push_back(AudioApp{o->bundleID, o->name, {}, false});
    AudioApp& app = apps[it->second];
    app.processObjects.push_back(p.objectID);
    if (p.playing) app.playing = true;
  }
  // The sort is stable, so apps that compare equal keep the order in which they were first found.
  std::stable_sort(apps.begin(), apps.end(), [](const AudioApp& a, const AudioApp& b) {
    if (a.playing != b.playing) return a.playing;
    return nameBefore(a.name, b.name);
  });
  return apps;
}

std::vector<AudioApp> current(SoundServer& server) {
  return group(readProcesses(server), static_cast<std::int32_t>(getpid()));
}

std::vector<std::uint32_t> processObjects(SoundServer& server, std::string_view bundleID) {
  // Returns the first entry whose key matches exactly, or an empty list when none does.
  for (AudioApp& app : current(server))
    if (app.bundleID == bundleID) return std::move(app.processObjects);
  return {};
}

}  // namespace quill::AudioApps
