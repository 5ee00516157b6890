// The environment the notes server was started with, and the home folders a leading "~"
// stands for.
#pragma once

#include <map>
#include <string>

namespace velto {

using Environment = std::map<std::string, std::string>;

// The process environment, captured once at start.
Environment processEnvironment();

// The variable's value; empty when it is not set.
std::string environmentValue(const Environment& env, const std::string& name);

// The user's home folder: HOME when set and not empty, else the password database, else "/".
std::string userHome(const Environment& env);

// Settings and tool arguments: "~" and "~/..." become userHome(env); "~user" stays as it is.
std::string expandTilde(const std::string& path, const Environment& env);

// Source patterns and folders of mcp-config.json, as a shell would read them: "~" and
// "~/..." become this process's HOME (else the password database's entry), "~user" and
// "~user/..." that user's home folder; a home that cannot be found leaves the path as it is.
std::string expandTildeOfAnyUser(const std::string& path);

}  // namespace velto
