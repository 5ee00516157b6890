/*
 * Checks the two tilde expanders. expandTilde, used for settings, expands only a bare "~" or a
 * "~/" prefix. It takes HOME from the given environment and falls back to the password database
 * when HOME is missing. expandTildeOfAnyUser, used for source patterns, also resolves "~name"
 * through the password database. Unknown users, tildes inside a path and the empty string come
 * back unchanged.
 */
#include "base/HomeFolder.h"

#include <gtest/gtest.h>
#include <pwd.h>

#include <cstdlib>
#include <string>

namespace velto {
namespace {

TEST(HomeFolder, SettingsExpandOnlyTheirOwnUsersTilde) {
  const Environment env = {{"HOME", "/home/u"}};
  struct Case {
    const char* path;
    std::string expanded;
  };
  for (const Case& c :
       {Case{"~", "/home/u"}, Case{"~/notes", "/home/u/notes"}, Case{"~root/notes", "~root/notes"},
        Case{"/data/~", "/data/~"}, Case{"", ""}}) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(expandTilde(c.path, env), c.expanded);
  }
  // Without HOME the password database names the folder.
  const passwd* pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  // An empty Environment has no HOME, so this forces the password-database fallback for the
  // current user.
  EXPECT_EQ(expandTilde("~/x", Environment{}), std::string(pw->pw_dir) + "/x");
}

TEST(HomeFolder, SourcePatternsExpandAnyUsersTilde) {
  const passwd* root = getpwnam("root");
  ASSERT_NE(root, nullptr);
  // This test reads the process's real HOME and the root entry, so it depends on the machine it
  // runs on.
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  struct Case {
    const char* path;
    std::string expanded;
  };
  for (const Case& c :
       {Case{"~", home}, Case{"~/r/*/notes.json", std::string(home) + "/r/*/notes.json"},
        Case{"~root", root->pw_dir}, Case{"~root/legacy", std::string(root->pw_dir) + "/legacy"},
        Case{"~no-such-user-here/x", "~no-such-user-here/x"}, Case{"/data/~", "/data/~"}}) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(expandTildeOfAnyUser(c.path), c.expanded);
  }
}

}  // namespace
}  // namespace velto
