#include "permissions/AppRelaunch.h"

#include <unistd.h>

#include "core/Paths.h"
#include "core/Subprocess.h"
#include "recording/RecordingSession.h"

namespace quill {

AppRelaunch::Setup& AppRelaunch::standard() {
  static Setup setup;
  return setup;
}

void AppRelaunch::rememberLaunch(int argc, char** argv) {
  Setup& setup = standard();
  setup.program = paths::executablePath();
  setup.arguments.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
}

std::vector<std::string> AppRelaunch::waiterArguments(pid_t pid, const Setup& setup) {
  std::vector<std::string> argv{setup.shell, "-c",
                                "while kill -0 " + std::to_string(pid) +
                                    " 2>/dev/null; do sleep 0.2; done; exec \"$0\" \"$@\"",
                                setup.program.string()};
  argv.insert(argv.end(), setup.arguments.begin(), setup.arguments.end());
  return argv;
}

void AppRelaunch::relaunch(RecordingSession* session, const Setup& setup) {
  // The recording's files are complete before anything else happens; a session that is
  // only processing is left to it.
  if (session) (void)session->stop();
  SpawnRequest waiter;
  waiter.argv = waiterArguments(::getpid(), setup);
  waiter.newSession = true;
  // A waiter that cannot start only means no reopening; the quit goes on regardless.
  (void)spawnProcess(waiter);
  if (setup.quit) setup.quit();
}

}  // namespace quill
