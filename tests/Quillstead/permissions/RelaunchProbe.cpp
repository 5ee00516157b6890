// A small program that relaunches itself the way the app does, for AppRelaunchTest. Each start
// appends one JSON line to $QUILL_PROBE_LOG: its pid, its arguments, and whether the pid of the
// start before it was gone. The first start records on fake recorders into $QUILL_PROBE_HOME
// and relaunches; its quit hook adds a line saying what it found when asked to quit.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../recording/SessionFakes.h"
#include "core/Json.h"
#include "permissions/AppRelaunch.h"

namespace {

using Json = nlohmann::json;

std::vector<Json> readLines(const std::string& file) {
  std::vector<Json> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(Json::parse(line));
  return lines;
}

void append(const std::string& file, const Json& line) {
  std::ofstream(file, std::ios::app) << line.dump() << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quill;
  const char* log = std::getenv("QUILL_PROBE_LOG");
  const char* home = std::getenv("QUILL_PROBE_HOME");
  if (!log || !home) return 2;
  const std::vector<Json> before = readLines(log);
  bool previousGone = true;
  for (const Json& line : before) {
    if (!line.contains("pid")) continue;
    const pid_t previous = line["pid"].get<pid_t>();
    previousGone = ::kill(previous, 0) != 0 && errno == ESRCH;
  }
  append(log, Json{{"pid", ::getpid()},
                   {"argv", std::vector<std::string>(argv + 1, argv + argc)},
                   {"previousGone", previousGone}});
  if (!before.empty()) return 0;

  AppRelaunch::rememberLaunch(argc, argv);
  if (const char* shell = std::getenv("QUILL_PROBE_SHELL")) AppRelaunch::standard().shell = shell;

  TestClock clock;
  testing::FakeRecorders recorders;
  testing::FakePermissions permissions;
  testing::FakeProcessing processing;
  RecordingSession session(
      {clock, recorders, permissions, processing, std::filesystem::path(home) / "recordings"});
  spawn(session.start(false));
  drainMainContext();
  const auto* recording = std::get_if<RecordingSession::Recording>(&*session.state);
  if (!recording) return 3;
  const std::filesystem::path folder = recording->folder;

  bool quit = false;
  AppRelaunch::standard().quit = [&] {
    quit = true;
    const auto summary = json::readFile(folder / "session.json");
    append(log, Json{{"quit", true},
                     {"idle", std::holds_alternative<RecordingSession::Idle>(*session.state)},
                     {"finished", summary && summary->value("finished", false)}});
  };
  AppRelaunch::relaunch(&session);
  return quit ? 0 : 4;
}
