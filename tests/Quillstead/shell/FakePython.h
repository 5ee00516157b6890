/*
 * Builds a fake Python interpreter as a shell script in a test folder and reads back what it was
 * asked. The constructor writes the script with the scenario folder's path fixed inside it and
 * gives default answers for version, verify and pip-check. answer() replaces any step's status and
 * output, and calls() parses the log the script appends on every run. A step with no answer exits
 * 0 and prints nothing.
 */
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../TempFolder.h"

namespace quill::testing {

// A scripted stand-in for a Python interpreter. Every call is recorded (program, working folder,
// arguments, the whole environment) and answered from a scenario folder: "<step>.out" is
// printed and "<step>.status" is the exit status. A successful venv step makes .venv/bin/python
// a copy of the fake, so the environment's interpreter answers from the same scenario.
class FakePython {
 public:
  // One run of the script, in logged order; environment holds one NAME=value entry per variable.
  struct Call {
    std::string step;
    std::string program;
    std::string cwd;
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
  };

  FakePython(const std::filesystem::path& folder, const std::string& name)
      : path_(folder / name), scenario_(folder / (name + ".scenario")) {
    std::filesystem::create_directories(scenario_);
    // The script has to be executable to be run as a program.
    writeText(path_, script());
    ::chmod(path_.c_str(), 0755);
    answer("version", 0, "3.13.1\n");
    answer("verify", 0, "ok\n");
    answer("pip-check", 0, "pip 24.0 from somewhere\n");
  }

  const std::filesystem::path& path() const { return path_; }
  std::string program() const { return path_.string(); }

  // Steps: version, probe, verify, venv, venv-bare, pip-check, offline, online.
  void answer(const std::string& step, int status, const std::string& output = "") const {
    // The status is stored as text, and the script exits 0 when the status file is missing.
    writeText(scenario_ / (step + ".status"), std::to_string(status));
    writeText(scenario_ / (step + ".out"), output);
  }

  std::vector<Call> calls() const {
    std::vector<Call> out;
    std::istringstream log(readText(scenario_ / "calls.log"));
    std::string line;
    while (std::getline(log, line)) {
      // Returns the text after the field name and a space when the line starts with it, else null.
      // The pointer is into line, so each value is copied into the record before the next getline.
      auto field = [&](const char* name) -> const char* {
        const std::string prefix = std::string(name) + " ";
        return line.rfind(prefix, 0) == 0 ? line.c_str() + prefix.size() : nullptr;
      };
      // A call line opens a new record. Lines before the first call are skipped, and later lines
      // fill the latest record.
      if (const char* v = field("call"))
        out.push_back(Call{v, {}, {}, {}, {}});
      else if (out.empty())
        continue;
      else if (const char* v = field("program"))
        out.back().program = v;
      else if (const char* v = field("cwd"))
        out.back().cwd = v;
      else if (const char* v = field("arg"))
        out.back().arguments.push_back(v);
      else if (const char* v = field("env"))
        out.back().environment.push_back(v);
    }
    return out;
  }

  std::vector<std::string> steps() const {
    std::vector<std::string> out;
    for (const Call& call : calls()) out.push_back(call.step);
    return out;
  }

 private:
  // The log block is written before the answer is printed, with the environment read from /proc
  // one NUL-separated entry per line. A successful venv or venv-bare step copies the script to
  // .venv/bin/python, which keeps the same scenario path, so later calls through the environment's
  // interpreter are logged too.
  std::string script() const {
    // The step is chosen by matching all arguments joined by spaces against fixed command lines.
    // The offline and online steps match only part of the line, and anything unmatched is logged
    // as step other.
    return "#!/bin/sh\n"
           "S='" +
           scenario_.string() +
           "'\n"
           "case \"$*\" in\n"
           "  \"-c import sys; print('%d.%d.%d' % sys.version_info[:3])\") step=version ;;\n"
           "  \"-c import meeting_mcp.server, meeting_mcp.cloud, mcp\") step=probe ;;\n"
           "  \"-c import meeting_mcp.server, meeting_mcp.cloud, mcp; print('ok')\") step=verify "
           ";;\n"
           "  \"-m venv .venv\") step=venv ;;\n"
           "  \"-m venv --without-pip .venv\") step=venv-bare ;;\n"
           "  \"-m pip --version\") step=pip-check ;;\n"
           "  *\" install --no-index \"*) step=offline ;;\n"
           "  *\" install --no-warn-script-location -r requirements-app.txt .\") step=online ;;\n"
           "  *) step=other ;;\n"
           "esac\n"
           "{\n"
           "  echo \"call $step\"\n"
           "  echo \"program $0\"\n"
           "  echo \"cwd $(pwd)\"\n"
           "  for a in \"$@\"; do echo \"arg $a\"; done\n"
           "  tr '\\0' '\\n' < /proc/$$/environ | sed 's/^/env /'\n"
           "} >> \"$S/calls.log\"\n"
           "[ -f \"$S/$step.out\" ] && cat \"$S/$step.out\"\n"
           "status=0\n"
           "[ -f \"$S/$step.status\" ] && status=$(cat \"$S/$step.status\")\n"
           "if [ \"$status\" = 0 ]; then\n"
           "  case $step in venv|venv-bare) mkdir -p .venv/bin && cp \"$0\" .venv/bin/python ;; "
           "esac\n"
           "fi\n"
           "exit \"$status\"\n";
  }

  std::filesystem::path path_;
  std::filesystem::path scenario_;
};

}  // namespace quill::testing
