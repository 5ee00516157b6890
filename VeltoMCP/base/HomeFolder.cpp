/*
 * Resolves home folders and a leading tilde in paths, from an environment map or from the password
 * database. expandTilde takes the home from HOME in the given map, falling back to the current
 * user's password entry and then "/", and leaves "~user" paths unchanged. expandTildeOfAnyUser
 * reads the live process environment and also looks up named users. Both rely on replaceTilde,
 * which cuts the user name at the first slash.
 */
#include "base/HomeFolder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>

extern char** environ;

namespace velto {

namespace {

std::optional<std::string> passwordHome() {
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return std::string(pw->pw_dir);
  return std::nullopt;
}

// A leading "~" or "~user" (up to the first slash) replaced by the home `homeOf` gives for
// that user name ("" for the current user); with none, the path unchanged.
std::string replaceTilde(
    const std::string& path,
    const std::function<std::optional<std::string>(const std::string&)>& homeOf) {
  if (path.empty() || path[0] != '~') return path;
  // For "~bob/notes" the user is "bob" and "/notes" is kept; for "~" the user is "" and the home
  // alone is returned.
  const size_t slash = path.find('/');
  const std::string user =
      path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
  const std::optional<std::string> home = homeOf(user);
  if (!home) return path;
  return *home + (slash == std::string::npos ? "" : path.substr(slash));
}

}  // namespace

Environment processEnvironment() {
  Environment env;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    // Entries without "=" are skipped, and emplace keeps the first of two entries with the same
    // name.
    env.emplace(entry.substr(0, eq), entry.substr(eq + 1));
  }
  return env;
}

std::string environmentValue(const Environment& env, const std::string& name) {
  auto it = env.find(name);
  return it == env.end() ? std::string() : it->second;
}

std::string userHome(const Environment& env) {
  if (std::string home = environmentValue(env, "HOME"); !home.empty()) return home;
  return passwordHome().value_or("/");
}

std::string expandTilde(const std::string& path, const Environment& env) {
  return replaceTilde(path, [&](const std::string& user) -> std::optional<std::string> {
    if (!user.empty()) return std::nullopt;
    return userHome(env);
  });
}

std::string expandTildeOfAnyUser(const std::string& path) {
  return replaceTilde(path, [](const std::string& user) -> std::optional<std::string> {
    if (user.empty()) {
      // An empty HOME counts as unset, but unlike userHome there is no "/" fallback: with no
      // password entry the path stays unchanged.
      if (const char* home = std::getenv("HOME"); home && *home) return std::string(home);
      return passwordHome();
    }
    if (const passwd* pw = getpwnam(user.c_str()); pw && pw->pw_dir) return std::string(pw->pw_dir);
    return std::nullopt;
  });
}

}  // namespace velto
