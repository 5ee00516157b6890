// The key commands connect, status and disconnect (implemented with the web meetings client).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "json/Config.h"

namespace velto {

// Obtains the connection key typed by the person; none at the end of input.
using KeyReader = std::function<std::optional<std::string>()>;

// Runs one action word against the web meetings client built from `config`, prints its
// results on standard output and returns the exit status (0 success, 1 failure).
using CloudCommandRunner =
    std::function<int(const std::string& action, const Config& config, const KeyReader& readKey)>;

}  // namespace velto
