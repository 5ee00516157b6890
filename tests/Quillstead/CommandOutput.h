#pragma once

#include <cstdio>
#include <string>

namespace quill::testing {

// What `command` (run by /bin/sh) prints on its standard output, as a person's tools
// (pactl) show the sound server.
inline std::string commandOutput(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out;
}

}  // namespace quill::testing
