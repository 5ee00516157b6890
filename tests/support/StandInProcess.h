/*
 * Runs a program as a child whose standard input and output are pipes wrapped in stdio streams.
 * The constructor stores the child's first line as JSON in info. command writes one JSON line and
 * blocks until one line comes back, so calls go strictly in turn. The destructor closes the input,
 * reaps the child, then closes the output.
 */
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

extern char** environ;

namespace quill::test {

// quill-backend-standin as a child process: `info` is its first line ({"base", "key"}) and
// `command` sends one JSON command and reads its one-line answer. The end of its input ends it.
class StandInProcess {
 public:
  explicit StandInProcess(const std::string& program) {
    int toChild[2], fromChild[2];
    if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    posix_spawn_file_actions_addclose(&actions, toChild[1]);
    posix_spawn_file_actions_addclose(&actions, fromChild[0]);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    in_ = ::fdopen(toChild[1], "w");
    out_ = ::fdopen(fromChild[0], "r");
    if (spawned != 0) throw std::runtime_error("cannot start " + program);
    info = readLine();
  }
  ~StandInProcess() {
    // Closing the input first lets the child see the end of its input and exit; without that,
    // waitpid would block forever.
    std::fclose(in_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    std::fclose(out_);
  }
  StandInProcess(const StandInProcess&) = delete;
  StandInProcess& operator=(const StandInProcess&) = delete;

  nlohmann::json command(const nlohmann::json& request) {
    std::fprintf(in_, "%s\n", request.dump().c_str());
    std::fflush(in_);
    return readLine();
  }

  nlohmann::json info;

 private:
  nlohmann::json readLine() {
    std::string line;
    for (int c; (c = std::fgetc(out_)) != EOF && c != '\n';) line.push_back(char(c));
    // With exceptions off, an empty or malformed line, such as the one read after the child has
    // exited, yields a discarded value instead of throwing.
    return nlohmann::json::parse(line, nullptr, false);
  }
  pid_t pid_ = 0;
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
};

}  // namespace quill::test
