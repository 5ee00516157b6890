// velto-mcp's command line: options, usage, the hidden key prompt and the entry steps.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "json/Config.h"
#include "services/Services.h"

namespace velto::CLI {

struct Options {
  std::optional<std::string> client;
  bool adminStats = false;
  bool reindex = true;
  bool http = false;
  std::optional<std::string> action;  // connect, status or disconnect
  bool version = false;
  bool help = false;
  std::vector<std::string> unknown;

  friend bool operator==(const Options&, const Options&) = default;
};

Options parseOptions(const std::vector<std::string>& args);
const std::string& usageText();
// Reads the key from the controlling terminal with echo off; without a terminal, one
// line of standard input; none at the end of input.
std::optional<std::string> readHiddenKey();

// Builds the real services for a Config; main.cpp supplies it.
using ServiceWiring = std::function<ServerServices(const Config&)>;

// The whole entry point; returns the process exit status.
int runMain(const std::vector<std::string>& args, Environment env, const ServiceWiring& wire);

}  // namespace velto::CLI
