#pragma once

#include <memory>
#include <string>
#include <vector>

namespace quill {

// The desktop app's entry and composition root. It creates the long-lived objects once, in a
// fixed order, wires them to each other through hooks, starts the launch chores and the
// command-line test runs, and runs the GTK application until it quits. Main thread only.
class QuillsteadApp {
 public:
  // `args`: every process argument, the program path first. GTK gets none of them.
  // `siteOrigin`: the web service's origin ("https://host", no path) that the notes window, the
  // account, the update check and the consent window's links use.
  QuillsteadApp(std::vector<std::string> args, std::string siteOrigin);
  ~QuillsteadApp();
  QuillsteadApp(const QuillsteadApp&) = delete;
  QuillsteadApp& operator=(const QuillsteadApp&) = delete;

  // Runs the application; returns the process's exit status.
  int run();

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace quill
