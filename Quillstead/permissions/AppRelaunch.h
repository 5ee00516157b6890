#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quill {

class RecordingSession;

// The one way the app restarts itself: it finishes a running recording, leaves behind a small
// shell waiter that starts the program again once this process is gone, and quits normally.
// Main thread only.
class AppRelaunch {
 public:
  struct Setup {
    // The program and the arguments it was started with; noted at start.
    std::filesystem::path program;
    std::vector<std::string> arguments;
    std::string shell = "/bin/sh";
    // Asks the app to quit through its normal path; set by the composition root.
    std::function<void()> quit;
  };

  // The process-wide setup that `relaunch(session)` uses.
  static Setup& standard();
  // Notes the program (/proc/self/exe now, before an update can replace the file) and its
  // arguments, from main's own.
  static void rememberLaunch(int argc, char** argv);

  // The waiter's argv: the shell, "-c", a script that holds only `pid`, then the program and
  // its arguments as the script's positional parameters, never in the script's text.
  static std::vector<std::string> waiterArguments(pid_t pid, const Setup& setup);

  static void relaunch(RecordingSession* session) { relaunch(session, standard()); }
  static void relaunch(RecordingSession* session, const Setup& setup);
};

}  // namespace quill
